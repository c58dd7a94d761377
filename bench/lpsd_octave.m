% kovrel_lpsd_core against the same spectrum as an Octave user computes it
% with BLAS: per frequency the window from its formula, a 2 x n table of
% windowed cosine and sine, times reshape(x(1:navg*n), n, navg). And, as
% context, pwelch with one segment length nx/100. The benchmark plan: 2^20
% samples of white noise, fs = 1, 1000 frequencies log-spaced from 10/nx to
% 0.45, resolution max(f g, 100/nx), L = 1/r, m = f/r. Medians of the same
% run; the ratio is the peer's time over kovrel's.
pkg load signal
nx = 2^20;
nf = 1000;
randn ('state', 1234);
x = randn (nx, 1);
fmin = 10 / nx;
fmax = 0.45;
g = (fmax * nx / 10)^(1 / (nf - 1)) - 1;
f = fmin * (fmax / fmin).^((0:nf-1)' / (nf - 1));
r = max (f * g, 100 / nx);
L = 1 ./ r;
m = f ./ r;

% Window formulas for the BLAS version, as columns of length n.
cosine_sum = @(c, n) cos ((0:n-1)' * (2 * pi / n) * (0:numel (c)-1)) * (c(:) .* (-1).^(0:numel (c)-1)');
kaiser_alpha = @(p) ((0.0889732 * p / 100 - 0.493285) * p / 100 + 4.71469) * p / 100 - 0.0821377;
kaiser_w = @(a, n) besseli (0, pi * a * sqrt (1 - (2 * (0:n-1)' / n - 1).^2)) / besseli (0, pi * a);
hft248d = [1 1.985844164102 1.791176438506 1.282075284005 0.667777530266 0.240160796576 ...
           0.056656381764 0.008134974479 0.00062454465 1.9808998e-05 1.32974e-07];
cases = {
  'Hanning',  0,   @(n) 0.5 - 0.5 * cos (2 * pi * (0:n-1)' / n)
  'HFT248D',  0,   @(n) cosine_sum (hft248d, n)
  'Kaiser',   200, @(n) kaiser_w (kaiser_alpha (200), n)
};

function [P, Pxx, enbw] = lpsd_blas (x, fs, m, L, wfun)
  nx = numel (x);
  nf = numel (L);
  P = zeros (nf, 1); Pxx = zeros (nf, 1); enbw = zeros (nf, 1);
  for j = 1:nf
    n = floor (L(j) + 0.5);
    w = wfun (n);
    navg = floor (nx / n);
    t = (0:n-1)' * (2 * pi * m(j) / L(j));
    X = [(w .* cos(t))'; (w .* sin(t))'] * reshape (x(1:navg*n), n, navg);
    total = sum (X(:).^2);
    ws = sum (w);
    ws2 = sum (w.^2);
    P(j) = 2 * total / navg / ws^2;
    Pxx(j) = 2 * total / navg / fs / ws2;
    enbw(j) = fs * ws2 / ws^2;
  end
end

function [P, Pxx, enbw] = lpsd_kovrel (x, fs, f, m, L, win)
  evalc ('[P, Pxx, enbw] = kovrel_lpsd_core (x, fs, f, [], m, L, win);');
end

function p = welch_psd (x, nseg)
  % With an output pwelch computes only; without one it would plot.
  p = pwelch (x, hanning (nseg), 0.5, nseg, 1);
end

for i = 1:rows (cases)
  name = cases{i, 1};
  if strcmp (name, 'Kaiser')
    evalc (sprintf ('win = kovrel_specwin (''Kaiser'', 64, %g);', cases{i, 2}));
  else
    evalc (sprintf ('win = kovrel_specwin (''%s'', 64);', name));
  end
  [P, Pxx] = lpsd_kovrel (x, 1, f, m, L, win);
  [Pb, Pxxb] = lpsd_blas (x, 1, m, L, cases{i, 3});
  agree = max (abs (Pxx - Pxxb) ./ Pxxb);
  t_k = bench_median (@() lpsd_kovrel (x, 1, f, m, L, win), 7);
  t_b = bench_median (@() lpsd_blas (x, 1, m, L, cases{i, 3}), 3);
  bench_row ('lpsd', sprintf ('%s nf=1000, rel.diff %.0e', name, agree), ...
             t_k, 'Octave BLAS loop', t_b);
end

nseg = round (nx / 100);
t_k = bench_median (@() lpsd_kovrel (x, 1, f, m, L, win), 7);
t_w = bench_median (@() welch_psd (x, nseg), 7);
bench_row ('lpsd', 'Kaiser nf=1000', t_k, sprintf ('pwelch nfft=%d (context)', nseg), t_w);
