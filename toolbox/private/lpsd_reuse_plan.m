function plan = lpsd_reuse_plan (plan, N, fs)
% LPSD_REUSE_PLAN  A plan made before, for N samples at the sampling rate FS.
%   PLAN = LPSD_REUSE_PLAN (PLAN, N, FS) returns PLAN (of kovrel_lpsd_plan)
%   when it was made for N samples at FS, and refuses it (kovrel:lpsd:plan,
%   in kovrel_plan_core's words, which every front end shares) otherwise.

  if ~(isnumeric (fs) && isreal (fs) && isscalar (fs) && isfinite (fs) && fs > 0)
    error ('kovrel:lpsd:fs', ...
           'kovrel_lpsd: the sampling rate fs must be a positive finite real number');
  end
  try
    kovrel_plan_core ('fits', plan.N, plan.fs, double (N), double (fs));
  catch err
    if strncmp (err.identifier, 'kovrel:lpsd:', 12)
      msg = regexprep (err.message, '^(kovrel_plan_core: )?### ', '');
      error (err.identifier, 'kovrel_lpsd: %s', msg);
    end
    rethrow (err);
  end
end
