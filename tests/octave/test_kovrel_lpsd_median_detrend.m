function test_kovrel_lpsd_median_detrend ()
% Median averaging against a glitch: white noise with a burst 10^4 times
% the noise level in one place; the median spectrum stays within 10 % of
% the truth where the mean is ruined, and without the glitch the
% bias-corrected median is within 3 % on long data; the median of the
% cross spectrum and the transfer function ride out the glitch too.
% Detrending: a 1e-6 tone on an offset of 1e3 and a drift; order 1
% recovers the amplitude to 1e-3 and brings the low-frequency floor down
% to the noise, order -1 and 0 leave it to the offset and the drift.

  warning ('off', 'backtrace');
  check_glitch ();
  check_detrending ();
  printf ('test_kovrel_lpsd_median_detrend: all checks passed\n');
end

function check_glitch ()
  N = 2^20;
  fs = 1;
  randn ('state', 40);
  x = randn (N, 1);
  truth = 2 / fs;                 % one-sided density of unit white noise
  % Every frequency with 2000 segments or more: a median whose own scatter
  % (1.44 / sqrt (K)) is a third of the 10 % asked.
  opts = {'Jdes', 50, 'Kdes', 2000, 'Kmin', 2000};
  g = x;
  % A broadband burst of 64 samples, shorter than every segment.
  burst = 600000 + (1:64);
  g(burst) = g(burst) + 1e4 * randn (64, 1);
  for olap = {0, 'rov'}
    o = [opts, {'olap', olap{1}}];
    [Pmean, f, info] = kovrel_lpsd (g, fs, o{:});
    Pmed = kovrel_lpsd (g, fs, o{:}, 'average', 'median');
    [Pclean, ~, cinfo] = kovrel_lpsd (x, fs, o{:}, 'average', 'median');
    assert (min (info.K) >= 1990, 'long data');
    printf ('  olap %.3f: mean / truth %.3g .. %.3g, ruined at %.0f %%; median %.4f .. %.4f; no glitch: %.4f on average\n', ...
            info.olap, min (Pmean) / truth, max (Pmean) / truth, ...
            100 * mean (Pmean > 1.3 * truth), min (Pmed) / truth, ...
            max (Pmed) / truth, mean (Pclean) / truth);
    assert (all (Pmean > 1.3 * truth), 'the glitch ruins the mean');
    assert (all (abs (Pmed / truth - 1) < 0.10), 'the median within 10 % despite the glitch');
    % The bias of the median (ln 2 for many segments) is divided out: the
    % average over the frequencies is within 3 %, each within 3 sd.
    assert (abs (mean (Pclean) / truth - 1) < 0.03, 'bias-corrected median within 3 %');
    z = (Pclean / truth - 1) ./ cinfo.sd_rel;
    assert (all (abs (z) < 3), sprintf ('each within 3 sd: %.2f .. %.2f', min (z), max (z)));
  end

  % Cross spectra: y = 0.5 x + noise at a coherence of 0.96, the glitch in
  % both channels.  (The median of the real part of X conj(Y) is not that of
  % a chi-squared power: at lower coherence it reads low, by 4 % at 0.74
  % and 15 % at 0.2, as the help of kovrel_tfestimate says.)
  y = 0.5 * g + 0.1 * randn (N, 1);
  y(burst) = y(burst) + 3e3 * randn (64, 1);
  T = kovrel_tfestimate (g, y, fs, opts{:}, 'average', 'median');
  Tmean = kovrel_tfestimate (g, y, fs, opts{:});
  printf ('  transfer function 0.5: median %.4f .. %.4f, mean %.4f .. %.4f\n', ...
          min (abs (T)), max (abs (T)), min (abs (Tmean)), max (abs (Tmean)));
  assert (all (abs (T - 0.5) < 0.05), 'median transfer function through the glitch');
  assert (any (abs (Tmean - 0.5) > 0.1), 'the mean is thrown off');
end

function check_detrending ()
  N = 2^18;
  fs = 10;
  t = (0:N-1)' / fs;
  randn ('state', 41);
  sigma = 1e-9;
  floor_true = 2 * sigma^2 / fs;
  A = 1e-6;
  opts = {'Jdes', 300};
  plan = kovrel_lpsd_plan (N, fs, opts{:});
  f0 = plan.f(40) * 1.003;        % low, and off the planned frequencies
  drift = 1e3 + 200 * t / t(end);
  x = drift + A * sin (2 * pi * f0 * t + 0.4) + sigma * randn (N, 1);

  low = plan.f < f0 / 1.5;
  % order, amplitude error, floor / true floor (median below the tone)
  res = zeros (4, 2);
  orders = [-1 0 1 2];
  for k = 1:4
    [Pxx, f, info] = kovrel_lpsd (x, fs, opts{:}, 'order', orders(k));
    near = abs (f - f0) < 2 * info.rpp;
    Ahat = sqrt (2 * max (info.P(near)));
    res(k, :) = [(Ahat / A - 1), (median (Pxx(low)) / floor_true)];
    printf ('  order %2d: amplitude error %9.2e, floor below the tone %9.3g times the noise\n', ...
            orders(k), res(k, :));
  end
  assert (all (abs (res(3:4, 1)) < 1e-3), 'order 1 and 2 recover the amplitude to 1e-3');
  assert (all (abs (res(3:4, 2) - 1) < 0.25), 'order 1 and 2: the floor is the noise');
  assert (res(1, 2) > 1e3 && res(2, 2) > 10, 'without detrending, or the mean alone, the drift sets the floor');
end
