function S = lpsd_stretches (fname, X, fs, args, kind, ia, ib)
% LPSD_STRETCHES  Spectra over time: the LPSD estimate of every stretch.
%   S = LPSD_STRETCHES (FNAME, X, FS, ARGS) cuts the record X (a column in
%   memory; for KIND 'cpsd', 'coherence' or 'tfestimate' the N x C matrix
%   of lpsd_cross, of which IA relates to IB) into stretches of ARGS' 'stretch' seconds every 'step' seconds
%   (default the stretch), plans the frequencies once for the stretch's
%   number of samples, and runs kovrel_cpsd_core on each stretch alone, so
%   that stretch k's numbers are, bit for bit, those of kovrel_lpsd on
%   that slice of X.  The layout, its refusals and the statistics over the
%   stretches (percentiles, the fraction above 'level') are the engine's,
%   through kovrel_cpsd_core's modes.  Messages name FNAME.

  opts = lpsd_parse_options (args, fname);
  if lpsd_is_source (X)
    error ('kovrel:lpsd:stretch', ...
           ['%s: ''stretch'' takes a record in memory; for a record on disk use ' ...
            'kovrel-lpsd --stretch or kovrel.spectrogram (Python), which read it once'], ...
           fname);
  end
  if nargin < 5
    kind = 'psd';
  end
  cross = ~strcmp (kind, 'psd');
  N = size (X, 1);
  if ~cross
    N = numel (X);
    X = X(:);
  end
  try
    lay = kovrel_cpsd_core ('stretch_layout', opts.stretch, opts.step, fs, N);
  catch err
    rethrow_as (err, fname);
  end
  try
    if isempty (opts.plan)
      plan = lpsd_make_plan (lay.stretch, fs, opts);
    else
      plan = lpsd_reuse_plan (opts.plan, lay.stretch, fs);
    end
  catch err
    % The stretch's length is at fault only when the whole record takes a
    % plan of these options.
    if isempty (opts.plan) && strncmp (err.identifier, 'kovrel:lpsd:', 12) ...
       && ~strcmp (err.identifier, 'kovrel:lpsd:plan') && lay.stretch < N ...
       && whole_takes_plan (N, fs, opts)
      why = regexprep (err.message, '^kovrel_lpsd: ', '');
      try
        kovrel_cpsd_core ('stretch_refusal', opts.stretch, lay.stretch, why);
      catch err2
        rethrow_as (err2, fname);
      end
    end
    rethrow_as (err, fname);
  end
  fs = plan.fs;
  copts = struct ('olap', plan.olap, 'order', opts.order, ...
                  'average', opts.average, 'pairs', ifelse_ (cross, 'all', 'auto'), ...
                  'progress', true, 'verbose', opts.verbose, 'scaling', opts.scaling, ...
                  'n', plan.n, 'hop', plan.hop, 'navg', plan.navg);
  nf = numel (plan.f);
  K = lay.count;
  [P, Pxx, ASD, sd, sd_rel, Kk, Keff, enbw] = deal (zeros (K, nf));
  if cross
    if strcmp (opts.scaling, 'asd')
      opts.scaling = 'density';
      copts.scaling = 'density';
    end
    [P, Pxx, sd] = deal (zeros (K, nf, numel (ia), numel (ib)));
    ASD = [];
  end
  t = zeros (K, 1);
  nonfinite = 0;
  state = warning ('off', 'kovrel:lpsd:nonfinite');
  restore = onCleanup (@() warning (state));
  for k = 1:K
    a = (k - 1) * lay.step;
    R = kovrel_cpsd_core (X(a+1:a+lay.stretch, :), fs, plan.m, plan.L, plan.window, copts);
    t(k) = a / fs;
    if cross
      % The estimate itself (the cross spectrum in its scaling, the
      % coherence or the transfer function) and its sd, in P and sd.
      switch kind
        case 'cpsd'
          P(k, :, :, :) = R.(ifelse_ (strcmp (opts.scaling, 'spectrum'), 'P', 'Pxx'))(:, ia, ib);
          sd(k, :, :, :) = R.sd_est(:, ia, ib);
        case 'coherence'
          P(k, :, :, :) = R.coh(:, ia, ib);
          sd(k, :, :, :) = R.coh_sd(:, ia, ib);
        otherwise
          P(k, :, :, :) = R.H(:, ia, ib);
          sd(k, :, :, :) = R.H_sd_mag(:, ia, ib);
      end
      Pxx(k, :, :, :) = R.Pxx(:, ia, ib);
    else
      P(k, :) = R.P.';
      Pxx(k, :) = R.Pxx.';
      ASD(k, :) = R.ASD.';
      sd(k, :) = R.sd_est.';
    end
    sd_rel(k, :) = R.sd.';
    Kk(k, :) = R.K.';
    Keff(k, :) = R.Keff.';
    enbw(k, :) = R.enbw.';
    nonfinite = nonfinite + R.nonfinite;
  end
  clear restore;
  if nonfinite > 0
    warning ('kovrel:lpsd:nonfinite', ...
             ['%s: %d of the %d data samples are NaN or Inf; every segment ' ...
              'that holds one turns its estimates into NaN'], fname, nonfinite, N);
  end
  if lay.dropped > 0
    warning ('kovrel:lpsd:stretch', ...
             '%s: the last %d samples (%g s) fill no whole stretch of %d samples and are not estimated', ...
             fname, lay.dropped, lay.dropped / fs, lay.stretch);
  end
  if cross
    est = P;
    % The statistics take the magnitude of a complex estimate.
    vals = reshape (abs (est), K, []);
  else
    switch opts.scaling
      case 'spectrum'
        est = P;
      case 'asd'
        est = ASD;
      otherwise
        est = Pxx;
    end
    vals = est;
  end
  q = opts.percentiles;
  if isempty (q)
    q = [5 50 95];
  end
  q = double (q(:)).';
  sz = size (est);
  pct = reshape (kovrel_cpsd_core ('percentiles', vals.', q).', [numel(q), sz(2:end)]);
  above = [];
  if ~isempty (opts.level)
    above = reshape (kovrel_cpsd_core ('above', vals.', opts.level), [sz(2:end), 1]);
    if ~cross
      above = above.';
    end
  end
  S = struct ('f', plan.f, 't', t, 'estimate', est, 'sd', sd, 'sd_rel', sd_rel, ...
              'K', Kk, 'Keff', Keff, 'P', P, 'Pxx', Pxx, 'ASD', ASD, 'enbw', enbw, ...
              'q', q, 'percentiles', pct, 'level', opts.level, 'above', above, ...
              'stretch', lay.stretch, 'step', lay.step, 'count', lay.count, ...
              'dropped', lay.dropped, 'N', N, 'fs', fs, 'scaling', opts.scaling, ...
              'kind', kind, ...
              'window', plan.window, 'plan', plan, 'nonfinite', nonfinite);
end

function v = ifelse_ (c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function ok = whole_takes_plan (N, fs, opts)
  state = warning ('off', 'all');
  restore = onCleanup (@() warning (state));
  try
    lpsd_make_plan (N, fs, opts);
    ok = true;
  catch
    ok = false;
  end
end

function rethrow_as (err, fname)
  msg = regexprep (err.message, '^(kovrel_cpsd_core: )?### ', '');
  if strncmp (msg, 'kovrel_lpsd:', 12)
    msg = [fname msg(12:end)];
  elseif isempty (strfind (msg, [fname ':']))
    msg = sprintf ('%s: %s', fname, msg);
  end
  e = struct ('message', msg, 'identifier', err.identifier);
  if isempty (e.identifier)
    e.identifier = 'kovrel:lpsd:stretch';
  end
  error (e);
end
