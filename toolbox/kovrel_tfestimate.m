function [Txy, f, info] = kovrel_tfestimate (x, y, fs, varargin)
% KOVREL_TFESTIMATE  Transfer function on log-spaced frequencies (LPSD).
%   [TXY, F] = kovrel_tfestimate (X, Y, FS) estimates the transfer function
%   from the input X to the output Y (real vectors sampled at FS) on the
%   log-spaced frequencies F that kovrel_lpsd plans for them, as MATLAB's
%   tfestimate does: TXY = Syx / Sxx, Syx averaging Y conj(X) over the
%   segments.  So y = filter (b, a, x) gives TXY = freqz (b, a, F, FS), and
%   noise in Y that is independent of X averages out of TXY (noise in X
%   biases |TXY| low).
%
%   Matrices of channels, from one pass of segment transforms:
%     kovrel_tfestimate (X, [], FS), X N x C: TXY is nf x C x C, TXY(:, a, b)
%       the transfer function from X(:, a) to X(:, b).
%     kovrel_tfestimate (X, Y, FS), X N x Cx, Y N x Cy: TXY is nf x Cx x Cy,
%       TXY(:, a, b) the transfer function from X(:, a) to Y(:, b), each
%       estimated on its own (single-input: inputs correlated with each
%       other share their effects).
%   Memory: X and Y are joined into one matrix of channels, a copy of the
%   data; a long record held as one N x C matrix, called as (X, [], FS),
%   is read in place, with little memory needed beyond it.
%
%   [TXY, F, INFO] = kovrel_tfestimate (...) also returns the plan's
%   columns and settings as kovrel_cpsd does, and, in the layout of TXY:
%     INFO.sd_rel    relative standard deviation of |TXY|,
%                    sqrt ((1 - gamma2) / (2 gamma2 (Keff - 2))), the
%                    small-sample figure of the F (2, 2 Keff - 2) law the
%                    error follows (infinite at Keff 2 or less; the
%                    first-order sqrt ((1 - gamma2) / (2 gamma2 Keff))
%                    understates it by sqrt (Keff / (Keff - 2)))
%     INFO.sd_mag    standard deviation of |TXY|, |TXY| INFO.sd_rel
%     INFO.sd_phase  standard deviation of the phase in radians, the same
%                    number as INFO.sd_rel
%     INFO.coh       the coherence gamma2 of the same pairs
%     INFO.mag_lo, INFO.mag_hi  confidence limits of |TXY| at the level
%                    INFO.conf (option 'conf', default 0.95): the true H
%                    lies, at that level, within the circle of radius
%                    |TXY| sqrt ((2 / (2 Keff - 2)) F (1 - gamma2) / gamma2)
%                    around TXY, F the conf quantile of the F law with 2
%                    and 2 Keff - 2 degrees of freedom
%     INFO.phase_lo, INFO.phase_hi  the phase's limits in radians from the
%                    same circle, angle (TXY) -+ asin (radius / |TXY|)
%                    (-+ pi where the circle holds 0)
%
%   kovrel_tfestimate (...) without output arguments draws a Bode plot:
%   magnitude (log-log) and phase in degrees, each with a band of one
%   standard deviation.
%
%   The error figures are the random errors of the averages.  Where H
%   changes within a frequency's resolution (a sharp resonance), the
%   estimate is H smoothed over the window's main lobe, an error they do not
%   cover: a window with a narrower main lobe than the default flat-top
%   ('Hanning', or 'Kaiser' with a lower 'psll') reduces it.  With
%   'average', 'median' the figures take the number of mean averages that
%   scatter as much as the median's auto powers; its |H| still scatters
%   1.1 to 1.3 times the stated figure at a coherence of 0.5, and it reads
%   low where the coherence is low (4 % at 0.74, 15 % at 0.2), since the
%   parts of a cross power are not chi-squared powers; keep the median for
%   glitches in records of high coherence.
%
%   Options: those of kovrel_lpsd, with the same defaults and reasons.
%   Detrending ('order') matters here as for spectra: an offset or drift in
%   X that leaks into the lowest frequencies lowers the coherence there.
%
%   Example:
%     fs = 1000;  N = 2^17;  randn ('state', 3);
%     b = [0.1 0.05];  a = [1 -0.9];                % a low-pass, 17 Hz corner
%     x = randn (N, 1);
%     y = filter (b, a, x) + 0.05 * randn (N, 1);
%     [Txy, f, info] = kovrel_tfestimate (x, y, fs, 'Jdes', 200, 'olap', 'rov');
%     H = freqz (b, a, f, fs);
%     z = (abs (Txy) - abs (H)) ./ info.sd_mag;
%     fprintf ('|H| within 2 standard deviations at %.1f %% of the frequencies\n', ...
%              100 * mean (abs (z) < 2));
%     kovrel_tfestimate (x, y, fs, 'Jdes', 200, 'olap', 'rov');   % Bode plot
%
%   X and Y may also be records on disk (kovrel_file), both of them, or X
%   alone with an empty Y: their channels take the place of columns, the
%   records are read once, chunk by chunk, and the results are those of
%   the same samples in memory, bit for bit.
%
%   See also kovrel_cpsd, kovrel_mscohere, kovrel_lpsd, kovrel_file.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_tfestimate: usage: [Txy, f, info] = kovrel_tfestimate (x, y, fs, name, value, ...)');
  end
  [R, plan, opts, ia, ib] = lpsd_cross ('kovrel_tfestimate', x, y, fs, varargin);
  T = R.H(:, ia, ib);
  rel = R.H_sd(:, ia, ib);
  f = plan.f;
  if nargout >= 3
    info = lpsd_cross_info (plan, R, opts);
    info.sd_rel = rel;
    info.sd_mag = R.H_sd_mag(:, ia, ib);
    info.sd_phase = rel;
    info.coh = R.coh(:, ia, ib);
    info.mag_lo = R.H_mag_lo(:, ia, ib);
    info.mag_hi = R.H_mag_hi(:, ia, ib);
    info.phase_lo = R.H_phase_lo(:, ia, ib);
    info.phase_hi = R.H_phase_hi(:, ia, ib);
  end
  if nargout == 0
    lpsd_cross_plot ('transfer', plan, T, R.H_sd_mag(:, ia, ib), rel, opts, ia, ib, ...
                     struct ('lo', R.H_mag_lo(:, ia, ib), 'hi', R.H_mag_hi(:, ia, ib), ...
                             'phase_lo', R.H_phase_lo(:, ia, ib), ...
                             'phase_hi', R.H_phase_hi(:, ia, ib)));
  else
    Txy = T;
  end
end
