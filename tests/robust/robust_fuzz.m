function pass = robust_fuzz(module, varargin)
% robust_fuzz(module)
% robust_fuzz(module, ncalls, seed)
% robust_fuzz(module, 'replay', seed, k)
% robust_fuzz(module, 'defaults', ncalls, seed)
%
% Random calls of one module from the prompt's point of view: random result
% and argument counts, classes, shapes and values, and mutated window and
% filter structures (see robust_gen). Every call must either fail with one
% of the module's own messages or return results of the documented class
% and size (see robust_check); the filter modules' returned structures are
% also fed back, and kovrel_iirfilter must then give the same samples as one
% call over the joined blocks.
%
% Settings (arguments win over the environment, which wins over the
% 'defaults' form):
%   KOVREL_FUZZ_CALLS    number of calls (default 30000)
%   KOVREL_FUZZ_SEED     sequence seed (default 1); call k of seed s is
%                        rebuilt on its own by robust_fuzz(module, 'replay', s, k)
%   KOVREL_FUZZ_SECONDS  time budget; the run stops early when it is spent
%   KOVREL_FUZZ_TRACE    file that always holds the number of the call
%                        under way, so that a crash names its call
%   KOVREL_FUZZ_SLOW     seconds above which a single call counts as a hang
%
% Exit status: 0 when every call behaved, 1 otherwise, 77 when the module
% is not built (a skip for ctest). Called with a result, it returns true or
% false instead of ending the process on a failure.
  ncalls = robust_envnum('KOVREL_FUZZ_CALLS', 30000);
  seed = robust_envnum('KOVREL_FUZZ_SEED', 1);
  budget = robust_envnum('KOVREL_FUZZ_SECONDS', 600);
  slow = robust_envnum('KOVREL_FUZZ_SLOW', 2);
  replay = 0;
  if numel(varargin) >= 1 && ischar(varargin{1}) && strcmp(varargin{1}, 'replay')
    seed = varargin{2};
    replay = varargin{3};
  elseif numel(varargin) >= 1 && ischar(varargin{1}) && strcmp(varargin{1}, 'defaults')
    ncalls = robust_envnum('KOVREL_FUZZ_CALLS', varargin{2});
    seed = robust_envnum('KOVREL_FUZZ_SEED', varargin{3});
  else
    if numel(varargin) >= 1
      ncalls = varargin{1};
    end
    if numel(varargin) >= 2
      seed = varargin{2};
    end
  end
  if exist(module, 'file') ~= 3
    printf('robust: SKIP %s: the module is not built\n', module);
    exit(77);
  end
  big = address_limited();
  warning('on', 'Octave:mex');
  if replay
    recs = unit(module, seed, replay, big, slow, true);
    pass = all(cellfun(@(c) isempty(c.why), recs));
    return;
  end

  trace = getenv('KOVREL_FUZZ_TRACE');
  tfid = -1;
  if ~isempty(trace)
    tfid = fopen(trace, 'w');
  end
  printf('robust: %s: %d calls, seed %d, huge in-range sizes %s\n', module, ncalls, ...
         seed, robust_ifelse(big, 'fed (address space is limited)', 'not fed'));
  stats = struct('calls', 0, 'ok', 0, 'error', 0, 'noresult', 0, 'hostalloc', 0, 'harness', 0, ...
                 'exact', 0, 'warned', 0, 'maxtime', 0, 'maxcall', '');
  texts = containers.Map();
  failures = {};
  t0 = tic;
  done = 0;
  for k = 1:ncalls
    if tfid >= 0
      fseek(tfid, 0, 'bof');
      fprintf(tfid, '%12d %s %d\n', k, module, seed);
      fflush(tfid);
    end
    try
      recs = unit(module, seed, k, big, slow, false);
    catch err
      % A fault of this harness, not of the module: reported, not hidden.
      recs = {struct('cat', 'harness', 'why', ['harness error: ' err.message], 'dt', 0, ...
                     'exact', 0, 'warned', 0, 'text', '', 'call', '(not built)', ...
                     'k', k, 'sub', 0)};
      stats.calls -= 1;
    end
    for r = 1:numel(recs)
      c = recs{r};
      stats.calls += 1;
      stats.(c.cat) += 1;
      stats.exact += c.exact;
      stats.warned += c.warned;
      if c.dt > stats.maxtime
        stats.maxtime = c.dt;
        stats.maxcall = sprintf('%d.%d', k, r - 1);
      end
      if ~isempty(c.text)
        if isKey(texts, c.text)
          texts(c.text) += 1;
        else
          texts(c.text) = 1;
        end
      end
      if ~isempty(c.why)
        failures{end + 1} = c;
      end
    end
    done = k;
    if toc(t0) > budget
      printf('robust: time budget of %g s spent after %d units\n', budget, k);
      break;
    end
  end
  if tfid >= 0
    fclose(tfid);
  end
  elapsed = toc(t0);
  % The files robust_gen writes the streamed records to, and its FIFO.
  for f = {'kovrel_fuzz_stream_%d.bin', 'kovrel_fuzz_cut_%d.h5', 'kovrel_fuzz_fifo_%d'}
    stream = fullfile(tempdir(), sprintf(f{1}, getpid()));
    if exist(stream, 'file')
      unlink(stream);
    end
  end

  printf('robust: %s: %d calls in %d units, %.1f s (%.0f us per call)\n', module, ...
         stats.calls, done, elapsed, 1e6 * elapsed / max(stats.calls, 1));
  printf('robust:   returned %d, failed with a module message %d (%d of them exactly as expected),\n', ...
         stats.ok, stats.error, stats.exact);
  printf('robust:   no result after makewin failed %d, host allocation refused %d, warned %d\n', ...
         stats.noresult, stats.hostalloc, stats.warned);
  printf('robust:   slowest call %.3f s (unit %s)\n', stats.maxtime, stats.maxcall);
  keys_ = keys(texts);
  counts = cellfun(@(key) texts(key), keys_);
  [~, order] = sort(counts, 'descend');
  printf('robust:   %d distinct error texts:\n', numel(keys_));
  for i = order(1:min(40, end))
    printf('robust:     %7d  %s\n', counts(i), keys_{i});
  end
  pass = isempty(failures);
  if pass
    printf('robust: %s: PASS\n', module);
    return;
  end
  printf('robust: %s: FAIL, %d calls misbehaved\n', module, numel(failures));
  for i = 1:min(30, numel(failures))
    c = failures{i};
    printf('robust:   unit %d.%d: %s\n', c.k, c.sub, c.why);
    printf('robust:     %s\n', c.call);
    printf('robust:     replay: robust_fuzz(''%s'', ''replay'', %d, %d)\n', module, seed, c.k);
  end
  if nargout == 0
    exit(1);
  end
