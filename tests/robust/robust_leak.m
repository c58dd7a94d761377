function robust_leak(ncalls)
% robust_leak(ncalls)
%
% Resident-memory check: ncalls calls (default 10^4) of each built module in
% this one process, cycling through a fixed list of succeeding and failing
% calls (errors on every path the gateways take, warnings, the names list).
% After a warm-up the process's resident set must grow by less than 1 MB
% per module. A window vector or scratch block left behind on any path of
% the list would show as several kilobytes per call, megabytes in all.
%
% Each call of the list is then also run on its own, in three windows of
% 1000 calls after a warm-up: a path that grows the resident set in every
% window (by 16 kB or more, 16 bytes per call) leaks, however small its
% share of the mixed total. A one-off step of the host's heap shows in one
% window only.
%
% The same loop around a plain Octave function that raises an error is
% measured first, so that the harness's own drift is visible beside the
% modules' figures.
%
% Exit status: 0 when every built module stays below the bound, 1 otherwise,
% 77 when no module is built.
  if nargin < 1
    ncalls = 10000;
  end
  bound_kb = 1024;
  warmup = 2000;
  modules = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_cpsd_core', 'kovrel_stream_core', ...
             'kovrel_iirfilter', 'kovrel_filtfilt', 'kovrel_plan_core', 'kovrel_sosfilter', ...
             'kovrel_sosfiltfilt'};
  big = address_limited();
  cleanup = onCleanup(@() remove_stream_files());
  warning('off', 'all');   % the unknown-name warning, thousands of times

  control = {{1, {'robust_leak: control error'}}, {1, {'robust_leak: %d', 3}}};
  g = measure(@error, control, warmup, ncalls);
  printf('robust: leak control (Octave''s own error): growth %+d kB over %d calls\n', g.growth, ncalls);

  failed = {};
  measured = 0;
  for i = 1:numel(modules)
    m = modules{i};
    if exist(m, 'file') ~= 3
      printf('robust: SKIP leak check of %s: the module is not built\n', m);
      continue;
    end
    calls = leak_calls(m, big);
    r = measure(m, calls, warmup, ncalls);
    measured += 1;
    printf(['robust: leak %s: resident %d kB after warm-up, %d kB after %d calls ' ...
            '(%d returned, %d failed), growth %+d kB, peak step %+d kB\n'], m, r.before, ...
           r.after, ncalls, r.ok, r.err, r.growth, r.step);
    if r.ok == 0 || r.err == 0
      failed{end + 1} = sprintf('%s: the call list must both succeed and fail', m);
    end
    if r.growth >= bound_kb
      failed{end + 1} = sprintf('%s grew by %d kB (bound %d kB)', m, r.growth, bound_kb);
    end
    for j = 1:numel(calls)
      g = path_growth(m, calls{j});
      if min(g) >= 16
        printf('robust: leak %s, call %d of the list leaks: %s kB per 1000 calls\n', m, j, ...
               mat2str(g));
        printf('robust:   %s\n', call_text(m, calls{j}));
        failed{end + 1} = sprintf('%s call %d grows by %d..%d kB per 1000 calls', m, j, ...
                                  min(g), max(g));
      end
    end
  end
  if measured == 0
    exit(77);
  end
  if isempty(failed)
    printf('robust: leak check PASS\n');
    return;
  end
  printf('robust: leak check FAIL: %s\n', strjoin(failed, '; '));
  exit(1);
end

function r = measure(fn, calls, warmup, ncalls)
% Runs the calls in turn, warmup times and then ncalls times.
  r = struct('before', 0, 'after', 0, 'growth', 0, 'step', 0, 'ok', 0, 'err', 0);
  cycle(fn, calls, warmup);
  r.before = rss_kb();
  chunk = ceil(ncalls / 10);
  done = 0;
  last = r.before;
  while done < ncalls
    n = min(chunk, ncalls - done);
    [ok, err] = cycle(fn, calls, n);
    r.ok += ok;
    r.err += err;
    done += n;
    now = rss_kb();
    r.step = max(r.step, now - last);
    last = now;
  end
  r.after = last;
  r.growth = r.after - r.before;
end

function g = path_growth(fn, call)
% Resident growth (kB) in each of three windows of 1000 calls of one call.
  cycle(fn, {call}, 300);
  g = zeros(1, 3);
  last = rss_kb();
  for w = 1:3
    cycle(fn, {call}, 1000);
    now = rss_kb();
    g(w) = now - last;
    last = now;
  end
end

function s = call_text(module, call)
  parts = cellfun(@(a) robust_repr(a, 6), call{2}, 'UniformOutput', false);
  s = sprintf('%d result(s): %s(%s)', call{1}, module, strjoin(parts, ', '));
end

