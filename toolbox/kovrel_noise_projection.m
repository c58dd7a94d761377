function [P, f, info] = kovrel_noise_projection (X, y, fs, varargin)
% KOVREL_NOISE_PROJECTION  Noise budget of an output over several inputs (LPSD).
%   [P, F] = kovrel_noise_projection (X, Y, FS) projects the spectrum of the
%   output Y (a vector) onto the inputs, the columns of X (N x q, witness
%   channels sampled with Y at FS), on the log-spaced frequencies F that
%   kovrel_lpsd plans for them: P(:, i) = |H_i|^2 Sxx_ii, the contribution
%   of input i through the multiple-input transfer function H_i (the other
%   inputs accounted for), in the units of the spectrum ('scaling':
%   'density', the default, 'spectrum' or 'asd').  With coherent inputs the
%   contributions do not add up: their sum less the cross terms is
%   INFO.coherent.
%
%   [P, F, INFO] = kovrel_noise_projection (...) also returns the plan's
%   columns and settings as kovrel_cpsd does, and
%     INFO.sd          sd of P (nf x q)
%     INFO.Syy, INFO.Syy_sd    the output's spectrum and its sd
%     INFO.coherent, INFO.coherent_sd   what the inputs explain together,
%                      C Syy, C the multiple coherence
%     INFO.residual, INFO.residual_sd   what no input explains, (1 - C) Syy
%     INFO.H, INFO.H_sd_mag, INFO.H_sd_rel   the transfer functions (nf x q)
%     INFO.coh, INFO.coh_sd, INFO.coh_bias   the multiple coherence, its sd
%                      and bias (1 - C) (q - C) / Keff
%     INFO.pcoh, INFO.pcoh_sd   partial coherences (nf x q)
%     INFO.cond        condition number (1-norm) of the inputs' coherence
%                      matrix (Inf where singular)
%     INFO.flags       per frequency the sum of 1 (cond above 1e8), 2
%                      (singular: fully coherent inputs or one without
%                      power; H, P and pcoh NaN), 4 (fewer than q + 1
%                      effective averages: no error figures), 8 (NaN or
%                      Inf, or an output without power) and 16 (a multiple
%                      coherence above 1: with the median the matrix need
%                      not be positive definite); each draws a warning
%                      naming the frequencies.
%   The error figures are first-order results with the degrees of freedom
%   q inputs cost, n = Keff - (q - 1): sd (C) = sqrt (2) (1 - C) sqrt (C) /
%   sqrt (n), the same for each partial coherence; sd (|H_i|) / |H_i| =
%   sqrt (1 - pcoh_i) / sqrt (2 n pcoh_i); sd (residual) / residual =
%   1 / sqrt (Keff - q).  They hold where the coherences are well above their
%   bias, and fail, like every first-order figure, near 0.
%
%   kovrel_noise_projection (...) without output arguments draws the noise
%   budget: the output's spectrum, each input's contribution and the
%   residual on one log-log plot, each with a band of one sd.
%
%   Options: those of kovrel_lpsd, with the same defaults.  X and Y may be
%   records on disk (kovrel_file), read once, with the results of the same
%   samples in memory bit for bit.
%
%   Example:
%     fs = 1000;  N = 2^18;  randn ('state', 1);
%     s = randn (N, 2);  X = [s(:, 1), 0.6 * s(:, 1) + s(:, 2)];
%     y = filter ([1 0.5], 1, X(:, 1)) + filter ([0.3 0.4 0.2], 1, X(:, 2)) + 0.5 * randn (N, 1);
%     kovrel_noise_projection (X, y, fs, 'scaling', 'asd', 'olap', 'rov');
%
%   See also kovrel_tfestimate, kovrel_mscohere, kovrel_cpsd, kovrel_lpsd.

  if nargin < 3
    error ('kovrel:lpsd:usage', ...
           'kovrel_noise_projection: usage: [P, f, info] = kovrel_noise_projection (X, y, fs, name, value, ...)');
  end
  if ~lpsd_is_source (y) && ~(isnumeric (y) && isvector (y))
    error ('kovrel:lpsd:data', 'kovrel_noise_projection: the output y must be one channel (a vector)');
  end
  [M, plan, opts, R] = lpsd_mimo ('kovrel_noise_projection', X, y, fs, varargin);
  f = plan.f;
  if nargout >= 3
    info = lpsd_cross_info (plan, R, opts);
    info.sd = M.contrib_sd;
    for name = {'Syy', 'Syy_sd', 'coherent', 'coherent_sd', 'residual', 'residual_sd', ...
                'H', 'H_sd_mag', 'H_sd_rel', 'coh', 'coh_sd', 'coh_bias', 'pcoh', 'pcoh_sd', ...
                'cond', 'flags'}
      info.(name{1}) = M.(name{1});
    end
  end
  if nargout == 0
    lpsd_budget_plot (plan, M, opts, size (X, 2) + 1);
  else
    P = M.contrib;
  end
end
