function [Pxx, f, info] = kovrel_lpsd (x, fs, varargin)
% KOVREL_LPSD  LPSD spectrum of a data series on log-spaced frequencies.
%   [PXX, F] = kovrel_lpsd (X, FS) estimates the one-sided power spectral
%   density of the real vector X, sampled at FS, on 1000 logarithmically
%   spaced frequencies F (columns).  Every frequency gets its own segment
%   length, so the resolution follows the log spacing: fine at low, coarse
%   at high frequencies, with many averages wherever the data allow.  The
%   segments do not overlap.  PXX is in units of X squared per unit of FS
%   (V^2/Hz for X in volts and FS in hertz).
%
%   [PXX, F, INFO] = kovrel_lpsd (...) also returns, per frequency:
%     INFO.r       resolution obtained, fs / L
%     INFO.L       segment length in samples (the rounded length used)
%     INFO.navg    number of averages, floor (N / L)
%     INFO.enbw    equivalent noise bandwidth (units of FS)
%     INFO.P       power spectrum (units of X squared), P = Pxx * enbw
%     INFO.Pxx     power spectral density
%     INFO.m       bin number within the segment
%     INFO.rpp     resolution planned, before rounding the length
%   and INFO.window (the window structure used), INFO.fmin, INFO.fmax,
%   INFO.Jdes, INFO.Kdes, INFO.Kmin, INFO.N, INFO.fs, INFO.scaling.
%
%   kovrel_lpsd (...) without output arguments plots the result, log-log.
%
%   Options (name-value pairs, names in any case):
%     'window'   a name from kovrel_specwin (), or 'Kaiser' or 'Flattop'
%                with 'psll'; default 'HFT116D', a flat-top window: its
%                amplitude response is flat to 0.003 dB, so a sinusoid
%                reads at its true power wherever it falls between the
%                planned frequencies, and its side lobes lie 116.8 dB down.
%                An unknown name is an error.
%     'psll'     peak side-lobe level in dB for 'Kaiser' (25 to 250; the
%                LPSD module uses the whole dB below it) and for
%                'Flattop' (the first flat-top window whose level exceeds
%                it); default 120.
%     'Jdes'     number of frequencies, at least 2; default 1000.
%     'Kdes'     desired number of averages; default 100.
%     'Kmin'     least number of averages; default 2.
%     'fmin'     lowest frequency.  Default: B bins of its own segment above
%                0 Hz, B being the main-lobe half-width of the window
%                (6 for HFT116D), so that a DC offset in X leaks into the
%                spectrum only at side-lobe level.
%     'fmax'     highest frequency, at most fs/2.  Default: B/2 of its bins
%                below fs/2, which keeps its mirror image at fs - fmax out
%                of its main lobe.
%     'scaling'  'density' (default): PXX is the power spectral density;
%                'spectrum': PXX is the power spectrum INFO.P, in which a
%                sinusoid of amplitude A reads A^2 / 2.
%     'verbose'  true lets kovrel_lpsd_core print its progress lines; default
%                false.
%
%   The plan is the closed form of the LPSD method for non-overlapping
%   segments; kovrel_lpsd_plan returns it without computing the spectrum.
%   Any positive FS works, also a non-integer one.
%
%   Example:
%     fs = 1000;  t = (0:2^17-1)' / fs;
%     x = sqrt (2) * sin (2*pi*50.5*t) + 1e-3 * randn (size (t));
%     [Pxx, f, info] = kovrel_lpsd (x, fs);
%     [~, k] = max (info.P);
%     fprintf ('%.4g Hz: rms %.4g, noise %.3g /sqrt(Hz)\n', f(k), ...
%             sqrt (info.P(k)), sqrt (median (Pxx(f > 200))));
%     kovrel_lpsd (x, fs);     % plot
%
%   See also kovrel_lpsd_plan, kovrel_specwin, kovrel_lpsd_core.

  if nargin < 2
    error ('kovrel:lpsd:usage', ...
           'kovrel_lpsd: usage: [Pxx, f, info] = kovrel_lpsd (x, fs, name, value, ...)');
  end
  if ~isnumeric (x) || ~isreal (x)
    error ('kovrel:lpsd:data', 'kovrel_lpsd: the data x must be real numbers');
  end
  if ~isvector (x)
    error ('kovrel:lpsd:data', 'kovrel_lpsd: the data x must be a vector');
  end
  opts = lpsd_parse_options (varargin);
  x = double (x(:));
  N = numel (x);
  plan = lpsd_make_plan (N, fs, opts);
  fs = plan.fs;
  win = plan.window;

  % The module truncates the sampling rate to an integer; in cycles per
  % sample (fs = 1) nothing is lost, and P does not depend on fs at all.
  % m and L say everything about a frequency; f and r are passed for the
  % argument count only.
  fn = plan.f / fs;
  rn = plan.rpp / fs;
  m = plan.m;
  L = plan.L;
  % Declared before the string assigns them, so that MATLAB's parser takes
  % them for variables.
  P = []; Pxx1 = []; enbw1 = [];
  call = '[P, Pxx1, enbw1] = kovrel_lpsd_core (x, 1, fn, rn, m, L, win);';
  if opts.verbose
    eval (call);
  else
    evalc (call);
  end
  Pd = Pxx1 / fs;
  enbw = enbw1 * fs;

  f = plan.f;
  if strcmp (opts.scaling, 'spectrum')
    out = P;
  else
    out = Pd;
  end

  if nargout >= 3
    info = struct ('r', plan.r, 'L', plan.n, 'navg', plan.navg, ...
                   'enbw', enbw, 'P', P, 'Pxx', Pd, 'm', m, 'rpp', plan.rpp, ...
                   'window', win, 'fmin', plan.fmin, 'fmax', plan.fmax, ...
                   'Jdes', plan.Jdes, 'Kdes', plan.Kdes, 'Kmin', plan.Kmin, ...
                   'N', N, 'fs', fs, 'scaling', opts.scaling);
  end
  if nargout == 0
    lpsd_plot (f, out, opts.scaling, win.name, N);
  else
    Pxx = out;
  end
end
