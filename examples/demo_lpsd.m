function demo_lpsd (pngfile)
% DEMO_LPSD  Calibrated LPSD spectrum of a synthetic signal, printed and plotted.
%   demo_lpsd () synthesises 2^20 samples at 1 kHz: a sinusoid of amplitude
%   1 V at 12.34 Hz plus white noise of 1 mV/sqrt(Hz), from a fixed seed.
%   It computes the spectrum with kovrel_lpsd on its default plan (1000
%   log-spaced frequencies, flat-top window HFT116D), prints the measured
%   amplitude and noise density against the values put in, and writes a
%   log-log plot to lpsd_demo.png.  demo_lpsd (PNGFILE) writes the plot
%   there instead.  Fails if a figure misses its tolerance.
%
%   Needs the modules and the toolbox on the path, e.g. from the source tree:
%     addpath build/mex; addpath toolbox; addpath examples; demo_lpsd

  if nargin < 1
    pngfile = 'lpsd_demo.png';
  end

  % The signal.
  fs = 1000;                  % Hz
  N = 2^20;                   % samples, 17.5 minutes
  A = 1;                      % V, amplitude of the sinusoid
  f0 = 12.34;                 % Hz, not on any planned frequency
  asd = 1e-3;                 % V/sqrt(Hz), noise amplitude spectral density
  density = asd^2;            % V^2/Hz, one-sided
  sigma = sqrt (density * fs / 2);
  randn ('state', 1);
  t = (0:N-1)' / fs;
  x = A * sin (2 * pi * f0 * t) + sigma * randn (N, 1);

  % The spectrum.
  tic;
  [Pxx, f, info] = kovrel_lpsd (x, fs);
  elapsed = toc;

  % The tone: the largest power within a few bins of f0; a flat-top window
  % reads the full power there wherever f0 falls between frequencies.
  near = abs (f - f0) < 3 * info.rpp;
  [Ptone, k] = max (info.P .* near);
  Ameas = sqrt (2 * Ptone);
  % The noise: frequencies well clear of the tone's main lobe, with enough
  % averages that each estimate scatters by less than 15 %.
  clear_of_tone = abs (f - f0) > 10 * info.rpp & info.navg >= 50;
  dmeas = mean (Pxx(clear_of_tone));

  fprintf ('\nkovrel LPSD demo: %d samples at %g Hz, %s window, %d frequencies %.3g..%.4g Hz\n', ...
           N, fs, info.window.name, numel (f), f(1), f(end));
  fprintf ('  spectrum computed in %.2f s; %d to %d averages per frequency\n', ...
           elapsed, min (info.navg), max (info.navg));
  fprintf ('\n  %-26s %14s %14s %10s\n', 'quantity', 'expected', 'measured', 'error');
  row = @(name, want, got) fprintf ('  %-26s %14.6g %14.6g %9.3f%%\n', ...
                                    name, want, got, 100 * (got / want - 1));
  row ('tone amplitude [V]', A, Ameas);
  row ('noise density [V^2/Hz]', density, dmeas);
  row ('noise ASD [V/sqrt(Hz)]', asd, sqrt (dmeas));
  fprintf ('  tone put in at %g Hz, found at %.4f Hz (resolution there %.3f Hz)\n', ...
           f0, f(k), info.rpp(k));
  fprintf ('  noise averaged over %d frequencies from %.3g to %.4g Hz\n\n', ...
           sum (clear_of_tone), min (f(clear_of_tone)), max (f(clear_of_tone)));

  % Tolerances: the window's flatness (0.0028 dB, 3.2e-4 in amplitude) plus
  % the noise; the density from several hundred frequencies of 50 or more
  % averages each.
  ok_amp = abs (Ameas / A - 1) < 1e-3;
  ok_frq = abs (f(k) - f0) <= info.rpp(k);
  ok_den = abs (dmeas / density - 1) < 0.03;

  plot_spectrum (f, Pxx, info, f0, A, density, pngfile);
  fprintf ('  plot written to %s\n', pngfile);

  if ~(ok_amp && ok_frq && ok_den)
    error ('demo_lpsd: a measured figure is outside its tolerance (amplitude 0.1 %%, density 3 %%)');
  end
  fprintf ('  all figures within tolerance (amplitude 0.1 %%, density 3 %%)\n');
end

function plot_spectrum (f, Pxx, info, f0, A, density, pngfile)
  if isempty (getenv ('DISPLAY')) && exist ('OCTAVE_VERSION', 'builtin')
    warning ('off', 'Octave:gnuplot-graphics');
    graphics_toolkit ('gnuplot');
  end
  h = figure ('visible', 'off', 'paperunits', 'inches', 'paperposition', [0 0 9 6.5]);
  cleanup = onCleanup (@() close (h));

  subplot (3, 1, [1 2]);
  loglog (f, Pxx, 'b-', 'linewidth', 1);
  hold on;
  loglog ([f(1) f(end)], [density density], 'r--', 'linewidth', 2);
  % Where the tone's power A^2/2 would sit if it were spread over the
  % equivalent noise bandwidth at its frequency: the peak height.
  [~, k] = min (abs (f - f0));
  loglog (f0, A^2 / 2 / info.enbw(k), 'ko', 'markersize', 8);
  hold off;
  grid on;
  xlim ([f(1) f(end)]);
  ylabel ('PSD [V^2/Hz]');
  title (sprintf ('kovrel_lpsd: 1 V at %g Hz plus 1 mV/sqrt(Hz) white noise, %s window, %d samples at %g Hz', ...
                  f0, info.window.name, info.N, info.fs), 'interpreter', 'none');
  legend ({'measured PSD', 'noise density put in', 'tone: A^2/2 / ENBW'}, ...
          'location', 'northeast');

  subplot (3, 1, 3);
  loglog (f, info.navg, 'k-', f, info.L, 'm-', 'linewidth', 1.5);
  grid on;
  xlim ([f(1) f(end)]);
  ylim ([1 1e8]);
  xlabel ('Frequency [Hz]');
  ylabel ('count');
  legend ({'averages', 'segment length [samples]'}, 'location', 'north', ...
          'orientation', 'horizontal');

  print (h, pngfile, '-dpng', '-r100');
end
