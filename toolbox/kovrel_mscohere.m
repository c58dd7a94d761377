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
%   Options: those of kovrel_lpsd, with the same defaults and reasons.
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
%   X and Y may also be records on disk (kovrel_file), both of them, or X
%   alone with an empty Y: their channels take the place of columns, the
%   records are read once, chunk by chunk, and the results are those of
%   the same samples in memory, bit for bit.
%
%   See also kovrel_cpsd, kovrel_tfestimate, kovrel_lpsd, kovrel_file.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_mscohere: usage: [Cxy, f, info] = kovrel_mscohere (x, y, fs, name, value, ...)');
  end
  [R, plan, opts, ia, ib] = lpsd_cross ('kovrel_mscohere', x, y, fs, varargin);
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
