function [Pxx, f, info] = kovrel_lpsd (x, fs, varargin)
% KOVREL_LPSD  LPSD spectrum of a data series on log-spaced frequencies.
%   [PXX, F] = kovrel_lpsd (X, FS) estimates the one-sided power spectral
%   density of the real vector X, sampled at FS, on 1000 logarithmically
%   spaced frequencies F (columns).  A matrix X holds a channel per column
%   (as pwelch takes it); PXX then has a column per channel, each bit for
%   bit the spectrum of that column alone, and so have INFO.sd, INFO.P,
%   INFO.Pxx and INFO.ASD.  Every frequency gets its own segment
%   length, so the resolution follows the log spacing: fine at low, coarse
%   at high frequencies, with many averages wherever the data allow.  PXX
%   is in units of X squared per unit of FS (V^2/Hz for X in volts and FS
%   in hertz).
%
%   [PXX, F, INFO] = kovrel_lpsd (...) also returns, per frequency:
%     INFO.r       resolution obtained, fs / L
%     INFO.L       segment length in samples (the rounded length used)
%     INFO.navg    number of averages: the number of segments K
%     INFO.K       the same number K, floor ((N - L) / hop) + 1
%     INFO.hop     samples from one segment's start to the next
%     INFO.Keff    effective number of independent averages (below K when
%                  segments overlap, from the window's overlap correlation)
%     INFO.sd      standard deviation of PXX, in the units of PXX: PXX
%                  times INFO.sd_rel, or half of that for 'asd'
%     INFO.sd_rel  relative standard deviation of a power estimate,
%                  1/sqrt(Keff) for 'mean', about 1/(ln 2 sqrt(Keff)) for
%                  'median'
%     INFO.lo, INFO.hi  confidence limits of PXX at the level INFO.conf
%                  (option 'conf', default 0.95): the chi-squared interval
%                  of 2 Keff degrees of freedom, PXX 2 Keff / chi2 (1 -+
%                  (1 - conf) / 2, 2 Keff), wide and asymmetric where few
%                  segments are averaged (at Keff 4 a 95 % interval runs
%                  from 0.46 to 3.7 times PXX); square roots for 'asd';
%                  for 'median', Keff is that of the mean averages that
%                  scatter as much (1 / sd_rel^2)
%     INFO.enbw    equivalent noise bandwidth (units of FS)
%     INFO.P       power spectrum (units of X squared), P = Pxx * enbw
%     INFO.Pxx     power spectral density
%     INFO.ASD     amplitude spectral density, sqrt (INFO.Pxx)
%     INFO.m       bin number within the segment
%     INFO.rpp     resolution planned, before rounding the length
%   and INFO.window (the window structure used), INFO.olap (the overlap
%   used, a fraction), INFO.order, INFO.average, INFO.gaps, INFO.nonfinite
%   (data samples that are NaN or Inf), INFO.fmin, INFO.fmax, INFO.Jdes,
%   INFO.Kdes, INFO.Kmin, INFO.N, INFO.fs, INFO.scaling, INFO.conf.
%
%   kovrel_lpsd (...) without output arguments plots the result, log-log,
%   with its confidence band (light) and the band of one standard
%   deviation (darker) around it.
%
%   Options (name-value pairs, names and words in any case; every front end
%   checks them against one table, kovrel_plan_core ('options', ...)):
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
%                spectrum only at side-lobe level.  A tone at the lowest
%                frequency has its image at minus its frequency 2 B bins
%                away, which leaks in at the window's response there: for
%                flat-tops with weak side lobes (SFT3M, FTNI, SFT3F) that
%                exceeds their flatness, and the plan warns
%                (kovrel:lpsd:fmin) with the figures; a higher fmin or a
%                window with lower side lobes keeps tones within the
%                flatness.
%     'fmax'     highest frequency, at most fs/2.  Default: B/2 of its bins
%                below fs/2, which keeps its mirror image at fs - fmax out
%                of its main lobe.
%     'olap'     overlap of consecutive segments, a fraction from 0 to below
%                1 of the segment length, or 'rov' for the window's
%                recommended overlap (its field rov, 78.2 % for HFT116D);
%                default 0.  The plan takes the overlap into account: with
%                overlap the same number of segments spans longer segments
%                (finer resolution) where the data are few, and more
%                segments (less scatter) are averaged elsewhere.
%     'order'    detrending of every segment before the window: -1 none,
%                0 its mean, 1 its least-squares line, 2 its parabola;
%                default -1.
%     'average'  'mean' (default) or 'median' of the segments' powers; the
%                median is divided by its bias for chi-squared powers of two
%                degrees of freedom and is not thrown off by a few segments
%                hit by glitches.
%     'scaling'  'density' (default): PXX is the power spectral density;
%                'spectrum': PXX is the power spectrum INFO.P, in which a
%                sinusoid of amplitude A reads A^2 / 2; 'asd': PXX is the
%                amplitude spectral density INFO.ASD (V/sqrt(Hz)).
%     'gaps'     'propagate' (default) or 'skip': what a segment holding a
%                NaN or Inf sample (a gap in the record) does.  'skip'
%                leaves it out of every average of its frequency: INFO.K
%                and INFO.navg count the segments kept, INFO.Keff is scaled
%                by the share kept and INFO.sd follows; a frequency that
%                kept fewer than 'Kmin' is NaN.  The same bits in memory
%                and for a record on disk.
%     'scale'    calibration: the unit per count the samples are multiplied
%                by (the spectra by its square); default 1.
%     'unit'     name of the calibrated unit, in INFO.unit and the plot's
%                labels; default '' (counts).
%     'response' a response divided out of the spectrum (the calibrated
%                samples are scale * x / R(f)): a structure with z, p, k
%                (zeros and poles in rad/s as freqs takes them; with
%                digital = true in z at fs, as freqz) or with f and R (a
%                table at increasing frequencies, complex or real,
%                interpolated on the log axis; it must cover the plan).
%     'verbose'  true lets the module print its diagnostic lines; default
%                false.  Calls expected to take more than a few seconds
%                print a progress line in any case.
%
%   Why these defaults: without overlap, detrending or median a spectrum is
%   the same, bit for bit, as kovrel_lpsd gave before these options
%   existed, so records analysed and archived earlier compare directly; it
%   is the fastest estimate (overlap 'rov' costs about 1/(1 - rov) times
%   the time, 4.6 times for HFT116D), its scatter is exactly that of the
%   averages stated in INFO, and the default range already keeps a DC
%   offset out of every main lobe.  Ask for 'order', 1 when a record drifts
%   or carries a large offset (a 10 V offset still leaks at -117 dB, which
%   can exceed a microvolt floor), for 'olap', 'rov' when the scatter
%   matters more than the time, and for 'average', 'median' when glitches
%   hit a few segments.
%
%   NaN or Inf samples give a warning that counts them; the estimates whose
%   segments hold one are NaN (unless 'gaps' is 'skip').  The plan is the
%   closed form of the LPSD method; kovrel_lpsd_plan returns it without computing the spectrum.
%   Any positive FS works, also a non-integer one.
%
%   Spectra over time: S = kovrel_lpsd (X, FS, 'stretch', T, ...) cuts X
%   into stretches of T seconds, one every 'step' seconds (default T, side
%   by side; less overlaps them), plans the frequencies once for T seconds
%   and estimates each stretch alone: stretch k's numbers are, bit for bit,
%   those of kovrel_lpsd on that slice.  S holds S.f (nf x 1), S.t (the
%   stretches' start times, s), S.estimate (stretches x frequencies, in
%   the scaling) and S.P, S.Pxx, S.ASD, S.sd, S.sd_rel, S.K, S.Keff,
%   S.enbw alike, S.percentiles (one row per percentage of
%   'percentiles', default [5 50 95], linear interpolation as NumPy's
%   percentile), with 'level' S.above (the fraction of stretches above
%   it), and S.stretch, S.step, S.count, S.dropped (samples after the
%   last whole stretch, not estimated, with a warning) and S.plan.  Without
%   output arguments it draws the spectrogram (time on x, log frequency on
%   y, colour in dB of the ASD) above the percentile bands.  A stretch
%   longer than X, too short for a plan, or a step of 0 or below is
%   refused by name.
%
%   X may also be a record on disk, as kovrel_file describes it (a column
%   of PXX per channel): it is read once, chunk by chunk, however long it is, and
%   the results are those of the same samples in memory, bit for bit.
%
%   Example:
%     fs = 1000;  t = (0:2^17-1)' / fs;
%     x = sqrt (2) * sin (2*pi*50.5*t) + 1e-3 * randn (size (t));
%     [Pxx, f, info] = kovrel_lpsd (x, fs);
%     [~, k] = max (info.P);
%     fprintf ('%.4g Hz: rms %.4g, noise %.3g /sqrt(Hz)\n', f(k), ...
%             sqrt (info.P(k)), sqrt (median (Pxx(f > 200))));
%     asd = kovrel_lpsd (x + 0.01 * t, fs, 'scaling', 'asd', 'order', 1);
%     kovrel_lpsd (x, fs, 'olap', 'rov');     % plot, with error band
%
%   See also kovrel_cpsd, kovrel_mscohere, kovrel_tfestimate,
%   kovrel_lpsd_plan, kovrel_specwin, kovrel_file.

  if nargin < 2
    error ('kovrel:lpsd:usage', ...
           'kovrel_lpsd: usage: [Pxx, f, info] = kovrel_lpsd (x, fs, name, value, ...)');
  end
  if lpsd_is_source (x)
    % A record on disk (kovrel_file): its channels, as columns in memory.
    [N, C] = lpsd_source_size ('kovrel_lpsd', x, 'x');
  else
    if ~isnumeric (x) || ~isreal (x)
      error ('kovrel:lpsd:data', 'kovrel_lpsd: the data x must be real numbers');
    end
    if isempty (x) || ndims (x) > 2
      error ('kovrel:lpsd:data', ...
             'kovrel_lpsd: the data x must be a vector or a matrix of columns');
    end
    % A vector is one channel whichever way it lies; a matrix holds a
    % channel per column, as pwelch takes it.
    if isvector (x)
      x = x(:);
    elseif issparse (x)
      % Made full, a sparse matrix can be far larger than the memory.
      error ('kovrel:lpsd:data', ...
             'kovrel_lpsd: the data x must be a full matrix of columns (sparse only as a vector)');
    end
    % A double matrix is passed on as it is: no copy of a long record.
    if rows (x) > 2147483647
      error ('kovrel:lpsd:data', ...
             'kovrel_lpsd: the data x have more than 2147483647 samples (kovrel_file streams longer records)');
    end
    if ~isa (x, 'double') || issparse (x)
      x = full (double (x));
    end
    [N, C] = size (x);
  end
  % Spectra over time: a struct of (stretches x frequencies) arrays.
  names = varargin(1:2:end);
  if any (cellfun (@(n) ischar (n) && strcmpi (n, 'stretch'), names))
    S = lpsd_stretches ('kovrel_lpsd', x, fs, varargin);
    if nargout == 0
      lpsd_stretch_plot (S);
    else
      Pxx = S;
      f = S.f;
      info = S;
    end
    return;
  end
  [R, plan, opts] = lpsd_estimate ('kovrel_lpsd', x, fs, varargin, 'auto');
  fs = plan.fs;
  f = plan.f;
  Pd = R.Pxx;
  P = R.P;
  asd = R.ASD;
  sd = R.sd_est;
  switch opts.scaling
    case 'spectrum'
      out = P;
    case 'asd'
      out = asd;
    otherwise
      out = Pd;
  end

  if nargout >= 3
    info = struct ('r', plan.r, 'L', plan.n, 'navg', R.K, 'K', R.K, ...
                   'hop', R.hop, 'Keff', R.Keff, 'sd', sd, 'sd_rel', R.sd, ...
                   'enbw', R.enbw, 'P', P, 'Pxx', Pd, 'ASD', asd, ...
                   'm', plan.m, 'rpp', plan.rpp, 'window', plan.window, ...
                   'olap', plan.olap, 'order', opts.order, ...
                   'average', opts.average, 'gaps', opts.gaps, 'nonfinite', R.nonfinite, ...
                   'fmin', plan.fmin, 'fmax', plan.fmax, 'Jdes', plan.Jdes, ...
                   'Kdes', plan.Kdes, 'Kmin', plan.Kmin, 'N', N, ...
                   'fs', fs, 'scaling', opts.scaling, 'unit', opts.unit, ...
                   'scale', opts.scale);
    info.conf = opts.conf;
    info.lo = R.lo;
    info.hi = R.hi;
  end
  if nargout == 0
    lpsd_plot (f, out, opts.scaling, plan.window.name, N, sd, C, opts.unit, R.lo, R.hi, opts.conf);
  else
    Pxx = out;
  end
end
