function test_kovrel_cpsd_oracle ()
% The spectra, cross spectra, coherences and transfer functions of the four
% one-call functions against independent oracles: the signal package's
% pwelch, cpsd, mscohere and tfestimate where both compute the same thing
% (a whole bin of a common segment length, the same window samples, the
% same overlap and detrending), and the plain loop of tests/octave
% (cpsd_plain) on the real log-spaced plans, with fractional bins and
% lengths, median averaging, parabola detrending and matrices of channels.

  pkg load signal
  warning ('off', 'backtrace');
  check_signal_package ();
  check_plain_loop ();
  printf ('test_kovrel_cpsd_oracle: all checks passed\n');
end

function e = relerr (got, want)
  e = max (abs (got(:) - want(:)) ./ abs (want(:)));
end

% A plan whose frequencies all get n samples and K segments: every r'' at
% the floor of Kmin = Kdes averages, N = n (1 + (1 - xi)(K - 1)) samples.
% Bins 2, 4, ..., 64 fall on planned frequencies exactly (to rounding), every
% hundredth of 501 log-spaced frequencies.
function [args, pick, bins, N] = common_plan (n, K, xi, fs)
  N = n * (1 + (1 - xi) * (K - 1));
  bins = 2 .^ (1:6)';
  args = {'Kdes', K, 'Kmin', K, 'Jdes', 501, 'olap', xi, ...
          'fmin', 2 * fs / n, 'fmax', 64 * fs / n};
  pick = 1 + 100 * (0:5)';
end

function check_signal_package ()
  fs = 50;
  n = 256;
  K = 16;
  % window (kovrel name, psll), overlap, detrending (kovrel order, signal name)
  cases = {
    'Hanning', [],  0,    -1, 'none'
    'Hanning', [],  0.5,   0, 'mean'
    'Nuttall3b', [], 0.75,  1, 'linear'
    'Kaiser',  150, 0.5,   1, 'linear'
    'Nuttall4c', [], 0.25, -1, 'none'
  };
  worst = zeros (1, 4);
  for c = 1:rows (cases)
    [wname, psll, xi, order, sigdet] = cases{c, :};
    [args, pick, bins, N] = common_plan (n, K, xi, fs);
    wargs = {'window', wname};
    sargs = {wname, n};
    if ~isempty (psll)
      wargs = [wargs, {'psll', psll}];
      sargs{3} = psll;
    end
    args = [args, wargs, {'order', order}];
    evalc ('w = kovrel_specwin (sargs{:});');
    w = w.win(:);

    randn ('state', 100 + c);
    t = (0:N-1)' / fs;
    x = randn (N, 1) + 3 + 0.05 * t;           % offset and drift for the detrending
    y = filter ([0.3 0.2], [1 -0.6], x) + 0.5 * randn (N, 1) - 1 + 0.01 * t.^2;

    [Pxx, f, info] = kovrel_lpsd (x, fs, args{:});
    assert (all (info.L == n) && all (info.K == K) && all (info.hop == n - round (xi * n)), ...
            sprintf ('case %d: the common plan', c));
    assert (max (abs (f(pick) * n / fs - bins)) < 1e-9, sprintf ('case %d: whole bins', c));
    Pxy = kovrel_cpsd (x, y, fs, args{:});
    Cxy = kovrel_mscohere (x, y, fs, args{:});
    Txy = kovrel_tfestimate (x, y, fs, args{:});

    sp = {w, xi, n, fs, sigdet};
    Ps = pwelch (x, sp{:});
    Pxys = cpsd (x, y, sp{:});
    Cs = mscohere (x, y, sp{:});
    Ts = tfestimate (x, y, sp{:});
    k = bins + 1;
    % The signal package's cpsd averages Y conj(X); MATLAB's, and ours,
    % X conj(Y).
    e = [relerr(Pxx(pick), Ps(k)), relerr(Pxy(pick), conj (Pxys(k))), ...
         relerr(Cxy(pick), Cs(k)), relerr(Txy(pick), Ts(k))];
    printf ('  %-9s olap %.2f detrend %-6s: pwelch %.1e, cpsd %.1e, mscohere %.1e, tfestimate %.1e\n', ...
            wname, xi, sigdet, e);
    assert (all (e < 1e-10), sprintf ('case %d: against the signal package', c));
    worst = max (worst, e);
    % MATLAB's convention for the other order: cpsd (y, x) = conj (cpsd (x, y)).
    assert (relerr (kovrel_cpsd (y, x, fs, args{:}), conj (Pxy)) < 1e-12, 'swapped arguments');
  end
  printf ('  largest relative errors: %.1e %.1e %.1e %.1e\n', worst);
