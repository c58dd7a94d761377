function robust_memcheck(scripts, fuzzcalls, modules)
% robust_memcheck(scripts, fuzzcalls, modules)
%
% What run_memcheck.sh runs under valgrind: the module test scripts named in
% `scripts` (a cell of names on the path), each one's failure recorded and
% the next one run, then a short slice of robust_fuzz (fuzzcalls calls) for
% each module in `modules`, which reaches the gateways' error paths that
% the module tests leave out. Prints one "memcheck:" line per part; exits
% with 1 when a part failed.
  if nargin < 2
    fuzzcalls = 300;
  end
  if nargin < 3
    modules = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_cpsd_core', 'kovrel_stream_core', ...
               'kovrel_iirfilter', 'kovrel_filtfilt', 'kovrel_plan_core', 'kovrel_sosfilter', ...
               'kovrel_sosfiltfilt', 'kovrel_mimo_core'};
  end
  failed = {};
  for i = 1:numel(scripts)
    t0 = tic;
    try
      evalc(scripts{i});
      printf('memcheck: %s passed (%.0f s)\n', scripts{i}, toc(t0));
    catch err
      printf('memcheck: %s FAILED: %s\n', scripts{i}, err.message);
      failed{end + 1} = scripts{i};
    end
  end
  for i = 1:numel(modules)
    if exist(modules{i}, 'file') ~= 3
      printf('memcheck: %s not built, its fuzz slice skipped\n', modules{i});
      continue;
    end
    t0 = tic;
    try
      ok = false;
      txt = evalc('ok = robust_fuzz(modules{i}, fuzzcalls, 1);');
      if ~ok
        error('%s', txt);
      end
      printf('memcheck: fuzz slice of %s (%d calls) passed (%.0f s)\n', modules{i}, ...
             fuzzcalls, toc(t0));
    catch err
      printf('memcheck: fuzz slice of %s FAILED: %s\n', modules{i}, err.message);
      failed{end + 1} = modules{i};
    end
  end
  if ~isempty(failed)
    printf('memcheck: failed parts: %s\n', strjoin(failed, ', '));
    exit(1);
  end
end
