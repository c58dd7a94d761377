function smoke_package (prefix)
% Runs in a fresh octave-cli after pkg install: the package loads, its
% modules and m-files come from the install prefix, every module answers a
% call with its known result, and kovrel_lpsd gives a calibrated spectrum.

  pkg ('load', 'kovrel');
  names = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_iirfilter', ...
           'kovrel_filtfilt', 'kovrel_cpsd_core', 'kovrel_plan_core', ...
           'kovrel_lpsd', 'kovrel_lpsd_plan', 'kovrel_cpsd', ...
           'kovrel_mscohere', 'kovrel_tfestimate'};
  for k = 1:numel (names)
    where = which (names{k});
    assert (strncmp (where, prefix, numel (prefix)), ...
            sprintf ('%s comes from %s, not from the package', names{k}, where));
  end
  for k = 1:6
    [~, ~, ext] = fileparts (which (names{k}));
    assert (strcmp (ext, '.mex'), [names{k} ' resolves to the module, not its help file']);
  end
  for k = 7:numel (names)
    txt = help (names{k});
    assert (~isempty (strfind (txt, 'Example:')), [names{k} ' help']);
  end
  % A module's help text comes from its help file, moved beside the module
  % at install time (kovrel_specwin's at least must be there).
  for k = 1:4
    help_file = regexprep (which (names{k}), '\.mex$', '.m');
    if k == 1 || exist (help_file, 'file')
      assert (exist (help_file, 'file') == 2, [names{k} ': help file beside the module']);
      txt = help (names{k});
      assert (~isempty (strfind (txt, names{k})), [names{k} ' help']);
    end
  end

  evalc ('w = kovrel_specwin (''Hanning'', 8);');
  assert (w.ws == 4 && w.nfft == 8 && w.win(5) == 1, 'kovrel_specwin');
  assert (rows (kovrel_specwin ()) == 31, 'names list');

  x = 2.5 * ones (1000, 1);
  evalc ('[P, Pxx, enbw] = kovrel_lpsd_core (x, 10, [1; 2], [1; 2], [0; 0], [100; 250], w);');
  assert (all (abs (P / (2 * 2.5^2) - 1) < 1e-12), 'kovrel_lpsd_core');

  f = struct ('name', 'test', 'fs', 16384, 'ntaps', 3, 'a', [1 2 3], ...
              'b', [7 0.5 0.25], 'gain', 1, 'histin', [10 20], 'histout', [100 200]);
  evalc ('[f1, y] = kovrel_iirfilter (f, [1 2 3 4 5], 5);');
  assert (isequal (y(:)', [-54 41 3 4.25 19.125]), 'kovrel_iirfilter');
  f.histin = [0 0]; f.histout = [0 0];
  evalc ('[f2, y] = kovrel_filtfilt (f, ones(1, 50), 50);');
  assert (numel (y) == 50 && all (isfinite (y)), 'kovrel_filtfilt');

  p = kovrel_plan_core (1e6, 100, struct ('Jdes', 50));
  assert (numel (p.f) == 50 && p.mainlobe == 6, 'kovrel_plan_core');

  randn ('state', 5);
  fs = 1000;  N = 2^17;  t = (0:N-1)' / fs;
  x = sin (2 * pi * 77.7 * t) + 1e-2 * randn (N, 1);
  [Pxx, fr, info] = kovrel_lpsd (x, fs);
  A = sqrt (2 * max (info.P));
  dens = mean (Pxx(fr > 200 & info.navg >= 50));
  printf ('smoke: amplitude %.5f (want 1), density %.4g (want %.4g)\n', A, dens, 2e-4 / fs);
  assert (abs (A - 1) < 5e-4, 'amplitude through the package');
  assert (abs (dens / (2e-4 / fs) - 1) < 0.03, 'density through the package');
  % The cross functions: a gain of 2 without noise.
  [T, fr] = kovrel_tfestimate (x, 2 * x, fs, 'Jdes', 30, 'olap', 'rov', 'order', 1);
  C = kovrel_mscohere (x, 2 * x, fs, 'Jdes', 30);
  assert (max (abs (T - 2)) < 1e-10 && max (abs (C - 1)) < 1e-10, 'cross functions through the package');
  printf ('smoke_package: all checks passed\n');
end
