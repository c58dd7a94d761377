function demo_tfestimate (pngfile)
% DEMO_TFESTIMATE  Transfer function of a known system on log-spaced frequencies.
%   demo_tfestimate () drives a resonant second-order filter (50 Hz, Q
%   about 3, unit gain at DC) with 2^16 samples of white noise at 1 kHz,
%   adds independent noise to its output (a coherence from 0.06 to 1), and
%   measures the transfer function with kovrel_tfestimate: Hanning window,
%   its recommended overlap (50 %), each segment's line removed.  It prints
%   how many frequencies lie within two standard deviations of freqz, and
%   writes the Bode plot, with the error bands and freqz dashed, to
%   tf_bode.png.  demo_tfestimate (PNGFILE) writes the plot there instead.
%   Fails if fewer than 90 % of the magnitudes or phases lie within two
%   standard deviations (about 95 % do).
%
%   Needs the modules and the toolbox on the path, e.g. from the source tree:
%     addpath build/mex; addpath toolbox; addpath examples; demo_tfestimate

  if nargin < 1
    pngfile = 'tf_bode.png';
  end

  fs = 1000;                                  % Hz
  N = 2^16;                                   % samples, 65 s
  r = 0.95;                                   % pole radius: Q about 3
  w0 = 2 * pi * 50 / fs;
  a = [1, -2 * r * cos(w0), r^2];
  b = sum (a);                                % unit gain at DC
  noise = 0.3;                                % output noise, rms
  randn ('state', 7);
  x = randn (N, 1);
  y = filter (b, a, x) + noise * randn (N, 1);

  opts = {'window', 'Hanning', 'olap', 'rov', 'order', 1, 'Jdes', 300, 'Kmin', 20};
  tic;
  [T, f, info] = kovrel_tfestimate (x, y, fs, opts{:});
  elapsed = toc;
  H = freqz (b, a, f, fs);
  zmag = (abs (T) - abs (H)) ./ info.sd_mag;
  zph = angle (T ./ H) ./ info.sd_phase;
  inmag = mean (abs (zmag) <= 2);
  inph = mean (abs (zph) <= 2);

  fprintf ('\nkovrel transfer-function demo: %d samples at %g Hz, %s window, overlap %.0f %%, %d frequencies %.3g..%.4g Hz\n', ...
           N, fs, info.window.name, 100 * info.olap, numel (f), f(1), f(end));
  fprintf ('  computed in %.2f s; %d to %d segments, coherence %.3f to %.4f\n', ...
           elapsed, min (info.K), max (info.K), min (info.coh), max (info.coh));
  fprintf ('  |H| within 2 sd of freqz at %.1f %% of the frequencies, phase at %.1f %%\n', ...
           100 * inmag, 100 * inph);
  [~, k] = max (abs (T));
  fprintf ('  peak %.3f at %.2f Hz (freqz: %.3f), relative sd there %.1e\n\n', ...
           abs (T(k)), f(k), abs (H(k)), info.sd_rel(k));

  h = figure ('visible', 'off', 'position', [100 100 800 640]);
  cleanup = onCleanup (@() close (h));
  kovrel_tfestimate (x, y, fs, opts{:});
  ax1 = subplot (2, 1, 1);
  hk = findobj (ax1, 'type', 'line');
  hold (ax1, 'on');
  hf = plot (ax1, f, abs (H), 'k--');
  hold (ax1, 'off');
  legend ([hk(1), hf], {'kovrel_tfestimate', 'freqz'}, 'location', 'southwest', ...
          'interpreter', 'none');
  ax2 = subplot (2, 1, 2);
  hold (ax2, 'on');
  plot (ax2, f, angle (H) * 180 / pi, 'k--');
  hold (ax2, 'off');
  print (h, pngfile, '-dpng', '-r90');

  if inmag < 0.9 || inph < 0.9
    error ('demo_tfestimate: the estimate misses its error bars too often');
  end
  fprintf ('  all figures within tolerance; Bode plot written to %s\n', pngfile);
end
