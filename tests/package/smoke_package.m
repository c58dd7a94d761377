function smoke_package (prefix)
% Runs in a fresh octave-cli after pkg install: the package loads, its
% modules and m-files come from the install prefix, every module answers a
% call with its known result, and kovrel_lpsd gives a calibrated spectrum.

  pkg ('load', 'kovrel');
  names = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_iirfilter', ...
           'kovrel_filtfilt', 'kovrel_sosfilter', 'kovrel_sosfiltfilt', ...
           'kovrel_cpsd_core', 'kovrel_plan_core', ...
           'kovrel_lpsd', 'kovrel_lpsd_plan', 'kovrel_cpsd', ...
           'kovrel_mscohere', 'kovrel_tfestimate', 'kovrel_sos_from_zpk', ...
           'kovrel_sos_from_tf', 'kovrel_sos_from_sos', 'kovrel_sos_filter', ...
           'kovrel_sos_filtfilt', 'kovrel_sos_reset', 'kovrel_iir_from_tf', ...
           'kovrel_file', 'kovrel_stream_core'};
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
  for k = 1:6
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
  c = struct ('name', 'w', 'fs', 1, 'sos', [1 2 1 1 -0.5 0.25], 'gain', 0.5, 'state', []);
  [c1, y] = kovrel_sosfilter (c, [1 2 3 4]);
  assert (isequal (y, [0.5 2.25 5 7.9375]) && isequal (c1.state, [8.21875 0.015625]), ...
          'kovrel_sosfilter');
  y = kovrel_sosfiltfilt (c, 3 * ones (40, 1));
  assert (max (abs (y / (3 * (0.5 * 4 / 0.75)^2) - 1)) < 1e-12, 'kovrel_sosfiltfilt');

  % The m-functions over the modules, their private helpers included: a
  % second-order design by hand (double pole at 0.5, double zero at -1),
  % filtered in two blocks, zero-phase, and as the direct-form structure.
  s = kovrel_sos_from_zpk ([-1; -1], [0.5; 0.5], 0.0625);
  assert (isequal (s.sos, [1 2 1 1 -1 0.25]), 'kovrel_sos_from_zpk');
  [s, y1] = kovrel_sos_filter (s, [1 0]);
  [s, y2] = kovrel_sos_filter (s, [0 0]);
  assert (isequal ([y1 y2], [0.0625 0.1875 0.234375 0.1875]), 'kovrel_sos_filter');
  assert (isequal (kovrel_sos_reset (s).state, zeros (1, 2)), 'kovrel_sos_reset');
  y = kovrel_sos_filtfilt (s, 3 * ones (40, 1));
  assert (max (abs (y / 3 - 1)) < 1e-12, 'kovrel_sos_filtfilt');
  t = kovrel_sos_from_tf ([1 2 1], [1 -1 0.25]);
  u = kovrel_sos_from_sos ([1 2 1 1 -1 0.25]);
  assert (max (abs (t.sos - u.sos)) < 1e-7 && t.gain == 1, 'kovrel_sos_from_tf, _from_sos');
  f = kovrel_iir_from_tf ([1 2 1], [4 -4 1]);
  evalc ('[~, y] = kovrel_iirfilter (f, [1 0 0 0], 4);');
  assert (isequal (y(:)', [0.25 0.75 0.9375 0.75]), 'kovrel_iir_from_tf');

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
  % A record on disk through the package's HDF5-linked module.
  name = [tempname() '.bin'];
  fid = fopen (name, 'w');
  fwrite (fid, [x, 2 * x]', 'float64', 0, 'ieee-be');
  fclose (fid);
  src = kovrel_file (name, 'Format', 'float64', 'ByteOrder', 'big', 'Channels', 2);
  T2 = kovrel_tfestimate (setfield (src, 'select', 1), setfield (src, 'select', 2), fs, ...
                          'Jdes', 30, 'olap', 'rov', 'order', 1);
  delete (name);
  assert (isequal (T2, T), 'a record on disk through the package');
  printf ('smoke_package: all checks passed\n');
end
