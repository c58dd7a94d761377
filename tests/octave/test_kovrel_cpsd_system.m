function test_kovrel_cpsd_system ()
% A known system: y = filter (b, a, x) plus independent noise.  The transfer
% function against freqz within its stated error bars; the coherence as the
% signal-to-noise ratio predicts; coherence 1 and the gain exactly for a
% relation without memory; the coherence of a noiseless filter within the
% bias its memory causes at the segment edges; the cross spectrum of a
% pure delay.

  warning ('off', 'backtrace');
  check_filter_with_noise ();
  check_without_noise ();
  check_delay ();
  printf ('test_kovrel_cpsd_system: all checks passed\n');
end

% Fractions of z-scores within 2.5 standard deviations (nominally 98.8 %)
% must reach 95 %, and their spread must match the stated deviation.  The
% estimates of neighbouring frequencies share data, so the fractions scatter
% more than independent draws would.
function check_scores (z, what)
  inside = mean (abs (z) <= 2.5);
  spread = std (z);
  printf ('    %-28s within 2.5 sd: %5.1f %%, within 1 sd: %5.1f %%, spread %.2f\n', ...
          what, 100 * inside, 100 * mean (abs (z) <= 1), spread);
  assert (inside >= 0.95, sprintf ('%s: only %.1f %% within the error bars', what, 100 * inside));
  assert (spread > 0.8 && spread < 1.25, sprintf ('%s: spread %.2f of the stated sd', what, spread));
end

function check_filter_with_noise ()
  fs = 1000;
  N = 2^17;
  b = [0.2 0.1];
  a = [1 -1.2 0.5];                  % a broad resonance near 90 Hz
  sn = 0.3;                          % noise in y: coherence from 0.95 down to 0.1
  randn ('state', 11);
  x = randn (N, 1);
  y = filter (b, a, x) + sn * randn (N, 1);
  for olap = {0, 'rov'}
    opts = {'Jdes', 300, 'olap', olap{1}};
    [T, f, info] = kovrel_tfestimate (x, y, fs, opts{:});
    [C, ~, cinfo] = kovrel_mscohere (x, y, fs, opts{:});
    H = freqz (b, a, f, fs);
    printf ('  olap %s: %d frequencies, K %d..%d, Keff %.1f..%.1f\n', num2str (info.olap), ...
            numel (f), min (info.K), max (info.K), min (info.Keff), max (info.Keff));
    check_scores ((abs (T) - abs (H)) ./ info.sd_mag, '|H| against freqz');
    check_scores (angle (T ./ H) ./ info.sd_phase, 'phase against freqz');
    % Both inputs are white: the coherence is |H|^2 / (|H|^2 + sn^2).
    g2 = abs (H).^2 ./ (abs (H).^2 + sn^2);
    assert (min (g2) < 0.2 && max (g2) > 0.9, 'the coherence spans the range');
    check_scores ((C - g2) ./ cinfo.sd, 'coherence against the SNR');
    assert (isequal (info.coh, C) && isequal (info.sd_mag, abs (T) .* info.sd_rel), ...
            'info of the transfer function');
  end
end

function check_without_noise ()
  fs = 100;
  N = 40000;
  randn ('state', 12);
  x = randn (N, 1) + 0.5;
  % A relation without memory: coherence 1 and the gain, for every option.
  c = -2.5;
  cases = {
    {}
    {'olap', 'rov', 'order', 1}
    {'average', 'median', 'olap', 0.5}
    {'average', 'median', 'order', 2, 'window', 'Hanning'}
  };
  for k = 1:numel (cases)
    opts = [{'Jdes', 100}, cases{k}];
    C = kovrel_mscohere (x, c * x, fs, opts{:});
    T = kovrel_tfestimate (x, c * x, fs, opts{:});
    assert (max (abs (C - 1)) < 1e-12, sprintf ('case %d: coherence 1 - %g', k, max (abs (C - 1))));
    assert (max (abs (T - c)) < 1e-12 * abs (c), sprintf ('case %d: gain', k));
  end

  % A noiseless filter: its memory (a few samples) spills over the segment
  % edges and lowers the coherence by about its length over the segment's.
  b = [0.2 0.1];
  a = [1 -1.2 0.5];
  y = filter (b, a, x);
  for olap = {0, 'rov'}
    [C, f, info] = kovrel_mscohere (x, y, fs, 'Jdes', 300, 'olap', olap{1}, 'order', 0);
    d = 1 - C;
    long = info.L >= 2000;
    printf ('  noiseless filter, olap %s: 1 - C at most %.2g, %.2g on segments of 2000 or more\n', ...
            num2str (info.olap), max (d), max (d(long)));
    assert (all (d > -1e-12) && all (d < 4 ./ info.L), 'bias within the memory over the length');
    assert (any (long) && max (d(long)) < 1e-4, 'long segments: coherence within 1e-4 of 1');
  end
end

% A delay of D samples: the phase of Pxy = <X conj(Y)> is +2 pi f D / fs
% (y lags x), its magnitude the input's spectrum where the segment is long
% against the delay (the window's correlation over D samples shortens it
% on short segments).
function check_delay ()
  fs = 50;
  D = 3;
  N = 30000;
  randn ('state', 13);
  s = randn (N + D, 1);
  x = s(D+1:end);
  y = s(1:N);                     % y(t) = x(t - D)
  [Pxy, f, info] = kovrel_cpsd (x, y, fs, 'Jdes', 80, 'olap', 'rov');
  Pxx = kovrel_lpsd (x, fs, 'Jdes', 80, 'olap', 'rov');
  ph = angle (Pxy .* exp (-2i * pi * f * D / fs));
  assert (max (abs (ph)) < 0.05, sprintf ('phase of a delay: %g', max (abs (ph))));
  long = info.L >= 100 * D;
  z = (abs (Pxy(long)) - Pxx(long)) ./ info.sd(long);
  assert (sum (long) > 20 && max (abs (z)) < 0.2, 'magnitude of a delay: the input''s spectrum');
  assert (all (abs (Pxy(~long)) < Pxx(~long)), 'short segments: shortened');
  assert (max (abs (info.Sx ./ Pxx - 1)) < 1e-12 && max (abs (info.Sy ./ Pxx - 1)) < 0.2, ...
          'auto spectra in info');
end
