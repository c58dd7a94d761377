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
%   Options: those of kovrel_lpsd, with the same defaults and reasons.  A
%   calibration with a 'response' per channel (of X, then Y) scales the
%   transfer function from a to b by g_b / g_a, g = scale / R(f): its unit
%   is that of y over that of x.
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
%   Many inputs: kovrel_tfestimate (X, Y, FS, 'mimo', ...) with the inputs
%   as the columns of X (N x q) and the outputs as those of Y (N x p) gives
%   MATLAB's 'mimo' layout, TXY nf x p x q: TXY(:, k, i) the transfer
%   function from input i to output k with the other inputs accounted for
%   (the least-squares solution of Sxx H = Sxy per frequency; one input is
%   the ordinary estimate bit for bit).  INFO also holds sd_rel, sd_mag and
%   sd_phase in that layout, the multiple coherence coh (nf x p), the
%   partial coherences pcoh (nf x q x p), the condition number cond and
%   flags (nf x p, see kovrel_noise_projection); singular or badly
%   conditioned frequencies draw a warning naming them.
%
%   X and Y may also be records on disk (kovrel_file), both of them, or X
%   alone with an empty Y: their channels take the place of columns, the
%   records are read once, chunk by chunk, and the results are those of
%   the same samples in memory, bit for bit.
%
%   Spectra over time: S = kovrel_tfestimate (X, Y, FS, 'stretch', T, ...) estimates
%   each stretch of T seconds ('step' apart, default T) alone on one plan
%   made for T seconds, as kovrel_lpsd does: S.estimate is stretches x
%   frequencies x channels of X x channels of Y, with S.sd, S.t, S.K,
%   S.Keff, S.percentiles (of the magnitude) and, with 'level', S.above.
%   Without outputs it draws the first pair's spectrogram and bands.
%
%   See also kovrel_cpsd, kovrel_mscohere, kovrel_noise_projection, kovrel_lpsd,
%   kovrel_file.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_tfestimate: usage: [Txy, f, info] = kovrel_tfestimate (x, y, fs, name, value, ...)');
  end
  [mimo, varargin] = lpsd_mimo_flag (varargin);
  if mimo
    % MATLAB's layout: T(:, k, i) from input i (column of X) to output k.
    [M, plan, opts, R, ia, ib] = lpsd_mimo ('kovrel_tfestimate', x, y, fs, varargin);
    nf = numel (plan.f);
    T = complex (zeros (nf, numel (ib), numel (ia)));
    [rel, mag] = deal (zeros (size (T)));
    for k = 1:numel (ib)
      T(:, k, :) = reshape (M(k).H, nf, 1, []);
      rel(:, k, :) = reshape (M(k).H_sd_rel, nf, 1, []);
      mag(:, k, :) = reshape (M(k).H_sd_mag, nf, 1, []);
    end
    f = plan.f;
    if nargout >= 3
      info = lpsd_cross_info (plan, R, opts);
      info.sd_rel = rel;
      info.sd_mag = mag;
      info.sd_phase = rel;
      info.coh = [M.coh];
      info.pcoh = permute (cat (3, M.pcoh), [1 3 2]);
      info.cond = [M.cond];
      info.flags = [M.flags];
    end
    if nargout == 0
      lpsd_cross_plot ('transfer', plan, permute (T, [1 3 2]), permute (mag, [1 3 2]), ...
                       permute (rel, [1 3 2]), opts, 1:numel (ia), numel (ia) + (1:numel (ib)));
    else
      Txy = T;
    end
    return;
  end
  [R, plan, opts, ia, ib] = lpsd_cross ('kovrel_tfestimate', x, y, fs, varargin, 'tfestimate');
  if isfield (R, 'kind')
    % Spectra over time ('stretch'): the struct of kovrel_lpsd's, the
    % estimate (stretches x frequencies x channels of x x channels of y).
    if nargout == 0
      lpsd_stretch_plot (R);
    else
      Txy = R;
      f = R.f;
      info = R;
    end
    return;
  end
  T = R.H(:, ia, ib);
  rel = R.H_sd(:, ia, ib);
  f = plan.f;
  if nargout >= 3
    info = lpsd_cross_info (plan, R, opts);
    info.sd_rel = rel;
    info.sd_mag = R.H_sd_mag(:, ia, ib);
    info.sd_phase = rel;
    info.coh = R.coh(:, ia, ib);
    info.coh_sd = R.coh_sd(:, ia, ib);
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
