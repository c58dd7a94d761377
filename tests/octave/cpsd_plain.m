function R = cpsd_plain (X, m, L, win, xi, order, average)
% CPSD_PLAIN  The log-frequency cross-spectral estimator as a plain loop.
%   R = CPSD_PLAIN (X, M, L, WIN, XI, ORDER, AVERAGE) evaluates, one
%   frequency and one segment at a time, the averaged cross powers of the
%   columns of X (N x C) at bin M(j) of segments of round (L(j)) samples,
%   overlapping by the fraction XI, each segment detrended to ORDER (-1 none,
%   0 mean, 1 line, 2 parabola) before the window WIN (a structure from
%   kovrel_specwin, generated again at each length), averaged by 'mean' or
%   'median'.  Slow and obvious on purpose: the oracle for the modules.
%
%   R.S(j, a, b) = average over segments of X_a conj (X_b), unscaled;
%   R.n, R.hop, R.K, R.Keff, R.ws, R.ws2 per frequency.

  [N, C] = size (X);
  nf = numel (L);
  R.S = zeros (nf, C, C);
  R.n = zeros (nf, 1); R.hop = R.n; R.K = R.n; R.Keff = R.n; R.ws = R.n; R.ws2 = R.n;
  for j = 1:nf
    n = floor (L(j) + 0.5);
    D = max (1, round ((1 - xi) * n));
    K = floor ((N - n) / D) + 1;
    w = window_at (win, n);
    omega = 2 * pi * m(j) / L(j);
    e = w .* (cos ((0:n-1)' * omega) - 1i * sin ((0:n-1)' * omega));
    Z = zeros (K, C);
    for k = 1:K
      seg = X((k-1)*D + (1:n), :);
      Z(k, :) = e.' * detrend_segment (seg, order);
    end
    for a = 1:C
      for b = 1:C
        p = Z(:, a) .* conj (Z(:, b));
        if strcmp (average, 'median')
          R.S(j, a, b) = (median (real (p)) + 1i * median (imag (p))) / median_bias (K);
        else
          R.S(j, a, b) = sum (p) / K;
        end
      end
    end
    R.n(j) = n; R.hop(j) = D; R.K(j) = K;
    R.ws(j) = sum (w); R.ws2(j) = sum (w.^2);
    R.Keff(j) = keff (w, K, D);
  end
end

function w = window_at (win, n)
  args = {win.name, n};
  if any (strcmp (win.name, {'Kaiser', 'Flattop'}))
    args{3} = win.psll;
  end
  s = [];
  evalc ('s = kovrel_specwin (args{:});');
  w = s.win(:);
end

% Least squares on a centred index keeps the normal equations well posed.
function y = detrend_segment (y, order)
  if order < 0
    return;
  end
  n = rows (y);
  t = (0:n-1)' - (n - 1) / 2;
  V = t .^ (0:order);
  y = y - V * (V \ y);
end

function b = median_bias (K)
  b = 1;
  for i = 1:floor ((K - 1) / 2)
    b = b + 1 / (2*i + 1) - 1 / (2*i);
  end
end

% Welch's effective number of averages from the window's overlap correlation.
function Ke = keff (w, K, D)
  n = numel (w);
  s2 = sum (w.^2);
  acc = 1;
  for s = 1:K-1
    t = s * D;
    if t >= n
      break;
    end
    rho = sum (w(1:n-t) .* w(1+t:n)) / s2;
    acc = acc + 2 * (1 - s / K) * rho^2;
  end
  Ke = K / acc;
end
