function [Pxy, f, info] = kovrel_cpsd (x, y, fs, varargin)
% KOVREL_CPSD  Cross power spectral density on log-spaced frequencies (LPSD).
%   [PXY, F] = kovrel_cpsd (X, Y, FS) estimates the one-sided cross power
%   spectral density of the real vectors X and Y, sampled at FS, on the
%   log-spaced frequencies F that kovrel_lpsd plans for them: each
%   frequency with its own segment length.  As in MATLAB's cpsd, PXY
%   averages X conj(Y) over the segments, X and Y being the segments'
%   windowed transforms: PXY = 2 <X conj(Y)> / (FS sum(w.^2)), complex, in
%   units of X times Y per unit of FS.  kovrel_cpsd (X, X, FS) is
%   kovrel_lpsd (X, FS).
%
%   Matrices of channels, from one pass of segment transforms:
%     kovrel_cpsd (X, [], FS), X an N x C matrix: PXY is nf x C x C and
%       PXY(:, a, b) the cross spectrum of X(:, a) and X(:, b); the diagonal
%       holds the auto spectra (real), and PXY(:, b, a) = conj (PXY(:, a, b)).
%     kovrel_cpsd (X, Y, FS), X N x Cx and Y N x Cy: PXY is nf x Cx x Cy and
%       PXY(:, a, b) the cross spectrum of X(:, a) and Y(:, b).
%   Memory: X and Y are joined into one matrix of channels, a copy of the
%   data; a long record held as one N x C matrix, called as (X, [], FS),
%   is read in place, with little memory needed beyond it.
%
%   [PXY, F, INFO] = kovrel_cpsd (...) also returns the plan's columns as
%   kovrel_lpsd does (r, L, navg, K, hop, Keff, enbw, m, rpp), the scalars
%   (window, olap, order, average, gaps, nonfinite, fmin, fmax, Jdes, Kdes, Kmin,
%   N, fs, scaling) and, in the layout of PXY:
%     INFO.P      cross power spectrum (units of X times Y)
%     INFO.Pxx    cross power spectral density
%     INFO.coh    magnitude-squared coherence of the same pairs
%     INFO.sd     standard deviation of |PXY|, in its units:
%                 sqrt ((Sxx Syy + |PXY|^2) / (2 Keff)) for 'mean' (to first
%                 order; the often quoted sqrt (Sxx Syy / Keff) overstates
%                 it at low coherence), times the median's factor (about
%                 1/ln 2) for 'median'
%   and INFO.Sx (nf x Cx) and INFO.Sy (nf x Cy), the auto spectra of the
%   columns of X and Y in the same scaling.
%
%   kovrel_cpsd (...) without output arguments plots |PXY| log-log with a
%   band of one standard deviation.
%
%   Options: those of kovrel_lpsd, with the same defaults and reasons
%   ('window', 'psll', 'Jdes', 'Kdes', 'Kmin', 'fmin', 'fmax', 'olap',
%   'order', 'average', 'scaling', 'gaps', 'scale', 'unit', 'response', 'verbose');
%   a 'response' array holds one per channel of X then Y, and the cross
%   spectrum is calibrated by g_x conj(g_y), g = scale / R; 'scaling' is 'density' or
%   'spectrum' ('asd' has no meaning for a cross spectrum).  With
%   'average', 'median' the real and imaginary parts are medians of their
%   own, each divided by the bias of the median of chi-squared powers; that
%   division is exact for auto spectra only, and a cross spectrum of low
%   coherence reads low (by 15 % at a coherence of 0.2).
%
%   Example:
%     fs = 100;  N = 2^16;  randn ('state', 1);
%     common = randn (N, 1);
%     x = common + 0.1 * randn (N, 1);
%     y = [0; 0; 0.5 * common(1:end-2)] + 0.1 * randn (N, 1);  % 2 samples later
%     [Pxy, f, info] = kovrel_cpsd (x, y, fs, 'Jdes', 200, 'olap', 'rov');
%     delay = angle (Pxy(f < 20)) ./ (2 * pi * f(f < 20));   % X conj(Y): +w D
%     fprintf ('y lags x by %.4f s (2 samples: %.4f s)\n', median (delay), 2 / fs);
%     kovrel_cpsd (x, y, fs, 'Jdes', 200);     % plot
%
%   X and Y may also be records on disk (kovrel_file), both of them, or X
%   alone with an empty Y: their channels take the place of columns, the
%   records are read once, chunk by chunk, and the results are those of
%   the same samples in memory, bit for bit.
%
%   Spectra over time: S = kovrel_cpsd (X, Y, FS, 'stretch', T, ...) estimates
%   each stretch of T seconds ('step' apart, default T) alone on one plan
%   made for T seconds, as kovrel_lpsd does: S.estimate is stretches x
%   frequencies x channels of X x channels of Y, with S.sd, S.t, S.K,
%   S.Keff, S.percentiles (of the magnitude) and, with 'level', S.above.
%   Without outputs it draws the first pair's spectrogram and bands.
%
%   See also kovrel_lpsd, kovrel_mscohere, kovrel_tfestimate, kovrel_lpsd_plan, kovrel_file.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_cpsd: usage: [Pxy, f, info] = kovrel_cpsd (x, y, fs, name, value, ...)');
  end
  % Refused before the long part of the call, not after it.
  opts = lpsd_parse_options (varargin, 'kovrel_cpsd');
  if strcmp (opts.scaling, 'asd')
    error ('kovrel:lpsd:scaling', ...
           ['kovrel_cpsd: ''scaling'' ''asd'' applies to auto spectra ' ...
            '(kovrel_lpsd); choose ''density'' or ''spectrum''']);
  end
  [R, plan, opts, ia, ib] = lpsd_cross ('kovrel_cpsd', x, y, fs, varargin, 'cpsd');
  if isfield (R, 'kind')
    % Spectra over time ('stretch'): the struct of kovrel_lpsd's, the
    % estimate (stretches x frequencies x channels of x x channels of y).
    if nargout == 0
      lpsd_stretch_plot (R);
    else
      Pxy = R;
      f = R.f;
      info = R;
    end
    return;
  end
  if strcmp (opts.scaling, 'spectrum')
    S = R.P;
  else
    S = R.Pxx;
  end
  Pab = S(:, ia, ib);
  Sx = auto_of (S, ia);
  Sy = auto_of (S, ib);
  % The scatter of |Pxy| along its own direction: (Sxx Syy + |Sxy|^2) / 2
  % per average (the often quoted Sxx Syy, from 1 / (|gamma| sqrt (K)),
  % overstates it by up to sqrt (2) at low coherence).
  sd = R.sd_est(:, ia, ib);
  f = plan.f;

  if nargout >= 3
    info = lpsd_cross_info (plan, R, opts);
    info.P = R.P(:, ia, ib);
    info.Pxx = R.Pxx(:, ia, ib);
    info.coh = R.coh(:, ia, ib);
    info.sd = sd;
    info.Sx = Sx;
    info.Sy = Sy;
  end
  if nargout == 0
    lpsd_cross_plot ('cpsd', plan, Pab, sd, [], opts, ia, ib);
  else
    Pxy = Pab;
  end
end

function A = auto_of (S, idx)
  A = zeros (size (S, 1), numel (idx));
  for k = 1:numel (idx)
    A(:, k) = real (S(:, idx(k), idx(k)));
  end
end