end

function recs = unit(module, seed, k, big, slow, show)
% Call k, plus for the filter modules sometimes the returned structure fed
% back, and for kovrel_iirfilter the joined blocks in one call.
  [nout, args, expect] = robust_gen(module, seed, k, big);
  [c, outs, failed] = one_call(module, nout, args, expect, slow, show);
  c.k = k;
  c.sub = 0;
  recs = {c};
  if strcmp(module, 'kovrel_sosfilter')
    recs = [recs, cascade_blocks(module, nout, args, expect, outs, failed, slow, show, k)];
    return;
  end
  if ~any(strcmp(module, {'kovrel_iirfilter', 'kovrel_filtfilt'})) || failed ...
      || ~strcmp(expect.kind, 'success') || nout ~= 2 || rand() > 0.35
    return;
  end
  n2 = floor(rand() * 40);
  x2 = randn(n2, 1);
  e2 = expect;
  e2.ndata = n2;
  [c2, outs2, failed2] = one_call(module, 2, {outs{1}, x2, n2}, e2, slow, show);
  c2.k = k;
  c2.sub = 1;
  recs{end + 1} = c2;
  x1 = args{2};
  if ~strcmp(module, 'kovrel_iirfilter') || failed2 || expect.ndata ~= numel(x1)
    return;
  end
  n = numel(x1) + n2;
  [c3, outs3, failed3] = one_call(module, 2, {args{1}, [x1(:); x2], n}, ...
                                  setfield(expect, 'ndata', n), slow, show);
  c3.k = k;
  c3.sub = 2;
  if ~failed3 && isempty(c3.why)
    if ~same_bits(outs3{2}, [outs{2}; outs2{2}])
      c3.why = 'two blocks with the returned structure differ from one call over both';
    elseif ~same_bits(outs3{1}.histin, outs2{1}.histin) ...
        || ~same_bits(outs3{1}.histout, outs2{1}.histout)
      c3.why = 'histories after two blocks differ from those after one call over both';
    end
  end
  recs{end + 1} = c3;
end

