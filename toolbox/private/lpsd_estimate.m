function [R, plan, opts] = lpsd_estimate (fname, X, fs, args, pairs)
% LPSD_ESTIMATE  Options, plan and one pass of the cross-spectral module.
%   [R, PLAN, OPTS] = LPSD_ESTIMATE (FNAME, X, FS, ARGS, PAIRS) reads the
%   name-value options ARGS (lpsd_parse_options), plans the frequencies for
%   the rows of X (N x C, double) at the sampling rate FS, and runs
%   kovrel_cpsd_core over every column of X at once: PAIRS 'auto' for the
%   auto spectra only, 'all' for every cross spectrum, the coherences and
%   the transfer functions.  Messages name FNAME.  The module runs the
%   plan's own segment geometry (n, hop, navg), which it holds to the rule
%   of L and olap: a plan edited after it was made is refused, not run.
%
%   The module forms the published spectra at FS in the scaling of OPTS
%   (R.P, R.Pxx, R.enbw, R.sd_est and R.ASD or R.H_sd_mag) and their
%   confidence limits at OPTS.conf (R.lo, R.hi and for every pair R.coh_lo,
%   R.coh_hi, R.H_mag_lo, R.H_mag_hi, R.H_phase_lo, R.H_phase_hi), in the
%   arithmetic kovrel_lpsd has always used: its results at the default
%   options stay bit for bit the same.

  opts = lpsd_parse_options (args, fname);
  % X may also be records on disk (kovrel_file), streamed through
  % kovrel_stream_core with the same arguments and the same results.
  stream = lpsd_is_source (X);
  if stream
    [N, C, ~, rate] = lpsd_source_size (fname, X, 'the data');
    % A sound file's own rate: taken for FS [], held to a given one.
    if ~isempty (rate)
      if isnumeric (fs) && isempty (fs)
        fs = rate;
      elseif ~(isnumeric (fs) && isscalar (fs) && fs == rate)
        error ('kovrel:lpsd:fs', ...
               '%s: the sound file is sampled at %.17g Hz, not at the FS given: give [] for its rate', ...
               fname, rate);
      end
    end
  else
    [N, C] = size (X);
  end
  try
    if isempty (opts.plan)
      plan = lpsd_make_plan (N, fs, opts);
    else
      plan = lpsd_reuse_plan (opts.plan, N, fs);
    end
  catch err
    rethrow_as (err, fname);
  end
  fs = plan.fs;

  % Coherence and transfer functions take no scaling; their matrix's
  % density stands in for an amplitude density it does not have.
  scaling = opts.scaling;
  if strcmp (pairs, 'all') && strcmp (scaling, 'asd')
    scaling = 'density';
  end
  copts = struct ('olap', plan.olap, 'order', opts.order, ...
                  'average', opts.average, 'pairs', pairs, ...
                  'progress', fname, 'verbose', opts.verbose, 'scaling', scaling, ...
                  'conf', opts.conf, 'n', plan.n, 'hop', plan.hop, 'navg', plan.navg, ...
                  'gaps', opts.gaps, 'Kmin', plan.Kmin);
  % The calibration, applied by the module after it forms the spectra.
  if opts.scale ~= 1 || ~isempty (opts.response)
    copts.scale = opts.scale;
  end
  if ~isempty (opts.response)
    copts.response = opts.response;
    copts.f = plan.f;
  end
  if opts.verbose
    % The line kovrel_lpsd's verbose runs have always begun with.
    fprintf ('*** nx = %d, nf = %d\n', N, numel (plan.f));
  end
  % The module's own warning would name the module; the one below names
  % the function the user called.
  state = warning ('off', 'kovrel:lpsd:nonfinite');
  restore = onCleanup (@() warning (state));
  if stream
    R = kovrel_stream_core (X, fs, plan.m, plan.L, plan.window, copts);
  else
    R = kovrel_cpsd_core (X, fs, plan.m, plan.L, plan.window, copts);
  end
  clear restore;

  if R.nonfinite > 0 && strcmp (opts.gaps, 'propagate')
    warning ('kovrel:lpsd:nonfinite', ...
             ['%s: %d of the %d data samples are NaN or Inf; every segment ' ...
              'that holds one turns its estimates into NaN (''gaps'', ''skip'' ' ...
              'leaves such segments out)'], ...
             fname, R.nonfinite, N * C);
  end
end

% The planner speaks for kovrel_lpsd; let its messages name the function
% the user called.
function rethrow_as (err, fname)
  msg = err.message;
  if strncmp (msg, 'kovrel_lpsd:', 12)
    msg = [fname msg(12:end)];
  end
  e = struct ('message', msg, 'identifier', err.identifier);
  if isempty (e.identifier)
    e.identifier = 'kovrel:lpsd:plan';
  end
  error (e);
end
