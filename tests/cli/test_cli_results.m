function test_cli_results ()
% Results saved by Octave (kovrel_save_result) and by kovrel-lpsd --out
% x.h5 for the same record and options hold the same columns, in the same
% order, bit for bit, and the same settings; kovrel_load_result reads
% either back, and a loaded result saved again reads back the same. Files
% that are no result are refused by name.
  bin = getenv ('KOVREL_LPSD_CLI');
  assert (~isempty (bin), 'KOVREL_LPSD_CLI names the program');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));
  fs = 250;
  N = 30000;
  randn ('state', 31);
  e = randn (N, 3);
  x = [e(:, 1), filter([0.3 0.2], [1 -0.6], e(:, 1)) + 0.2 * e(:, 2), 0.5 * e(:, 1) + e(:, 3)];
  rec = fullfile (dir, 'rec.f64');
  fid = fopen (rec, 'w', 'ieee-le');
  fwrite (fid, x', 'float64');
  fclose (fid);
  src = sprintf ('%s --format float64 --channels 3 --fs %g --quiet', rec, fs);

  % Command line arguments; the Octave call of the same estimate.
  cases = {
    '--jdes 60 --scaling asd --scale 0.5 --unit V', ...
      @() kovrel_lpsd (x(:, 2), fs, 'Jdes', 60, 'scaling', 'asd', 'scale', 0.5, 'unit', 'V'), 2;
    '--jdes 50 --olap rov --order 1', ...
      @() kovrel_lpsd (x(:, 1), fs, 'Jdes', 50, 'olap', 'rov', 'order', 1), 1;
    '--jdes 50 --estimate cpsd --scaling spectrum', ...
      @() kovrel_cpsd (x(:, 1), x(:, 2:3), fs, 'Jdes', 50, 'scaling', 'spectrum'), 0;
    '--jdes 50 --estimate coherence', ...
      @() kovrel_mscohere (x(:, 1), x(:, 2:3), fs, 'Jdes', 50), 0;
    '--jdes 40 --estimate tf --average median --unit Pa', ...
      @() kovrel_tfestimate (x(:, 1), x(:, 2:3), fs, 'Jdes', 40, 'average', 'median', 'unit', 'Pa'), 0};
  for k = 1:rows (cases)
    cli = fullfile (dir, sprintf ('cli%d.h5', k));
    oct = fullfile (dir, sprintf ('oct%d.h5', k));
    args = cases{k, 1};
    if cases{k, 3} > 0
      % One channel of the record: the command line's own file of it.
      one = fullfile (dir, sprintf ('one%d.f64', k));
      fid = fopen (one, 'w', 'ieee-le');
      fwrite (fid, x(:, cases{k, 3}), 'float64');
      fclose (fid);
      run_ok (bin, sprintf ('%s --format float64 --fs %g --quiet %s --out %s', one, fs, args, cli));
    else
      run_ok (bin, sprintf ('%s %s --out %s', src, args, cli));
    end
    [est, f, info] = cases{k, 2} ();
    kovrel_save_result (oct, est, f, info);
    A = kovrel_load_result (cli);
    B = kovrel_load_result (oct);
    assert (isequal (fieldnames (A), fieldnames (B)), args);
    names = fieldnames (A);
    for c = 1:numel (names)
      if ~strcmp (names{c}, 'attributes')
        assert (isequaln (A.(names{c}), B.(names{c})), [args ': ' names{c}]);
      end
    end
    a = rmfield (A.attributes, {'program', 'files', 'pairs'});
    b = rmfield (B.attributes, {'program', 'files', 'pairs'});
    assert (isequaln (a, b), args);
    % A loaded result saved again is the same result.
    again = fullfile (dir, sprintf ('again%d.h5', k));
    kovrel_save_result (again, B);
    assert (isequaln (kovrel_load_result (again), B), args);
  end

  % Refusals: an existing file without 'overwrite', files that are no result.
  good = fullfile (dir, 'oct1.h5');
  try
    kovrel_save_result (good, kovrel_load_result (good));
    error ('replaced without overwrite');
  catch err
    assert (~isempty (strfind (err.message, 'exists')), err.message);
  end
  kovrel_save_result (good, kovrel_load_result (good), 'overwrite', true);
  fid = fopen (good, 'r');  bytes = fread (fid, Inf, 'uint8=>uint8');  fclose (fid);
  bad = {fullfile(dir, 'cut.h5'), bytes(1:floor(end / 2));
         fullfile(dir, 'text.h5'), uint8('f,Pxx_1,1,2')';
         fullfile(dir, 'empty.h5'), zeros(0, 1, 'uint8')};
  for k = 1:rows (bad)
    fid = fopen (bad{k, 1}, 'w');  fwrite (fid, bad{k, 2}, 'uint8');  fclose (fid);
  end
  octave_file = fullfile (dir, 'octave.h5');
  y = 1;
  save ('-hdf5', octave_file, 'y');       % Octave's own layout: no columns
  % A name that is not valid UTF-8 (the random calls found the message's
  % handling failing on it) is refused like any missing file.
  for p = [bad(:, 1)', {octave_file, dir, fullfile(dir, 'none.h5'), char(200), char([119 128 195])}]
    try
      kovrel_load_result (p{1});
      error ('read %s', p{1});
    catch err
      assert (strcmp (err.identifier, 'kovrel:result:file'), [p{1} ': ' err.identifier]);
      assert (~isempty (strfind (err.message, p{1})), 'the message names the file');
    end
  end
end

function run_ok (bin, args)
  [status, text] = system (sprintf ('%s %s 2>&1', bin, args));
  if status ~= 0
    error ('kovrel-lpsd %s: exit %d: %s', args, status, text);
  end
end

function remove_dir (dir)
  confirm_recursive_rmdir (false, 'local');
  rmdir (dir, 's');
end
