function opts = lpsd_parse_options (args)
% LPSD_PARSE_OPTIONS  Name-value options of kovrel_lpsd, checked.
%   OPTS = LPSD_PARSE_OPTIONS (ARGS) reads the cell ARGS of name-value
%   pairs.  Names match case-insensitively; an unset fmin, fmax or psll
%   stays empty so that the planner can tell a default from a value.

  opts = struct ('window', 'HFT116D', 'psll', [], 'Jdes', 1000, ...
                 'Kdes', 100, 'Kmin', 2, 'fmin', [], 'fmax', [], ...
                 'scaling', 'density', 'verbose', false);
  known = fieldnames (opts);

  if mod (numel (args), 2) ~= 0
    error ('kovrel:lpsd:option', ...
           'kovrel_lpsd: options come in name-value pairs');
  end
  for k = 1:2:numel (args)
    name = args{k};
    if ~(ischar (name) && size (name, 1) == 1)
      error ('kovrel:lpsd:option', ...
             'kovrel_lpsd: option names must be character strings');
    end
    hit = find (strcmpi (name, known));
    if isempty (hit)
      error ('kovrel:lpsd:option', ...
             'kovrel_lpsd: unknown option ''%s'' (known: %s)', name, ...
             strjoin (known', ', '));
    end
    opts.(known{hit}) = args{k+1};
  end

  if ~(ischar (opts.window) && size (opts.window, 1) == 1)
    error ('kovrel:lpsd:window', ...
           'kovrel_lpsd: ''window'' must be a window name');
  end
  if ~isempty (opts.psll)
    opts.psll = check_scalar (opts.psll, 'psll');
  end

  opts.Jdes = check_scalar (opts.Jdes, 'Jdes');
  if opts.Jdes < 2
    error ('kovrel:lpsd:Jdes', ...
           'kovrel_lpsd: Jdes must be at least 2 (got %g)', opts.Jdes);
  end
  if opts.Jdes ~= fix (opts.Jdes)
    error ('kovrel:lpsd:Jdes', ...
           'kovrel_lpsd: Jdes must be a whole number (got %g)', opts.Jdes);
  end
  opts.Kdes = check_positive (opts.Kdes, 'Kdes');
  opts.Kmin = check_positive (opts.Kmin, 'Kmin');
  if ~isempty (opts.fmin)
    opts.fmin = check_positive (opts.fmin, 'fmin');
  end
  if ~isempty (opts.fmax)
    opts.fmax = check_positive (opts.fmax, 'fmax');
  end

  if ~(ischar (opts.scaling) && any (strcmpi (opts.scaling, {'density', 'spectrum'})))
    error ('kovrel:lpsd:scaling', ...
           'kovrel_lpsd: ''scaling'' must be ''density'' or ''spectrum''');
  end
  opts.scaling = lower (opts.scaling);
  if ~((islogical (opts.verbose) || isnumeric (opts.verbose)) && isscalar (opts.verbose))
    error ('kovrel:lpsd:option', ...
           'kovrel_lpsd: ''verbose'' must be true or false');
  end
  opts.verbose = logical (opts.verbose);
end

% Integer classes would turn the planning into integer arithmetic.
function v = check_scalar (v, name)
  if ~(isnumeric (v) && isreal (v) && isscalar (v) && isfinite (v))
    error (['kovrel:lpsd:' name], ...
           'kovrel_lpsd: ''%s'' must be a finite real number', name);
  end
  v = double (v);
end

function v = check_positive (v, name)
  v = check_scalar (v, name);
  if ~(v > 0)
    error (['kovrel:lpsd:' name], ...
           'kovrel_lpsd: ''%s'' must be positive (got %g)', name, v);
  end
end
