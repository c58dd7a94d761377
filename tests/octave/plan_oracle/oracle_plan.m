function plan = oracle_plan (N, fs, opts)
% ORACLE_PLAN  Window, frequency range and closed-form plan, checked.
%   PLAN = ORACLE_PLAN (N, FS, OPTS) plans the spectrum of N samples at
%   the sampling rate FS with the options OPTS of lpsd_parse_options.

  if ~(isnumeric (fs) && isreal (fs) && isscalar (fs) && isfinite (fs) && fs > 0)
    error ('kovrel:lpsd:fs', ...
           'kovrel_lpsd: the sampling rate fs must be a positive finite real number');
  end
  fs = double (fs);

  [win, B] = oracle_window (opts.window, opts.psll);
  [fmin, fmax] = oracle_default_range (N, fs, opts.Jdes, opts.Kdes, opts.Kmin, ...
                                     opts.fmin, opts.fmax, B);
  if ~(fmin < fmax)
    hint = '';
    if isempty (opts.fmin) || isempty (opts.fmax)
      hint = sprintf ('; %d samples are too few for the default range of the %s window', ...
                      N, win.name);
    end
    error ('kovrel:lpsd:range', ...
           'kovrel_lpsd: fmin (%g) must be below fmax (%g)%s', fmin, fmax, hint);
  end
  if fmax > fs / 2
    error ('kovrel:lpsd:range', ...
           'kovrel_lpsd: fmax (%g) lies above the Nyquist frequency fs/2 (%g)', ...
           fmax, fs / 2);
  end

  plan = oracle_closed_plan (N, fs, opts.Jdes, opts.Kdes, opts.Kmin, fmin, fmax);

  [nmax, jmax] = max (plan.n);
  if nmax > N
    error ('kovrel:lpsd:short', ...
           ['kovrel_lpsd: the data (%d samples) are shorter than the segment ' ...
            'of %d samples planned at f = %g; raise Kmin to 1 or more or fmin'], ...
           N, nmax, plan.f(jmax));
  end
  [nmin, jmin] = min (plan.n);
  if nmin < 1
    error ('kovrel:lpsd:short', ...
           ['kovrel_lpsd: the plan gives a segment of %d samples at f = %g; ' ...
            'lower fmax or raise Jdes'], nmin, plan.f(jmin));
  end

  plan.N = N;
  plan.fs = fs;
  plan.fmin = fmin;
  plan.fmax = fmax;
  plan.Jdes = opts.Jdes;
  plan.Kdes = opts.Kdes;
  plan.Kmin = opts.Kmin;
  plan.mainlobe = B;
  plan.window = win;
end
