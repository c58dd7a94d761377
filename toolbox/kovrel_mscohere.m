function [Cxy, f, info] = kovrel_mscohere (x, y, fs, varargin)
% KOVREL_MSCOHERE  Magnitude-squared coherence on log-spaced frequencies (LPSD).
%   [CXY, F] = kovrel_mscohere (X, Y, FS) estimates the magnitude-squared
%   coherence of the real vectors X and Y, sampled at FS, on the log-spaced
%   frequencies F that kovrel_lpsd plans for them:
%   CXY = |Sxy|^2 / (Sxx Syy), from the averaged cross and auto powers of
%   the same segments, between 0 and 1.  A linear relation without noise
%   gives 1; noise at signal-to-noise ratio s (power, in y) gives s/(1+s).
%   The estimate is biased upwards by about 1/Keff where the true coherence
%   is small: few averages cannot show incoherence.
%
%   Matrices of channels, from one pass of segment transforms:
%     kovrel_mscohere (X, [], FS), X N x C: CXY is nf x C x C, CXY(:, a, b)
%       the coherence of X(:, a) and X(:, b) (1 on the diagonal).
%     kovrel_mscohere (X, Y, FS), X N x Cx, Y N x Cy: CXY is nf x Cx x Cy,
%       CXY(:, a, b) the coherence of X(:, a) and Y(:, b).
%   Memory: X and Y are joined into one matrix of channels, a copy of the
%   data; a long record held as one N x C matrix, called as (X, [], FS),
%   is read in place, with little memory needed beyond it.
%
%   [CXY, F, INFO] = kovrel_mscohere (...) also returns the plan's columns
%   and settings as kovrel_cpsd does, and, in the layout of CXY:
%     INFO.sd     standard deviation of CXY,
%                 sqrt (2) (1 - CXY) sqrt (CXY) / sqrt (Keff)
%     INFO.Pxx    cross power spectral density of the same pairs
%
%   kovrel_mscohere (...) without output arguments plots the coherence over
%   a logarithmic frequency axis with a band of one standard deviation.
%
%   With 'average', 'median' the coherence reads low (0.45 for 0.5) and
%   scatters 1.6 to 1.9 times as much as INFO.sd says (a first-order
%   figure, with the median's own scatter of the auto powers); the median
%   suits records of high coherence hit by glitches.
%
%   Options: those of kovrel_lpsd, with the same defaults and reasons; a
%   calibration ('scale', 'response') leaves the coherence as it is.
%   With overlap ('olap', 'rov') the estimate averages more segments where
%   the record is long, which lowers both its scatter and its bias.
%
%   Example:
%     fs = 1000;  N = 2^17;  randn ('state', 2);
%     x = randn (N, 1);
%     y = filter (1, [1 -0.9], x) + 3 * randn (N, 1);
%     [Cxy, f] = kovrel_mscohere (x, y, fs, 'Jdes', 300, 'olap', 'rov');
%     H2 = 1 ./ abs (1 - 0.9 * exp (-2i * pi * f / fs)).^2;
%     fprintf ('largest deviation from |H|^2/(|H|^2 + 9): %.3f\n', ...
%              max (abs (Cxy - H2 ./ (H2 + 9))));
%     kovrel_mscohere (x, y, fs, 'Jdes', 300);     % plot
%
%   Many inputs: kovrel_mscohere (X, Y, FS, 'mimo', ...) with the inputs as
%   the columns of X (N x q) and the outputs as those of Y (N x p) gives, as
%   MATLAB's 'mimo' form, the multiple coherence of each output with all
%   inputs together, CXY nf x p (Syx Sxx^-1 Sxy / Syy; one input is the
%   ordinary coherence bit for bit).  INFO.sd is its sd, INFO.bias its
%   first-order bias (1 - C) (q - C) / Keff (it reads high by about this;
%   q / Keff where the inputs explain nothing), INFO.pcoh (nf x q x p) the
%   partial coherences, with INFO.pcoh_sd, INFO.cond and INFO.flags.
%
%   X and Y may also be records on disk (kovrel_file), both of them, or X
%   alone with an empty Y: their channels take the place of columns, the
%   records are read once, chunk by chunk, and the results are those of
%   the same samples in memory, bit for bit.
%
%   Spectra over time: S = kovrel_mscohere (X, Y, FS, 'stretch', T, ...) estimates
%   each stretch of T seconds ('step' apart, default T) alone on one plan
%   made for T seconds, as kovrel_lpsd does: S.estimate is stretches x
%   frequencies x channels of X x channels of Y, with S.sd, S.t, S.K,
%   S.Keff, S.percentiles (of the magnitude) and, with 'level', S.above.
%   Without outputs it draws the first pair's spectrogram and bands.
%
%   See also kovrel_cpsd, kovrel_tfestimate, kovrel_lpsd, kovrel_file.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_mscohere: usage: [Cxy, f, info] = kovrel_mscohere (x, y, fs, name, value, ...)');
  end
  [mimo, varargin] = lpsd_mimo_flag (varargin);
  if mimo
    % MATLAB's layout: the multiple coherence of each output, a column each.
    [M, plan, opts, R, ia, ib] = lpsd_mimo ('kovrel_mscohere', x, y, fs, varargin);
    C = [M.coh];
    sd = [M.coh_sd];
    f = plan.f;
    if nargout >= 3
      info = lpsd_cross_info (plan, R, opts);
      info.sd = sd;
      info.bias = [M.coh_bias];
      info.pcoh = cat (3, M.pcoh);
      info.pcoh_sd = cat (3, M.pcoh_sd);
      info.cond = [M.cond];
      info.flags = [M.flags];
    end
    if nargout == 0
      nf = numel (f);
      lpsd_cross_plot ('coherence', plan, reshape (C, nf, 1, []), reshape (sd, nf, 1, []), ...
                       [], opts, 1, 1 + (1:numel (ib)));
    else
      Cxy = C;
    end
    return;
  end
  [R, plan, opts, ia, ib] = lpsd_cross ('kovrel_mscohere', x, y, fs, varargin, 'coherence');
  if isfield (R, 'kind')
    % Spectra over time ('stretch'): the struct of kovrel_lpsd's, the
    % estimate (stretches x frequencies x channels of x x channels of y).
    if nargout == 0
      lpsd_stretch_plot (R);
    else
      Cxy = R;
      f = R.f;
      info = R;
    end
    return;
  end
  C = R.coh(:, ia, ib);
  sd = R.coh_sd(:, ia, ib);
  f = plan.f;
  if nargout >= 3
    info = lpsd_cross_info (plan, R, opts);
    info.sd = sd;
    info.Pxx = R.Pxx(:, ia, ib);
    info.lo = R.coh_lo(:, ia, ib);
    info.hi = R.coh_hi(:, ia, ib);
  end
  if nargout == 0
    lpsd_cross_plot ('coherence', plan, C, sd, [], opts, ia, ib, ...
                     struct ('lo', R.coh_lo(:, ia, ib), 'hi', R.coh_hi(:, ia, ib)));
  else
    Cxy = C;
  end
end
