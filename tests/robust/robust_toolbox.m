function pass = robust_toolbox(varargin)
% robust_toolbox()
% robust_toolbox(ncalls, seed)
% robust_toolbox('replay', seed, k)
% robust_toolbox('defaults', ncalls, seed)
%
% Random calls of the toolbox's m-functions (robust_gen(''toolbox'', ...)):
% valid small calls with some arguments replaced by odd values. Every call
% must return, or fail with an error of the function's own (an identifier
% kovrel:...) or of a module ("### " in the message): an error of a
% built-in function that an unchecked argument reached (isfinite on a
% structure, an index out of bounds) is a fault. No call may take longer
% than KOVREL_FUZZ_SLOW seconds (default 5): the calls are small.
%
% Settings as robust_fuzz's (arguments win over the environment, which wins
% over the 'defaults' form): KOVREL_FUZZ_CALLS (default 3000),
% KOVREL_FUZZ_SEED, KOVREL_FUZZ_SECONDS, KOVREL_FUZZ_TRACE, KOVREL_FUZZ_SLOW.
% Exit status 0 when every call behaved, 1 otherwise; called with a result
% it returns true or false instead.
  ncalls = envnum('KOVREL_FUZZ_CALLS', 3000);
  seed = envnum('KOVREL_FUZZ_SEED', 1);
  budget = envnum('KOVREL_FUZZ_SECONDS', 600);
  slow = envnum('KOVREL_FUZZ_SLOW', 5);
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'toolbox'));
  warning('off', 'all');
  if numel(varargin) >= 1 && ischar(varargin{1}) && strcmp(varargin{1}, 'replay')
    c = one_call(varargin{2}, varargin{3}, slow, true);
    pass = isempty(c.why);
    return;
  end
  if numel(varargin) >= 1 && ischar(varargin{1}) && strcmp(varargin{1}, 'defaults')
    ncalls = envnum('KOVREL_FUZZ_CALLS', varargin{2});
    seed = envnum('KOVREL_FUZZ_SEED', varargin{3});
  else
    if numel(varargin) >= 1
      ncalls = varargin{1};
    end
    if numel(varargin) >= 2
      seed = varargin{2};
    end
  end
  trace = getenv('KOVREL_FUZZ_TRACE');
  tfid = -1;
  if ~isempty(trace)
    tfid = fopen(trace, 'w');
  end
  printf('robust: toolbox: %d calls, seed %d\n', ncalls, seed);
  failures = {};
  ids = containers.Map();
  returned = 0;
  t0 = tic;
  done = 0;
  for k = 1:ncalls
    if tfid >= 0
      fseek(tfid, 0, 'bof');
      fprintf(tfid, '%12d toolbox %d\n', k, seed);
      fflush(tfid);
    end
    c = one_call(seed, k, slow, false);
    done = k;
    if isempty(c.id)
      returned += 1;
    else
      key = [c.fname ' ' c.id];
      if isKey(ids, key)
        ids(key) += 1;
      else
        ids(key) = 1;
      end
    end
    if ~isempty(c.why)
      failures{end + 1} = c;
    end
    if toc(t0) > budget
      printf('robust: time budget of %g s spent after %d calls\n', budget, k);
      break;
    end
  end
  if tfid >= 0
    fclose(tfid);
  end
  printf('robust: toolbox: %d calls in %.1f s, %d returned\n', done, toc(t0), returned);
  keys_ = keys(ids);
  counts = cellfun(@(key) ids(key), keys_);
  [~, order] = sort(counts, 'descend');
  printf('robust:   %d distinct function and error identifiers:\n', numel(keys_));
  for i = order(1:min(40, end))
    printf('robust:     %7d  %s\n', counts(i), keys_{i});
  end
  pass = isempty(failures);
  if pass
    printf('robust: toolbox: PASS\n');
    return;
  end
  printf('robust: toolbox: FAIL, %d calls misbehaved\n', numel(failures));
  for i = 1:min(30, numel(failures))
    c = failures{i};
    printf('robust:   call %d: %s\n', c.k, c.why);
    printf('robust:     %s\n', c.call);
    printf('robust:     replay: robust_toolbox(''replay'', %d, %d)\n', seed, c.k);
  end
  if nargout == 0
    exit(1);
  end
end

function c = one_call(seed, k, slow, show)
  [nout, args] = robust_gen('toolbox', seed, k);
  fname = args{1};
  fargs = args(2:end);
  % As many results as the function has (more is the interpreter's error).
  nout = min(nout, max(1, nargout(fname)));
  outs = cell(1, nout);
  id = '';
  msg = '';
  t0 = tic;
  try
    [outs{1:nout}] = feval(fname, fargs{:});
  catch err
    id = err.identifier;
    msg = err.message;
    if isempty(id)
      id = '(none)';
    end
  end
  dt = toc(t0);
  why = '';
  if ~isempty(id) && ~strncmp(id, 'kovrel:', 7) && isempty(strfind(msg, '### '))
    why = sprintf('error not from kovrel: [%s] %s', id, msg);
  elseif dt > slow
    why = sprintf('took %.2f s', dt);
  end
  parts = cellfun(@(a) robust_repr(a, 8), fargs, 'UniformOutput', false);
  call = sprintf('[%d outputs] %s(%s)', nout, fname, strjoin(parts, ', '));
  if show
    printf('call: %s\n', call);
    printf('error: [%s] %s\n', id, msg);
    printf('verdict: %s\n', ifelse(isempty(why), 'acceptable', why));
  end
  c = struct('k', k, 'fname', fname, 'id', id, 'why', why, 'call', call);
end

function v = envnum(name, default)
  v = default;
  s = getenv(name);
  if ~isempty(s)
    v = str2double(s);
  end
end

function r = ifelse(c, a, b)
  if c
    r = a;
  else
    r = b;
  end
end