function [ok, err] = cycle(fn, calls, n)
  ok = 0;
  err = 0;
  for i = 1:n
    c = calls{mod(i - 1, numel(calls)) + 1};
    nout = c{1};
    args = c{2};
    outs = cell(1, nout);
    failed = false;
    txt = evalc(['try, [outs{1:nout}] = feval(fn, args{:}); ' ...
                 'catch, failed = true; end']);
    if failed
      err += 1;
    else
      ok += 1;
    end
  end
end

function calls = leak_calls(module, big)
% {nout, args} pairs; the first ones succeed, the rest fail on distinct paths.
  switch module
    case 'kovrel_specwin'
      calls = {{1, {'Hanning', 1000}}, {1, {'Kaiser', 1000, 150}}, ...
               {1, {'Flattop', 512}}, {1, {'nonesuch', 256}}, {1, {}}, ...
               {1, {'HFT248D', 4096, 0, 'extra'}}, ...
               {1, {'Kaiser', 100, 300}}, {1, {'Flattop', 100, 249}}, ...
               {1, {'Hanning', -5}}, {1, {'Hanning', 0}}, {1, {'Hanning', NaN}}, ...
               {1, {'Hanning', 2^31}}, {1, {'Hanning'}}, {0, {'Hanning', 8}}, ...
               {2, {'Hanning', 8}}, {1, {5, 10}}, {1, {'Hanning', 'x'}}, ...
               {1, {'Kaiser', 64, {1}}}};
      if big
        % The host refuses the result of 2^31 - 1 samples: nothing may be
        % left behind by the path that ends there.
        calls{end + 1} = {1, {'Hanning', 2^31 - 1}};
      end
    case 'kovrel_lpsd_core'
      x = randn(4096, 1);
      L = [256 512 1000 1024 2048 4096 100.5 5000];
      m = L / 8;
      f = 1:numel(L);
      w = @(name, psll) struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 50, ...
        'nenbw', 1.5, 'w3db', 1.4382, 'flatness', -1.4236, 'ws', 4, 'ws2', 3, ...
        'nfft', 8, 'win', zeros(1, 8));
      han = w('Hanning', 31.5);
      calls = {{3, {x, 1000, f, [], m, L, han}}, ...
               {3, {x, 1000, f, [], m, L, w('Kaiser', 150)}}, ...
               {3, {x, 1000, f, [], m, L, w('Flattop', 100)}}, ...
               {3, {x, 1000, f, [], m, L, w('nonesuch', 100)}}, ...
               {3, {x, 1000, [], [], [], [], han}}, ...
               {3, {x, 1000, f, [], m, L, w('Kaiser', 300)}}, ...
               {3, {x, 1000, f, [], m, [L(1:3) 0 L(5:end)], han}}, ...
               {3, {x, 1000, f, [], m, [L(1:3) NaN L(5:end)], han}}, ...
               {3, {x, 1000, f, [], m(1:3), L, han}}, ...
               {3, {x, 1000, f, [], m, L, rmfield(han, 'win')}}, ...
               {3, {x, 1000, f, [], m, L, han([])}}, ...
               {3, {x, 1000, f, [], m, L, setfield(han, 'name', 7)}}, ...
               {3, {x, 1000, f, [], m, L, setfield(han, 'name', repmat('a', 1, 300))}}, ...
               {3, {single(x), 1000, f, [], m, L, han}}, ...
               {3, {x, NaN, f, [], m, L, han}}, ...
               {2, {x, 1000, f, [], m, L, han}}, ...
               {3, {x, 1000, f, [], m, L}}};
      if big
        % The window of the last frequency cannot be allocated: the windows
        % made for the frequencies before it must not stay behind.
        calls{end + 1} = {3, {x, 1000, f, [], m, [L(1:end - 1) 2^31 - 1], han}};
      end
    case 'kovrel_plan_core'
      o = struct('warn', false);
      calls = {{1, {1e6, 1, o}}, {1, {1e5, 1000, struct('Jdes', 1e4, 'olap', 'rov', 'warn', false)}}, ...
               {1, {1e5, 1, struct('window', 'kaiser', 'psll', 150, 'Jdes', 10, 'warn', false)}}, ...
               {1, {1e4, 100, struct('fmin', 1e-5, 'warn', false)}}, ...
               {1, {1e6, 1}}, ...
               {1, {0, 1, o}}, {1, {1e6, NaN, o}}, {1, {1e6, 1, 3}}, ...
               {1, {1e6, 1, struct('window', 'nonesuch')}}, ...
               {1, {1e6, 1, struct('window', repmat('x', 1, 300))}}, ...
               {1, {1e6, 1, struct('psll', 100)}}, {1, {1e6, 1, struct('Jdes', 1)}}, ...
               {1, {4096, 1, struct('Kdes', 1e6)}}, {1, {20, 1}}, ...
               {1, {4096, 1, struct('Kmin', 0.5, 'fmin', 1e-4)}}, ...
               {1, {1e6, 1, struct('olap', 'x')}}, {2, {1e6, 1}}, {1, {1e6}}};
    case 'kovrel_cpsd_core'
      x = randn(4096, 3);
      L = [256 512 1000 1024 2048 4096 100.5 5000];
      m = L / 8;
      w = @(name, psll) struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 50, ...
        'nenbw', 1.5, 'w3db', 1.4382, 'flatness', -1.4236, 'ws', 4, 'ws2', 3, ...
        'nfft', 8, 'win', zeros(1, 8));
      han = w('Hanning', 31.5);
      all = struct('pairs', 'all', 'olap', 0.5, 'order', 1);
      med = struct('pairs', 'all', 'average', 'median', 'order', 2, 'olap', 0.75);
      bad = x;
      bad(7) = NaN;
      calls = {{1, {x, 1000, m, L, han}}, {1, {x, 1000, m, L, han, all}}, ...
               {1, {x, 1000, m, L, w('Kaiser', 150), med}}, ...
               {1, {x(:, 1), 1000, m, L, w('nonesuch', 100), med}}, ...
               {1, {bad, 1000, m, L, han, all}}, ...
               {1, {x, 1000, [], [], han}}, ...
               {1, {x, 1000, m, L, w('Kaiser', 300)}}, ...
               {1, {x, 1000, m, [L(1:3) 0 L(5:end)], han}}, ...
               {1, {x, 1000, m(1:3), L, han}}, ...
               {1, {x, 1000, m, L, han([])}}, ...
               {1, {x, 1000, m, L, setfield(han, 'name', 7)}}, ...
               {1, {x, 1000, m, L, han, struct('olap', 1)}}, ...
               {1, {x, 1000, m, L, han, struct('average', 'mode')}}, ...
               {1, {x, 1000, m, L, han, struct('bogus', 1)}}, ...
               {1, {single(x), 1000, m, L, han}}, {1, {x, NaN, m, L, han}}, ...
               {2, {x, 1000, m, L, han}}, {1, {x, 1000, m, L}}};
      if big
        % The window of the last frequency cannot be allocated.
        calls{end + 1} = {1, {x, 1000, m, [L(1:end - 1) 2^31 - 1], han}};
      end
    case 'kovrel_stream_core'
      % The records the calls read: a raw file of three channels and an
      % HDF5 file, written once.
      [raw, h5] = stream_files();
      x = randn(4096, 3);
      fid = fopen(raw, 'w');
      fwrite(fid, x', 'float32', 0, 'ieee-be');
      fclose(fid);
      save('-hdf5', h5, 'x');
      src = struct('source', 'kovrel_file', 'path', raw, 'format', 'float32', ...
                   'byteorder', 'big', 'channels', 3, 'offset', 0, 'samples', [], ...
                   'dataset', [], 'timedim', [], 'select', []);
      hsrc = setfield(setfield(src, 'format', 'hdf5'), 'dataset', '/x');
      L = [256 512 1000 4096 100.5 5000];
      m = L / 8;
      han = struct('name', 'Hanning', 'alpha', 0, 'psll', 31.5, 'rov', 50, 'nenbw', 1.5, ...
                   'w3db', 1.4382, 'flatness', -1.4236, 'ws', 4, 'ws2', 3, 'nfft', 8, ...
                   'win', zeros(1, 8));
      kaiser = setfield(setfield(han, 'name', 'Kaiser'), 'psll', 300);
      all = struct('pairs', 'all', 'olap', 0.5, 'order', 1, 'chunk', 1000);
      calls = {{1, {src, 1000, m, L, han}}, {1, {src, 1000, m, L, han, all}}, ...
               {1, {hsrc, 1000, m, L, han, struct('average', 'median', 'chunk', 77)}}, ...
               {1, {[setfield(src, 'select', 2), hsrc], 1000, m, L, han, all}}, {1, {src}}, ...
               {1, {[src, setfield(src, 'samples', 100)], 1000, m, L, han}}, ...
               {1, {setfield(src, 'select', 4), 1000, m, L, han}}, ...
               {1, {[src, setfield(hsrc, 'dataset', '/none')], 1000, m, L, han}}, ...
               {1, {setfield(src, 'path', [raw 'x']), 1000, m, L, han}}, ...
               {1, {setfield(src, 'channels', 5), 1000, m, L, han}}, ...
               {1, {src, 1000, m, L, kaiser}}, ...
               {1, {setfield(src, 'format', 'int8'), 1000, m, L, han}}, ...
               {1, {src, 1000, m, L, han, struct('chunk', 0)}}, ...
               {1, {src, NaN, m, L, han}}, {2, {src, 1000, m, L, han}}, {1, {src, 1000, m, L}}};
    case {'kovrel_sosfilter', 'kovrel_sosfiltfilt'}
      c = struct('name', 'leak', 'fs', 1000, 'sos', [1 2 1 1 -1.5 0.7; 1 0 -1 1 -1.2 0.5], ...
                 'gain', 0.01, 'state', []);
      d = randn(1000, 1);
      c3 = struct('name', 'leak', 'fs', 1000, 'sos', repmat(c.sos, 10, 1), 'gain', 1, 'state', []);
      bad = {{rmfield(c, 'gain'), d}, {setfield(c, 'sos', c.sos(:, 1:5)), d}, ...
             {setfield(c, 'sos', [c.sos; 1 0 0 2 0 0]), d}, {setfield(c, 'gain', NaN), d}, ...
             {setfield(c, 'fs', -1), d}, {setfield(c, 'name', 3), d}, {[c c], d}, ...
             {c, single(d)}, {c, ones(4, 4)}, {c}};
      if strcmp(module, 'kovrel_sosfilter')
        calls = {{2, {c, d}}, {2, {setfield(c, 'state', randn(2, 2)), d}}, {2, {c3, d}}, ...
                 {1, {c, d}}, {2, {c, zeros(0, 1)}}, {2, {setfield(c, 'extra', {1, 'a'}), d.'}}};
        bad = [bad, {{setfield(c, 'state', zeros(3, 2)), d}, {setfield(c, 'state', NaN(2, 2)), d}}];
        calls = [calls, cellfun(@(a) {2, a}, bad, 'UniformOutput', false), {{3, {c, d}}}];
      else
        calls = {{1, {c, d}}, {1, {c3, d, struct('padlen', 500)}}, ...
                 {1, {c, d, struct('padtype', 'none')}}, {1, {c, []}}, {1, {c, 1}}};
        bad = [bad, {{c, d, struct('padtype', 'even')}, {c, d, struct('padlen', -1)}, ...
                     {c, d, struct('x', 1)}, {setfield(c, 'sos', [1 0 0 1 -1 0]), d}}];
        calls = [calls, cellfun(@(a) {1, a}, bad, 'UniformOutput', false), {{2, {c, d}}}];
      end
    otherwise
      flt = @(nt, na) struct('name', 'leak', 'fs', 16384, 'ntaps', nt, ...
        'a', randn(1, na), 'b', [1 0.01 * randn(1, nt - 1)], 'gain', 1, ...
        'histin', zeros(1, na - 1), 'histout', zeros(1, nt - 1));
      f10 = flt(10, 10);
      d = randn(1000, 1);
      calls = {{2, {f10, d, 1000}}, {2, {flt(40, 40), d, 1000}}, ...
               {2, {flt(12, 5), d, 999.5}}, {2, {flt(1, 1), d, 10}}, ...
               {2, {f10, d, 0}}, {2, {repmat(f10, 1, 3), d, 1000}}, ...
               {2, {rmfield(f10, 'gain'), d, 1000}}, ...
               {2, {setfield(f10, 'histout', []), d, 1000}}, ...
               {2, {setfield(f10, 'ntaps', 41), d, 1000}}, ...
               {2, {setfield(f10, 'ntaps', 5), d, 1000}}, ...
               {2, {setfield(f10, 'name', repmat('n', 1, 60)), d, 1000}}, ...
               {2, {setfield(f10, 'b', single(f10.b)), d, 1000}}, ...
               {2, {f10, d, 1001}}, {2, {f10, single(d), 1000}}, ...
               {2, {f10, d, -1}}, {2, {f10, d, NaN}}, ...
               {1, {f10, d, 1000}}, {2, {f10, d}}, {2, {f10([]), d, 10}}};
  end
end

function kb = rss_kb()
  txt = fileread('/proc/self/status');
  tok = regexp(txt, 'VmRSS:\s+(\d+)', 'tokens', 'once');
  kb = str2double(tok{1});
end

function big = address_limited()
  big = false;
  txt = fileread('/proc/self/limits');
  tok = regexp(txt, 'Max address space\s+(\S+)', 'tokens', 'once');
  if ~isempty(tok) && ~strcmp(tok{1}, 'unlimited')
    big = str2double(tok{1}) <= 10 * 2^30;
  end
end

function [raw, h5] = stream_files()
  raw = fullfile(tempdir(), sprintf('kovrel_leak_stream_%d.f32', getpid()));
  h5 = fullfile(tempdir(), sprintf('kovrel_leak_stream_%d.h5', getpid()));
end

function remove_stream_files()
  [raw, h5] = stream_files();
  for f = {raw, h5}
    if exist(f{1}, 'file')
      delete(f{1});
    end
  end
end
