function test_lpsd_calibration()
% Calibration of kovrel_lpsd_core on synthetic data: the amplitude of a
% sinusoid from P with flat-top windows, the density of white noise from
% Pxx, and P = Pxx .* enbw.
  warning('off', 'backtrace');
  check_sinusoid_amplitude();
  check_white_noise_density();
  check_power_equals_density_times_bandwidth();
  printf('test_lpsd_calibration: all checks passed\n');
end

function w = window_struct(name, psll)
  w = struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 0, 'nenbw', 0, ...
             'w3db', 0, 'flatness', 0, 'ws', 0, 'ws2', 0, 'nfft', 0, 'win', []);
end

function [P, Pxx, enbw] = core(x, fs, m, L, win)
  evalc('[P, Pxx, enbw] = kovrel_lpsd_core(x, fs, m, [], m, L, win);');
end

function check_sinusoid_amplitude()
  % Amplitude A at exactly m / L cycles per sample: P = A^2 / 2 up to the
  % leakage of the mirror image; half a bin off, up to the window's
  % flatness (HFT248D: 0.0009 dB, HFT90D: 0.0039 dB in amplitude).
  fs = 1000;
  nx = 2^16;
  t = (0:nx-1) / fs;
  A = 3;
  L = 1000;
  for m = [50, 123, 400]
    f = m / L * fs;
    x = A * sin(2 * pi * f * t + 0.7);
    for name = {'HFT248D', 'HFT90D', 'Flattop'}
      w = window_struct(name{1}, 150);
      P = core(x, fs, [m, m + 0.5], [L, L], w);
      assert(abs(P(1) / (A^2 / 2) - 1) < 1e-8, sprintf('%s at bin %d', name{1}, m));
      assert(abs(P(2) / (A^2 / 2) - 1) < 2e-3, sprintf('%s half a bin off', name{1}));
    end
  end
  % A low-leakage window far from its flat top still reads the amplitude
  % on the bin.
  x = A * sin(2 * pi * 0.05 * (0:nx-1));
  P = core(x, 1, 50, 1000, window_struct('Kaiser', 200));
  assert(abs(P / (A^2 / 2) - 1) < 1e-8);
end

function check_white_noise_density()
  % Standard deviation s sampled at fs: Pxx = 2 s^2 / fs on average over
  % frequencies; each estimate scatters with 1/sqrt(navg).
  randn('state', 11);
  fs = 250;
  s = 0.3;
  nx = 2^18;
  x = s * randn(1, nx);
  L = round(logspace(2, 4, 40));
  m = L .* linspace(0.05, 0.45, 40);
  for name = {'Hanning', 'HFT248D', 'Kaiser', 'Rectangular'}
    [P, Pxx] = core(x, fs, m, L, window_struct(name{1}, 200));
    ratio = Pxx / (2 * s^2 / fs);
    assert(abs(mean(ratio) - 1) < 0.05, sprintf('%s mean %g', name{1}, mean(ratio)));
    navg = floor(nx ./ L(:));
    assert(all(abs(ratio - 1) < 6 ./ sqrt(navg) + 0.05), name{1});
  end
  % The density scales as 1 / fs; the power spectrum does not depend on fs.
  [P1, Pxx1] = core(x, 100, m, L, window_struct('Hanning', 0));
  [P2, Pxx2] = core(x, 400, m, L, window_struct('Hanning', 0));
  assert(P1, P2);
  assert(Pxx2, Pxx1 / 4, 1e-15 * max(Pxx1));
end

function check_power_equals_density_times_bandwidth()
  randn('state', 5);
  x = randn(1, 30000) .* (1 + 0.5 * sin(0.001 * (1:30000)));
  L = [16, 100.5, 999, 4000.2, 30000];
  m = [1, 7.25, 100, 3.5, 10];
  for name = {'Hanning', 'Nuttall4b', 'HFT116D', 'Kaiser'}
    [P, Pxx, enbw] = core(x, 48000, m, L, window_struct(name{1}, 90));
    assert(max(abs(P - Pxx .* enbw) ./ P) < 1e-12, name{1});
  end
end