function recs = cascade_blocks(module, nout, args, expect, outs, failed, slow, show, k)
% The returned structure fed back with a second block, and one call over
% both blocks from the first structure, which must give the same bits.
  recs = {};
  if failed || ~strcmp(expect.kind, 'success') || nout ~= 2 || rand() > 0.35
    return;
  end
  x1 = args{2};
  x2 = randn(floor(rand() * 40), 1);
  e2 = setfield(expect, 'xsize', size(x2));
  if ~all(isfinite(outs{1}.state(:)))
    % a non-finite sample or a diverging section: the state is refused
    e2 = make_exact(['### filt.state holds NaN or Inf (the filter saw a non-finite ' ...
                     'sample or diverged); set it to [] to start from rest']);
  end
  [c2, outs2, failed2] = one_call(module, 2, {outs{1}, x2}, e2, slow, show);
  c2.k = k;
  c2.sub = 1;
  recs{end + 1} = c2;
  if failed2 || ~(iscolumn(x1) || isempty(x1)) || ~strcmp(e2.kind, 'success')
    return;
  end
  x = [x1(:); x2];
  [c3, outs3, failed3] = one_call(module, 2, {args{1}, x}, setfield(expect, 'xsize', size(x)), ...
                                  slow, show);
  c3.k = k;
  c3.sub = 2;
  if ~failed3 && isempty(c3.why)
    if ~same_bits(outs3{2}, [outs{2}(:); outs2{2}])
      c3.why = 'two blocks with the returned structure differ from one call over both';
    elseif ~same_bits(outs3{1}.state, outs2{1}.state)
      c3.why = 'state after two blocks differs from the state after one call over both';
    end
  end
  recs{end + 1} = c3;
end

function e = make_exact(text)
  e = struct('kind', 'exact', 'text', text, 'nfft', NaN, 'nf', NaN, 'ndata', NaN, ...
             'ntaps', NaN, 'na', NaN, 'names', false, 'tkind', '', 'xsize', [], 'S', NaN);
end

function [c, outs, failed] = one_call(module, nout, args, expect, slow, show)
  outs = cell(1, nout);
  failed = false;
  msg = '';
  lastwarn('');
  t0 = tic;
  if show
    printf('call: %s\n', call_text(module, nout, args, Inf));
    printf('expect: %s %s\n', expect.kind, expect.text);
  end
  % The try sits inside evalc, so that what the module printed before an
  % error is captured too (the window module's makewin report).
  if nout == 0
    txt = evalc('try, feval(module, args{:}); catch err, failed = true; msg = err.message; end');
  else
    txt = evalc(['try, [outs{1:nout}] = feval(module, args{:}); ' ...
                 'catch err, failed = true; msg = err.message; end']);
  end
  dt = toc(t0);
  [why, cat] = robust_check(module, nout, args, expect, failed, outs, msg, txt);
  if isempty(why) && dt > slow
    why = sprintf('took %.2f s', dt);
  end
  if show
    printf('printed: %s\n', txt);
    if failed
      printf('error: %s\n', msg);
    else
      for i = 1:nout
        printf('result %d: %s\n', i, robust_repr(outs{i}, 16));
      end
    end
    printf('verdict: %s\n', robust_ifelse(isempty(why), 'acceptable', why));
  end
  c = struct('cat', cat, 'why', why, 'dt', dt, 'exact', 0, 'warned', 0, 'text', '', ...
             'call', '', 'k', 0, 'sub', 0);
  c.warned = ~isempty(lastwarn());
  if failed
    c.text = strrep(msg, [module ': '], '');
    if numel(c.text) > 120
      c.text = [c.text(1:117) '...'];
    end
    c.exact = strcmp(expect.kind, 'exact') && isempty(why);
  end
  if ~isempty(why)
    c.call = call_text(module, nout, args, 8);
  end
end

function s = call_text(module, nout, args, limit)
  parts = cellfun(@(a) robust_repr(a, limit), args, 'UniformOutput', false);
  lhs = '';
  if nout > 0
    lhs = ['[' strjoin(arrayfun(@(i) sprintf('r%d', i), 1:nout, 'UniformOutput', false), ', ') '] = '];
  end
  s = sprintf('%s%s(%s)', lhs, module, strjoin(parts, ', '));
end

function t = same_bits(x, y)
% Equal sizes and bit-identical values (NaN matches NaN whatever its payload).
  t = isequal(size(x), size(y)) && isa(x, 'double') && isa(y, 'double');
  if t && ~isempty(x)
    bits = typecast(x(:), 'uint64') == typecast(y(:), 'uint64');
    t = all(bits | (isnan(x(:)) & isnan(y(:))));
  end
end

function big = address_limited()
% True under an address-space limit small enough that a request for
% gigabytes of samples fails at once instead of being served.
  big = false;
  txt = fileread('/proc/self/limits');
  tok = regexp(txt, 'Max address space\s+(\S+)', 'tokens', 'once');
  if ~isempty(tok) && ~strcmp(tok{1}, 'unlimited')
    big = str2double(tok{1}) <= 10 * 2^30;
  end
end