end

% The default log-spaced plans, fractional m and L, against the plain loop.
function check_plain_loop ()
  fs = 200;
  N = 6000;
  randn ('state', 9);
  t = (0:N-1)' / fs;
  X = [randn(N, 1) + 2, 0.5 * randn(N, 1) - t, randn(N, 1) + 0.1 * t.^2];
  X(:, 2) = X(:, 2) + filter (1, [1 -0.9], X(:, 1));
  % options: averaging, overlap, detrending, window
  cases = {
    {'average', 'median'}
    {'average', 'median', 'olap', 'rov', 'order', 2}
    {'olap', 0.3, 'order', 2, 'window', 'Kaiser', 'psll', 90}
    {'olap', 'rov', 'order', 0, 'window', 'HFT90D'}
  };
  for c = 1:numel (cases)
    opts = [{'Jdes', 40}, cases{c}];
    [Pm, f, info] = kovrel_cpsd (X, [], fs, opts{:});
    ref = cpsd_plain (X, info.m, info.fs ./ info.rpp, info.window, info.olap, ...
                      info.order, info.average);
    assert (isequal (info.L, ref.n) && isequal (info.K, ref.K) && isequal (info.hop, ref.hop), ...
            sprintf ('case %d: segments', c));
    want = 2 * ref.S / fs ./ ref.ws2;
    % Cross powers can be small next to the auto powers they come from:
    % measure every error against sqrt (Saa Sbb).
    scale = sqrt (real (diag3 (want)) .* permute (real (diag3 (want)), [1 3 2]));
    err = max (abs (Pm(:) - want(:)) ./ scale(:));
    assert (err < 1e-10, sprintf ('case %d: cross spectra off the plain loop by %g', c, err));
    assert (max (abs (info.Keff ./ ref.Keff - 1)) < 1e-12, sprintf ('case %d: Keff', c));

    % The pairs of the matrix are those of two-column calls, and the auto
    % spectra those of kovrel_lpsd.
    Pab = kovrel_cpsd (X(:, 3), X(:, 2), fs, opts{:});
    assert (max (abs (Pab - Pm(:, 3, 2)) ./ scale(:, 3, 2)) < 1e-12, 'pair from the matrix');
    P2 = kovrel_lpsd (X(:, 2), fs, opts{:});
    assert (max (abs (P2 ./ real (Pm(:, 2, 2)) - 1)) < 1e-12, 'auto spectrum from the matrix');
    Pxy = kovrel_cpsd (X(:, [1 3]), X(:, 2), fs, opts{:});
    assert (isequal (size (Pxy), [40 2]) || isequal (size (Pxy), [40 2 1]), 'layout nf x Cx x Cy');
    assert (max (abs (Pxy(:, 2) - Pm(:, 3, 2)) ./ scale(:, 3, 2)) < 1e-12, 'X against Y block');

    C = kovrel_mscohere (X, [], fs, opts{:});
    T = kovrel_tfestimate (X, [], fs, opts{:});
    Sw = ref.S;
    for a = 1:3
      for b = 1:3
        cw = abs (Sw(:, a, b)).^2 ./ (real (Sw(:, a, a)) .* real (Sw(:, b, b)));
        tw = Sw(:, b, a) ./ real (Sw(:, a, a));
        assert (max (abs (C(:, a, b) - cw)) < 1e-10, sprintf ('case %d: coherence %d-%d', c, a, b));
        tscale = sqrt (real (Sw(:, b, b)) ./ real (Sw(:, a, a)));
        assert (max (abs (T(:, a, b) - tw) ./ tscale) < 1e-10, ...
                sprintf ('case %d: transfer %d-%d', c, a, b));
      end
    end
    printf ('  plain loop, case %d: largest error %.1e of sqrt(Saa Sbb)\n', c, err);
  end
end

function d = diag3 (S)
  C = size (S, 2);
  d = zeros (rows (S), C);
  for a = 1:C
    d(:, a) = S(:, a, a);
  end
end
