function test_cli_errors ()
% kovrel-lpsd's answers to bad command lines and bad files: a message that
% starts with "### ", exit status 2 (command line) or 1 (run), and no
% result file left behind; Ctrl-C stops a run with status 130 and removes
% its temporary file.
  bin = getenv ('KOVREL_LPSD_CLI');
  assert (~isempty (bin), 'KOVREL_LPSD_CLI names the program');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));

  good = fullfile (dir, 'good.bin');
  fid = fopen (good, 'w', 'ieee-le');
  randn ('state', 3);
  fwrite (fid, randn (2, 4000), 'float32');
  fclose (fid);
  short = fullfile (dir, 'short.bin');
  fid = fopen (short, 'w');
  fwrite (fid, randn (1, 3000), 'float32');
  fclose (fid);
  partial = fullfile (dir, 'partial.bin');
  fid = fopen (partial, 'w');
  fwrite (fid, zeros (1, 4001), 'uint8');
  fclose (fid);
  exists = fullfile (dir, 'exists.csv');
  fid = fopen (exists, 'w');
  fputs (fid, 'keep me');
  fclose (fid);
  h5 = fullfile (dir, 'x.h5');
  X = randn (1000, 1);
  save ('-hdf5', h5, 'X');
  out = fullfile (dir, 'out.csv');
  src = [good ' --format float32 --fs 10'];
  src2 = [good ' --format float32 --channels 2 --fs 10'];

  cases = {
    % arguments                                    status  message
    '',                                              2, 'no input file'
    [good ' --format float32'],                      2, 'sampling rate is missing'
    [src ' --bogus'],                                2, 'unknown option ''--bogus'''
    [src ' --jdes'],                                 2, '--jdes needs a value'
    [src ' --fs -1'],                                2, '--fs: ''-1'' is not a valid HZ'
    [src ' --fs 1e999'],                             2, '--fs: ''1e999'''
    [src ' --olap 1'],                               2, '''--olap'' must be a fraction from 0 up to (not including) 1, or ''rov'' (got 1)'
    [src ' --order 3'],                              2, '''--order'' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola) (got 3)'
    [src ' --channels 0'],                           2, '--channels: ''0'''
    [src ' --estimate spectrum'],                    2, '--estimate: ''spectrum'''
    [src ' --average mode'],                         2, '--average'
    [src ' --quiet=yes'],                            2, '--quiet takes no value'
    [src ' --estimate cpsd --scaling asd'],          2, 'asd applies to auto spectra'
    [src ' --estimate coherence'],                   2, 'only one'
    [src ' --window Hanningg'],                      2, 'unknown window'
    [src ' --jdes 1'],                               2, '--jdes must be at least 2 (got 1)'
    [src ' --fmax 6'],                               2, 'fmax'
    [good ' --fs 10'],                               2, 'give its sample type with --format'
    [h5 ' --fs 10'],                                 2, 'name the dataset with --dataset'
    [h5 ' --fs 10 --dataset /nothing'],              1, 'no dataset ''/nothing'''
    [h5 ' --fs 10 --dataset /X/value --samples 1001'], 1, 'fewer than the 1001'
    [fullfile(dir, 'none.bin') ' --format int16 --fs 10'], 1, 'No such file'
    [dir ' --format int16 --fs 10'],                 1, 'is a directory'
    [partial ' --format float32 --channels 3 --fs 10'], 1, 'left over'
    [src ' --offset 99999'],                         1, 'beyond the end'
    [src ' --samples 99999'],                        1, 'fewer than'
    [src2 ' ' short],                                1, 'must be equally long'
    [src ' --out ' exists],                          1, 'exists; --force replaces it'
    [src ' --out ' fullfile(dir, 'no', 'such', 'dir.csv')], 1, 'cannot create a file beside'
  };
  for k = 1:rows (cases)
    [status, text] = system (sprintf ('%s %s 2>&1 >/dev/null', bin, cases{k, 1}));
    if status ~= cases{k, 2} || isempty (strfind (text, cases{k, 3})) ...
       || ~strncmp (text, '### ', 4)
      error ('kovrel-lpsd %s: exit %d, expected %d with "%s"; it said: %s', ...
             cases{k, 1}, status, cases{k, 2}, cases{k, 3}, text);
    end
  end
  assert (strcmp (fileread (exists), 'keep me'), 'an existing result stays without --force');
  leftovers = glob (fullfile (dir, '*.part-*'));
  assert (isempty (leftovers), 'no temporary file stays after a failure');

  % --force replaces; --help and --version answer on stdout with status 0.
  [status, text] = system (sprintf ('%s %s --out %s --force 2>&1', bin, src, exists));
  assert (status == 0, text);
  assert (strncmp (fileread (exists), 'f,Pxx_1,sd_1,', 13), 'the result replaced the file');
  [status, text] = system (sprintf ('%s --help', bin));
  assert (status == 0 && ~isempty (strfind (text, 'usage: kovrel-lpsd FILE')), text);
  assert (~isempty (strfind (text, '--estimate')), 'the usage lists the options');
  [status, text] = system (sprintf ('%s --version', bin));
  assert (status == 0 && ~isempty (regexp (text, '^kovrel-lpsd \d', 'once')), text);
  % With no --out the result goes to stdout; a warning of the plan to stderr.
  [status, text] = system (sprintf ('%s %s --jdes 20 2>/dev/null', bin, src));
  assert (status == 0 && strncmp (text, 'f,Pxx_1,', 8), text);
  [status, text] = system (sprintf ('%s %s --jdes 20 2>&1 >/dev/null', bin, src));
  assert (status == 0 && ~isempty (strfind (text, 'kovrel-lpsd: warning: ')), text);
  [status, text] = system (sprintf ('%s %s --jdes 20 --quiet 2>&1 >/dev/null', bin, src));
  assert (status == 0 && isempty (text), text);

  % Ctrl-C: a run of several seconds on one thread, interrupted after a
  % moment, exits with 130 and leaves neither result nor temporary file.
  long = fullfile (dir, 'long.bin');
  fid = fopen (long, 'w');
  fwrite (fid, randn (1, 2^22), 'float32');
  fclose (fid);
  stopped = fullfile (dir, 'stopped.csv');
  cmd = sprintf (['%s %s --format float32 --channels 2 --fs 1 --olap 0.9 --threads 1 ' ...
                  '--estimate coherence --progress --out %s'], bin, long, stopped);
  tic;
  [status, text] = system (sprintf ('timeout --preserve-status -s INT 1 %s 2>&1', cmd));
  assert (status == 130, sprintf ('exit %d after Ctrl-C: %s', status, text));
  assert (toc < 10, 'Ctrl-C stops the run at once');
  assert (~exist (stopped, 'file'), 'no result after Ctrl-C');
  assert (isempty (glob (fullfile (dir, '*.part-*'))), 'no temporary file after Ctrl-C');
  printf ('test_cli_errors: every failure answered\n');
end

function remove_dir (dir)
  confirm_recursive_rmdir (false, 'local');
  rmdir (dir, 's');
end
