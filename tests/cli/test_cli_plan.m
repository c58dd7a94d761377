function test_cli_plan ()
% The plan file of kovrel-lpsd against the plan of kovrel_lpsd_plan for the
% same record and options, read here byte by byte as the format lays it out
% (a tag, version and count, the scalars, the window's name, the columns as
% little-endian doubles): every column and scalar bit for bit. Then the
% program's spectrum of another record on that plan file against Octave's
% on the plan in memory, bit for bit.
  bin = getenv ('KOVREL_LPSD_CLI');
  assert (~isempty (bin), 'KOVREL_LPSD_CLI names the program');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));

  fs = 200;
  N = 15000;
  randn ('state', 21);
  x = randn (N, 2);
  first = fullfile (dir, 'first.bin');
  second = fullfile (dir, 'second.bin');
  write_raw (first, x(:, 1));
  write_raw (second, x(:, 2));
  cases = {
    '--jdes 80', {'Jdes', 80}
    '--window Kaiser --psll 133.7 --olap rov --jdes 40', ...
        {'window', 'Kaiser', 'psll', 133.7, 'olap', 'rov', 'Jdes', 40}
    '--window flattop --psll 70 --fmin 0.3 --fmax 90 --jdes 33', ...
        {'window', 'flattop', 'psll', 70, 'fmin', 0.3, 'fmax', 90, 'Jdes', 33}
    '--window Hanning --kdes 20 --kmin 4 --olap 0.25 --jdes 64', ...
        {'window', 'Hanning', 'Kdes', 20, 'Kmin', 4, 'olap', 0.25, 'Jdes', 64}
  };
  columns_ = {'f', 'rdes', 'rpp', 'L', 'm', 'n', 'r', 'navg', 'hop'};
  scalars = {'N', 'fs', 'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin', 'olap', 'ravg', 'rmin', ...
             'mainlobe'};
  for k = 1:rows (cases)
    file = fullfile (dir, sprintf ('plan%d.bin', k));
    run_ok (bin, sprintf ('%s --format float64 --fs %g %s --save-plan %s --out %s --force --quiet', ...
                          first, fs, cases{k, 1}, file, fullfile (dir, 'first.csv')));
    F = read_plan (file);
    plan = kovrel_lpsd_plan (N, fs, cases{k, 2}{:});
    what = sprintf ('case %d', k);
    assert (strcmp (F.name, plan.window.name), '%s: window %s, expected %s', what, F.name, ...
            plan.window.name);
    assert (F.J == numel (plan.f), '%s: %d frequencies', what, F.J);
    for c = 1:numel (columns_)
      same_bits (F.(columns_{c}), plan.(columns_{c}), [what ' column ' columns_{c}]);
    end
    for c = 1:numel (scalars)
      same_bits (F.(scalars{c}), plan.(scalars{c}), [what ' ' scalars{c}]);
    end

    % Another record on the plan file, against Octave on the plan itself.
    out = fullfile (dir, sprintf ('second%d.csv', k));
    run_ok (bin, sprintf ('%s --format float64 --fs %g --plan %s --order 1 --out %s --quiet', ...
                          second, fs, file, out));
    R = read_csv (out);
    [P, f, info] = kovrel_lpsd (x(:, 2), fs, 'plan', plan, 'order', 1);
    same_bits (R.f, f, [what ' f']);
    same_bits (R.Pxx_1, P, [what ' Pxx']);
    same_bits (R.sd_1, info.sd, [what ' sd']);
    same_bits (R.K, info.K, [what ' K']);
  end
  printf ('test_cli_plan: all checks passed\n');
end

% The plan file as its format lays it out.
function F = read_plan (file)
  fid = fopen (file, 'r', 'ieee-le');
  tag = fread (fid, [1 8], 'uint8=>char');
  assert (strcmp (tag, sprintf ('kvlplan\n')), 'the tag of a plan file');
  version = fread (fid, 1, 'uint32');
  assert (version == 1, 'version %d', version);
  F.J = fread (fid, 1, 'uint32');
  s = fread (fid, 12, 'float64');
  names = {'N', 'fs', 'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin', 'olap', 'ravg', 'rmin', ...
           'mainlobe', 'level'};
  for k = 1:numel (names)
    F.(names{k}) = s(k);
  end
  name = fread (fid, [1 24], 'uint8=>char');
  F.name = name(1:find (name == char (0), 1) - 1);
  cols = {'f', 'rdes', 'rpp', 'L', 'm', 'n', 'r', 'navg', 'hop'};
  for k = 1:numel (cols)
    F.(cols{k}) = fread (fid, F.J, 'float64');
  end
  fread (fid, 1, 'uint64');
  [~, count] = fread (fid, 1, 'uint8');
  fclose (fid);
  assert (count == 0, 'bytes after the check sum');
end

function write_raw (name, v)
  fid = fopen (name, 'w');
  fwrite (fid, v, 'float64', 0, 'ieee-le');
  fclose (fid);
end

function run_ok (bin, args)
  [status, text] = system (sprintf ('%s %s 2>&1', bin, args));
  if status ~= 0
    error ('kovrel-lpsd %s: exit %d: %s', args, status, text);
  end
end

function R = read_csv (file)
  fid = fopen (file, 'r');
  head = fgetl (fid);
  fclose (fid);
  names = strsplit (head, ',');
  M = dlmread (file, ',', 1, 0);
  R = struct ();
  for k = 1:numel (names)
    R.(names{k}) = M(:, k);
  end
end

function same_bits (a, b, what)
  a = a(:);
  b = b(:);
  assert (isequal (size (a), size (b)), '%s: %d values, expected %d', what, numel (a), numel (b));
  assert (isequal (typecast (a, 'uint64'), typecast (b, 'uint64')), '%s: bits differ', what);
end

function remove_dir (dir)
  confirm_recursive_rmdir (false, 'local');
  rmdir (dir, 's');
end
