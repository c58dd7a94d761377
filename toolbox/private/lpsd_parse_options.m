function opts = lpsd_parse_options (args, fname)
% LPSD_PARSE_OPTIONS  Name-value options of the LPSD functions, checked.
%   OPTS = LPSD_PARSE_OPTIONS (ARGS) reads the cell ARGS of name-value
%   pairs.  Names match case-insensitively; an unset fmin, fmax or psll
%   stays empty so that the planner can tell a default from a value.
%   OPTS = LPSD_PARSE_OPTIONS (ARGS, FNAME) names FNAME (default
%   'kovrel_lpsd') in the messages: kovrel_lpsd, kovrel_cpsd,
%   kovrel_mscohere and kovrel_tfestimate share these options.
%
%   The defaults olap 0, order -1 and average 'mean' keep kovrel_lpsd's
%   results bit for bit what they were before these options existed (the
%   reasons are in the help of kovrel_lpsd).

  if nargin < 2
    fname = 'kovrel_lpsd';
  end
  opts = struct ('window', 'HFT116D', 'psll', [], 'Jdes', 1000, ...
                 'Kdes', 100, 'Kmin', 2, 'fmin', [], 'fmax', [], ...
                 'olap', 0, 'order', -1, 'average', 'mean', ...
                 'scaling', 'density', 'verbose', false);
  known = fieldnames (opts);

  if mod (numel (args), 2) ~= 0
    error ('kovrel:lpsd:option', ...
           '%s: options come in name-value pairs', fname);
  end
  for k = 1:2:numel (args)
    name = args{k};
    if ~(ischar (name) && size (name, 1) == 1)
      error ('kovrel:lpsd:option', ...
             '%s: option names must be character strings', fname);
    end
    hit = find (strcmpi (name, known));
    if isempty (hit)
      error ('kovrel:lpsd:option', ...
             '%s: unknown option ''%s'' (known: %s)', fname, name, ...
             strjoin (known', ', '));
    end
    opts.(known{hit}) = args{k+1};
  end

  if ~(ischar (opts.window) && size (opts.window, 1) == 1)
    error ('kovrel:lpsd:window', ...
           '%s: ''window'' must be a window name', fname);
  end
  if ~isempty (opts.psll)
    opts.psll = check_scalar (opts.psll, 'psll', fname);
  end

  opts.Jdes = check_scalar (opts.Jdes, 'Jdes', fname);
  if opts.Jdes < 2
    error ('kovrel:lpsd:Jdes', ...
           '%s: Jdes must be at least 2 (got %g)', fname, opts.Jdes);
  end
  if opts.Jdes ~= fix (opts.Jdes)
    error ('kovrel:lpsd:Jdes', ...
           '%s: Jdes must be a whole number (got %g)', fname, opts.Jdes);
  end
  opts.Kdes = check_positive (opts.Kdes, 'Kdes', fname);
  opts.Kmin = check_positive (opts.Kmin, 'Kmin', fname);
  if ~isempty (opts.fmin)
    opts.fmin = check_positive (opts.fmin, 'fmin', fname);
  end
  if ~isempty (opts.fmax)
    opts.fmax = check_positive (opts.fmax, 'fmax', fname);
  end

  % A fraction of the segment, or the window's own recommendation, which
  % the planner resolves once the window is known.
  if ischar (opts.olap) && strcmpi (opts.olap, 'rov')
    opts.olap = 'rov';
  elseif ~(isnumeric (opts.olap) && isreal (opts.olap) && isscalar (opts.olap) ...
           && opts.olap >= 0 && opts.olap < 1)
    error ('kovrel:lpsd:olap', ...
           '%s: ''olap'' must be a fraction from 0 up to (not including) 1, or ''rov''', ...
           fname);
  else
    opts.olap = double (opts.olap);
  end
  if ~(isnumeric (opts.order) && isreal (opts.order) && isscalar (opts.order) ...
       && any (opts.order == [-1 0 1 2]))
    error ('kovrel:lpsd:order', ...
           '%s: ''order'' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola)', ...
           fname);
  end
  opts.order = double (opts.order);
  if ~(ischar (opts.average) && any (strcmpi (opts.average, {'mean', 'median'})))
    error ('kovrel:lpsd:average', ...
           '%s: ''average'' must be ''mean'' or ''median''', fname);
  end
  opts.average = lower (opts.average);

  if ~(ischar (opts.scaling) && any (strcmpi (opts.scaling, {'density', 'spectrum', 'asd'})))
    error ('kovrel:lpsd:scaling', ...
           ['%s: ''scaling'' must be ''density'' or ''spectrum'' (power), ' ...
            'or ''asd'' (amplitude spectral density)'], fname);
  end
  opts.scaling = lower (opts.scaling);
  if ~((islogical (opts.verbose) || isnumeric (opts.verbose)) && isscalar (opts.verbose))
    error ('kovrel:lpsd:option', ...
           '%s: ''verbose'' must be true or false', fname);
  end
  opts.verbose = logical (opts.verbose);
end

% Integer classes would turn the planning into integer arithmetic.
function v = check_scalar (v, name, fname)
  if ~(isnumeric (v) && isreal (v) && isscalar (v) && isfinite (v))
    error (['kovrel:lpsd:' name], ...
           '%s: ''%s'' must be a finite real number', fname, name);
  end
  v = double (v);
end

function v = check_positive (v, name, fname)
  v = check_scalar (v, name, fname);
  if ~(v > 0)
    error (['kovrel:lpsd:' name], ...
           '%s: ''%s'' must be positive (got %g)', fname, name, v);
  end
end
