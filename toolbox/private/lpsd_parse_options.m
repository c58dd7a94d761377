function opts = lpsd_parse_options (args, fname)
% LPSD_PARSE_OPTIONS  Name-value options of the LPSD functions, checked.
%   OPTS = LPSD_PARSE_OPTIONS (ARGS) reads the cell ARGS of name-value
%   pairs.  Names match case-insensitively; an unset fmin, fmax or psll
%   stays empty so that the planner can tell a default from a value.
%   OPTS = LPSD_PARSE_OPTIONS (ARGS, FNAME) names FNAME (default
%   'kovrel_lpsd') in the messages: kovrel_lpsd, kovrel_cpsd,
%   kovrel_mscohere and kovrel_tfestimate share these options.
%
%   The values are checked and defaulted by kovrel_plan_core against the
%   options' one table, which every front end shares, so that a value is
%   refused here in the words (and under the identifier) that Python and
%   the command line use.  The defaults olap 0, order -1 and average
%   'mean' keep kovrel_lpsd's results bit for bit what they were before
%   these options existed (the reasons are in the help of kovrel_lpsd).

  if nargin < 2
    fname = 'kovrel_lpsd';
  end
  persistent known;
  if isempty (known)
    known = [fieldnames(kovrel_plan_core ('options', struct ())); {'verbose'; 'plan'; 'response'}];
  end

  if mod (numel (args), 2) ~= 0
    error ('kovrel:lpsd:option', ...
           '%s: options come in name-value pairs', fname);
  end
  given = struct ();
  verbose = false;
  plan = [];
  response = [];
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
    if strcmp (known{hit}, 'verbose')
      verbose = args{k+1};
    elseif strcmp (known{hit}, 'response')
      response = args{k+1};
      if ~(isstruct (response) && ~isempty (response))
        error ('kovrel:lpsd:response', ...
               ['%s: ''response'' must be a structure of z, p and k (and digital) ' ...
                'or of f and R, one or one per channel'], fname);
      end
    elseif strcmp (known{hit}, 'plan')
      plan = args{k+1};
      if ~(isstruct (plan) && isscalar (plan) && all (isfield (plan, ...
           {'N', 'fs', 'f', 'm', 'L', 'n', 'r', 'rpp', 'navg', 'window', 'olap', ...
            'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin'})))
        error ('kovrel:lpsd:plan', ...
               '%s: ''plan'' must be a plan of kovrel_lpsd_plan', fname);
      end
    else
      given.(known{hit}) = args{k+1};
    end
  end

  try
    % With a plan, its own settings hold: an option that shapes a plan is
    % refused beside one, in the engine's words.
    if ~isempty (plan)
      names = fieldnames (given);
      for k = 1:numel (names)
        kovrel_plan_core ('shapes', names{k});
      end
    end
    opts = kovrel_plan_core ('options', given);
  catch err
    if strncmp (err.identifier, 'kovrel:lpsd:', 12)
      msg = regexprep (err.message, '^(kovrel_plan_core: )?### ', '');
      error (err.identifier, '%s: %s', fname, msg);
    end
    rethrow (err);
  end
  if ~((islogical (verbose) || isnumeric (verbose)) && isscalar (verbose))
    error ('kovrel:lpsd:option', ...
           '%s: ''verbose'' must be true or false', fname);
  end
  opts.verbose = logical (verbose);
  opts.plan = plan;
  opts.response = response;
end
