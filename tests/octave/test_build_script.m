function test_build_script ()
% kovrel_build, the one-command user build, run into a temporary folder:
% every module builds, loads from there, answers a call with its known
% result, and agrees bit for bit with the module of the CMake build.

  names = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_cpsd_core', 'kovrel_iirfilter', ...
           'kovrel_filtfilt', 'kovrel_plan_core'};
  calls = {@call_specwin, @call_lpsd, @call_cpsd, @call_iirfilter, @call_filtfilt, @call_plan};

  % The CMake build's modules are on the path first: their answers are the
  % reference.
  ref = cell (size (names));
  for k = 1:numel (names)
    ref{k} = calls{k} ();
  end

  root = fileparts (fileparts (which ('kovrel_build')));
  outdir = tempname ();
  cleanup = onCleanup (@() remove_dir (outdir));
  got = kovrel_build (outdir);
  assert (strcmp (got, outdir), 'returns the output folder');
  addpath (outdir);
  for k = 1:numel (names)
    clear (names{k});
    where = which (names{k});
    assert (strncmp (where, outdir, numel (outdir)), ...
            sprintf ('%s loads from %s, not from the new build', names{k}, where));
    help_src = fullfile (root, 'modules', names{k}, [names{k} '.m']);
    assert (exist (fullfile (outdir, [names{k} '.m']), 'file') == exist (help_src, 'file'), ...
            [names{k} ': help file copied beside the module']);
    res = calls{k} ();
    assert (isequal (res, ref{k}), [names{k} ': differs from the CMake build']);
  end
  % Help text reaches the user from the copied file.
  txt = help ('kovrel_specwin');
  assert (~isempty (strfind (txt, 'kovrel_specwin')), 'help text of kovrel_specwin');

  % A name that is no module is refused before anything is built.
  try
    kovrel_build (outdir, {'kovrel_nothing'});
    error ('unknown module accepted');
  catch err
    assert (strncmp (err.message, 'kovrel_build: no module named ''kovrel_nothing''', 46), err.message);
  end
  rmpath (outdir);
  printf ('test_build_script: all checks passed\n');
end

function r = call_specwin ()
  evalc ('w = kovrel_specwin (''Hanning'', 8);');
  assert (w.ws == 4 && abs (w.ws2 - 3) < 1e-14 && w.nfft == 8 && w.win(5) == 1, 'Hanning 8');
  r = w;
end

function r = call_lpsd ()
  evalc ('w = kovrel_specwin (''HFT116D'', 64);');
  x = [2.5 * ones(1000, 1); sin(0.1 * (1:3000)')];
  L = [100; 250.5; 999];
  m = [0; 10.25; 30];
  evalc ('[P, Pxx, enbw] = kovrel_lpsd_core (x(1:1000), 10, L, L, 0 * m, L, w);');
  % Constant data at bin 0: P = 2 c^2 for any window.
  assert (all (abs (P / (2 * 2.5^2) - 1) < 1e-12), 'constant data');
  evalc ('[P, Pxx, enbw] = kovrel_lpsd_core (x, 10, L, L, m, L, w);');
  r = {P, Pxx, enbw};
end

function r = call_cpsd ()
  evalc ('w = kovrel_specwin (''HFT116D'', 64);');
  x = [sin(0.1 * (1:3000)'), cos(0.2 * (1:3000)')];
  R = kovrel_cpsd_core (x, 10, [10.25; 30], [250.5; 999], w, ...
                        struct ('pairs', 'all', 'olap', 0.5, 'order', 1, 'progress', false));
  r = R;
end

function f = worked_example_filter ()
  f = struct ('name', 'test', 'fs', 16384, 'ntaps', 3, 'a', [1 2 3], ...
              'b', [7 0.5 0.25], 'gain', 1, 'histin', [10 20], 'histout', [100 200]);
end

function r = call_iirfilter ()
  evalc ('[f, y] = kovrel_iirfilter (worked_example_filter (), [1 2 3 4 5], 5);');
  assert (isequal (y(:)', [-54 41 3 4.25 19.125]), 'worked example output');
  assert (isequal (f.histin, [4 5]) && isequal (f.histout, [4.25 19.125]) ...
          && isequal (f.b, [1 0.5 0.25]), 'worked example history');
  r = {f, y};
end

function r = call_filtfilt ()
  filt = worked_example_filter ();
  filt.histin = [0 0];
  filt.histout = [0 0];
  filt.b = [1 -0.5 0.06];
  x = sin (0.05 * (1:200));
  evalc ('[f, y] = kovrel_filtfilt (filt, x, numel (x));');
  assert (numel (y) == numel (x) && all (isfinite (y)), 'filtfilt output');
  r = {f, y};
end

function r = call_plan ()
  r = kovrel_plan_core (1e6, 100, struct ('olap', 'rov', 'Jdes', 50));
  assert (numel (r.f) == 50 && r.olap == r.window.rov / 100 && all (r.hop < r.n), 'plan');
end

function remove_dir (d)
  if exist (d, 'dir')
    confirm_recursive_rmdir (false, 'local');
    rmdir (d, 's');
  end
end
