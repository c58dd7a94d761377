function plan = lpsd_make_plan (N, fs, opts)
% LPSD_MAKE_PLAN  Window, frequency range and plan, checked.
%   PLAN = LPSD_MAKE_PLAN (N, FS, OPTS) plans the spectrum of N samples at
%   the sampling rate FS with the options OPTS of lpsd_parse_options.  The
%   plan is made by kovrel_plan_core (the one implementation every front
%   end shares); its errors and warnings reach the user under their
%   kovrel:lpsd:* identifiers, worded as kovrel_lpsd's own.

  if ~(isnumeric (fs) && isreal (fs) && isscalar (fs) && isfinite (fs) && fs > 0)
    error ('kovrel:lpsd:fs', ...
           'kovrel_lpsd: the sampling rate fs must be a positive finite real number');
  end
  % The module's warnings come back as data and are raised here, so that
  % they carry kovrel_lpsd's name rather than the module's.
  opts.warn = false;
  try
    plan = kovrel_plan_core (N, double (fs), opts);
  catch err
    if strncmp (err.identifier, 'kovrel:lpsd:', 12)
      msg = regexprep (err.message, '^(kovrel_plan_core: )?### ', '');
      error (err.identifier, 'kovrel_lpsd: %s', msg);
    end
    rethrow (err);
  end
  for k = 1:numel (plan.warnings)
    warning (plan.warnings(k).identifier, 'kovrel_lpsd: %s', plan.warnings(k).message);
  end
  plan = rmfield (plan, 'warnings');
end
