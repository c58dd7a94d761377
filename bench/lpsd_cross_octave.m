% kovrel_cpsd_core against the same two-channel cross spectrum as an Octave
% user computes it with BLAS on the LPSD plan: per frequency a 2 x n table
% of windowed cosine and sine times reshape(x(1:K*n), n, K) for each
% channel, then the averaged auto and cross products. And, as context, the
% signal package's cpsd and mscohere with one segment length nx/100. The
% benchmark plan: 2^20 samples of white noise per channel, fs = 1, 1000
% frequencies log-spaced from 10/nx to 0.45, resolution max(f g, 100/nx),
% L = 1/r, m = f/r. Medians of the same run; the ratio is the peer's time
% over kovrel's.
pkg load signal
nx = 2^20;
nf = 1000;
randn ('state', 1234);
X = randn (nx, 2);
X(:, 2) = X(:, 2) + 0.5 * X(:, 1);
fmin = 10 / nx;
fmax = 0.45;
g = (fmax * nx / 10)^(1 / (nf - 1)) - 1;
f = fmin * (fmax / fmin).^((0:nf-1)' / (nf - 1));
r = max (f * g, 100 / nx);
L = 1 ./ r;
m = f ./ r;
evalc ('win = kovrel_specwin (''Hanning'', 64);');

function S = cross_blas (X, m, L)
  % S(j, :) = [S_11 S_22 S_12] per frequency, the same estimator.
  nx = rows (X);
  nf = numel (L);
  S = zeros (nf, 3);
  for j = 1:nf
    n = floor (L(j) + 0.5);
    w = 0.5 - 0.5 * cos (2 * pi * (0:n-1)' / n);
    K = floor (nx / n);
    t = (0:n-1)' * (2 * pi * m(j) / L(j));
    T = [(w .* cos(t))'; (w .* sin(t))'];
    A = T * reshape (X(1:K*n, 1), n, K);
    B = T * reshape (X(1:K*n, 2), n, K);
    Xa = A(1, :) - 1i * A(2, :);
    Xb = B(1, :) - 1i * B(2, :);
    S(j, :) = [mean(abs (Xa).^2), mean(abs (Xb).^2), mean(Xa .* conj (Xb))];
  end
end

function p = welch_cross (X, nseg)
  % With an output cpsd computes only; without one it would plot.
  p = cpsd (X(:, 1), X(:, 2), hanning (nseg), 0.5, nseg, 1);
end

function c = welch_coherence (X, nseg)
  c = mscohere (X(:, 1), X(:, 2), hanning (nseg), 0.5, nseg, 1);
end

function R = cross_kovrel (X, m, L, win)
  R = kovrel_cpsd_core (X, 1, m, L, win, struct ('pairs', 'all', 'progress', false));
end

R = cross_kovrel (X, m, L, win);
S = cross_blas (X, m, L);
agree = max (abs (R.Pxx(:, 1, 2) - 2 * S(:, 3) ./ R.ws2) ./ abs (R.Pxx(:, 1, 1)));
t_k = bench_median (@() cross_kovrel (X, m, L, win), 7);
t_b = bench_median (@() cross_blas (X, m, L), 3);
bench_row ('cpsd', sprintf ('2 ch. nf=1000, rel.diff %.0e', agree), t_k, 'Octave BLAS loop', t_b);

nseg = round (nx / 100);
t_c = bench_median (@() welch_cross (X, nseg), 5);
bench_row ('cpsd', '2 ch. nf=1000', t_k, sprintf ('cpsd nfft=%d (context)', nseg), t_c);
t_m = bench_median (@() welch_coherence (X, nseg), 5);
bench_row ('cpsd', '2 ch. nf=1000', t_k, sprintf ('mscohere nfft=%d (context)', nseg), t_m);
