function test_kovrel_file ()
% Records on disk (kovrel_file, kovrel_stream_core): raw files of every
% sample type and byte order, with 1 to 3 channels and header offsets, and
% HDF5 datasets written by Octave and by h5py, give what kovrel_lpsd,
% kovrel_cpsd, kovrel_mscohere and kovrel_tfestimate give for the same
% samples in memory, bit for bit (every field); every refusal with its
% identifier or text; the non-finite warning. The gateway on its own:
% test_stream_core.

  warning ('off', 'backtrace');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));
  check_raw_formats (dir);
  check_octave_hdf5 (dir);
  check_h5py (dir);
  check_nonfinite (dir);
  check_option_refusals (dir);
  check_record_refusals (dir);
  printf ('test_kovrel_file: all checks passed\n');
end

function remove_dir (dir)
  confirm_recursive_rmdir (false);
  rmdir (dir, 's');
end

% Equal values, NaN where the other has NaN (a frequency without a whole
% segment, a segment holding a NaN sample).
function same (a, b, what)
  if ~isequaln (a, b)
    error ('test_kovrel_file: %s differs from the same samples in memory', what);
  end
  if isstruct (a)
    % isequal on structures compares fields by name: the order too.
    if ~isequal (fieldnames (a), fieldnames (b))
      error ('test_kovrel_file: %s has other fields than in memory', what);
    end
  end
end

function check_raw_formats (dir)
  % type, byte order, channels, offset, options of the call
  table = {
    'int16',   'little', 1, 0,   {}
    'int16',   'big',    3, 512, {'olap', 'rov', 'order', 1}
    'int32',   'little', 2, 7,   {'average', 'median'}
    'int32',   'big',    1, 3,   {'order', 2, 'scaling', 'asd'}
    'float32', 'little', 3, 1,   {'olap', 0.5, 'order', 0}
    'float32', 'big',    2, 0,   {'window', 'Hanning', 'scaling', 'spectrum'}
    'float64', 'little', 2, 100, {'window', 'Kaiser', 'psll', 150, 'Jdes', 30}
    'float64', 'big',    1, 8,   {'olap', 'rov', 'average', 'median', 'order', 1}
  };
  fs = 250;
  for r = 1:rows (table)
    [type, order, C, offset, opts] = table{r, :};
    [x, prec] = record_samples (type, 3000 + 37 * r, C, r);
    name = record_write (dir, x, prec, order, offset);
    src = kovrel_file (name, 'Format', type, 'ByteOrder', order, 'Channels', C, ...
                       'Offset', offset);
    what = sprintf ('%s %s-endian, %d channel(s), offset %d', type, order, C, offset);
    sized = kovrel_file (src);
    if sized.N ~= rows (x) || sized.C ~= C
      error ('test_kovrel_file: %s: kovrel_file tells %d x %d, not %d x %d', what, ...
             sized.N, sized.C, rows (x), C);
    end
    for c = 1:C
      one = src;
      one.select = c;
      [P1, f1, i1] = kovrel_lpsd (one, fs, opts{:});
      [P2, f2, i2] = kovrel_lpsd (x(:, c), fs, opts{:});
      same ({P1, f1, i1}, {P2, f2, i2}, [what ', kovrel_lpsd']);
    end
    copts = opts;
    at = find (strcmpi (copts(1:2:end), 'scaling'));
    if ~isempty (at) && strcmp (copts{2 * at}, 'asd')
      copts(2 * at - 1:2 * at) = [];
    end
    [P1, f1, i1] = kovrel_cpsd (src, [], fs, copts{:});
    [P2, f2, i2] = kovrel_cpsd (x, [], fs, copts{:});
    same ({P1, f1, i1}, {P2, f2, i2}, [what ', kovrel_cpsd']);
    if C >= 2
      % x from the last channel, y from the others in reverse order: the
      % channel choice and its order reach the results.
      sx = src;
      sx.select = C;
      sy = src;
      sy.select = C - 1:-1:1;
      for fn = {@kovrel_cpsd, @kovrel_mscohere, @kovrel_tfestimate}
        [E1, f1, i1] = fn{1} (sx, sy, fs, copts{:});
        [E2, f2, i2] = fn{1} (x(:, C), x(:, C - 1:-1:1), fs, copts{:});
        same ({E1, f1, i1}, {E2, f2, i2}, [what ', ' func2str(fn{1})]);
      end
    end
  end
  % 'Samples' reads the first samples only; bytes after them are ignored.
  [x, prec] = record_samples ('int16', 5000, 2, 20);
  name = record_write (dir, x, prec, 'little', 4);
  src = kovrel_file (name, 'Format', 'int16', 'Channels', 2, 'Offset', 4, ...
                     'Samples', 4321, 'Select', [2 1]);
  [P1, f1, i1] = kovrel_cpsd (src, [], 10, 'olap', 0.3);
  [P2, f2, i2] = kovrel_cpsd (x(1:4321, [2 1]), [], 10, 'olap', 0.3);
  same ({P1, f1, i1}, {P2, f2, i2}, 'Samples and Select');
  % Aliases of the options' values.
  a = kovrel_file (name, 'format', 'single', 'byteorder', 'ieee-be');
  b = kovrel_file (name, 'Format', 'float32', 'ByteOrder', 'b');
  if ~isequal (a, b) || ~strcmp (a.format, 'float32') || ~strcmp (a.byteorder, 'big')
    error ('test_kovrel_file: option aliases are not taken as their names');
  end
end

function check_octave_hdf5 (dir)
  [x, ~] = record_samples ('float64', 4000, 2, 40);
  xi = int16 (record_samples ('int16', 3500, 1, 41));
  xs = single (record_samples ('float32', 3000, 3, 42)).';    % 3 x 3000: time along rows
  name = fullfile (dir, 'octave.h5');
  save ('-hdf5', name, 'x', 'xi', 'xs');
  fs = 1000;
  % The variable's name finds Octave's /name/value.
  for d = {'x', '/x', '/x/value'}
    src = kovrel_file (name, 'Dataset', d{1});
    [P1, f1, i1] = kovrel_cpsd (src, [], fs, 'olap', 'rov');
    [P2, f2, i2] = kovrel_cpsd (x, [], fs, 'olap', 'rov');
    same ({P1, f1, i1}, {P2, f2, i2}, ['Octave HDF5 dataset ' d{1}]);
  end
  src = kovrel_file (name, 'Dataset', 'x', 'TimeDim', 1, 'Select', 2);
  [P1, f1, i1] = kovrel_lpsd (src, fs, 'order', 1);
  [P2, f2, i2] = kovrel_lpsd (x(:, 2), fs, 'order', 1);
  same ({P1, f1, i1}, {P2, f2, i2}, 'Octave HDF5, TimeDim 1, Select');
  [P1, f1, i1] = kovrel_lpsd (kovrel_file (name, 'Dataset', 'xi'), fs);
  [P2, f2, i2] = kovrel_lpsd (double (xi), fs);
  same ({P1, f1, i1}, {P2, f2, i2}, 'Octave HDF5 int16 vector');
  % 'Samples' takes the first samples of a dataset, as of a raw file.
  src = kovrel_file (name, 'Dataset', 'x', 'Samples', 2500);
  [P1, f1, i1] = kovrel_cpsd (src, [], fs);
  [P2, f2, i2] = kovrel_cpsd (x(1:2500, :), [], fs);
  same ({P1, f1, i1}, {P2, f2, i2}, 'Octave HDF5 dataset, Samples');
  % A 3 x 3000 variable: time along its second dimension, found as the
  % longer one and when named.
  for t = {{}, {'TimeDim', 2}}
    src = kovrel_file (name, 'Dataset', 'xs', t{1}{:});
    [T1, f1, i1] = kovrel_tfestimate (setfield (src, 'select', 1), ...
                                      setfield (src, 'select', [2 3]), fs);
    [T2, f2, i2] = kovrel_tfestimate (double (xs(1, :)'), double (xs(2:3, :)'), fs);
    same ({T1, f1, i1}, {T2, f2, i2}, 'Octave HDF5 single 3 x N');
  end
end

% A MATLAB v7.3-like dataset: h5py writes a (C, N) array, which MATLAB
% shows as N x C.
function check_h5py (dir)
  py = '/usr/bin/python3';
  [st, ~] = system ([py ' -c "import h5py, numpy"']);
  if st ~= 0
    printf ('test_kovrel_file: h5py is not installed; its datasets are not checked\n');
    return;
  end
  [x, prec] = record_samples ('float32', 3100, 2, 50);
  raw = record_write (dir, x, prec, 'little', 0);
  name = fullfile (dir, 'h5py.h5');
  code = sprintf (['import h5py, numpy; ' ...
                   'a = numpy.fromfile(''%s'', dtype=''<f4'').reshape(-1, 2).T.copy(); ' ...
                   'f = h5py.File(''%s'', ''w''); f.create_dataset(''x'', data=a); ' ...
                   'f.create_dataset(''g/y'', data=a[0]); f.close()'], raw, name);
  [st, out] = system (sprintf ('%s -c "%s"', py, code));
  if st ~= 0
    error ('test_kovrel_file: h5py could not write the file: %s', out);
  end
  for t = {{}, {'TimeDim', 1}}
    src = kovrel_file (name, 'Dataset', '/x', t{1}{:});
    [C1, f1, i1] = kovrel_mscohere (setfield (src, 'select', 2), ...
                                    setfield (src, 'select', 1), 100, 'average', 'median');
    [C2, f2, i2] = kovrel_mscohere (x(:, 2), x(:, 1), 100, 'average', 'median');
    same ({C1, f1, i1}, {C2, f2, i2}, 'h5py (C, N) dataset');
  end
  [P1, f1, i1] = kovrel_lpsd (kovrel_file (name, 'Dataset', 'g/y'), 100);
  [P2, f2, i2] = kovrel_lpsd (x(:, 1), 100);
  same ({P1, f1, i1}, {P2, f2, i2}, 'h5py 1-D dataset in a group');
end

function check_nonfinite (dir)
  [x, prec] = record_samples ('float64', 3000, 2, 60);
  x(1234, 1) = NaN;
  x(77, 2) = Inf;
  x(2900, 2) = -Inf;
  name = record_write (dir, x, prec, 'little', 0);
  src = kovrel_file (name, 'Format', 'double', 'Channels', 2);
  lastwarn ('');
  [P1, f1, i1] = kovrel_cpsd (src, [], 1);
  [msg1, id1] = lastwarn ();
  lastwarn ('');
  [P2, f2, i2] = kovrel_cpsd (x, [], 1);
  [msg2, id2] = lastwarn ();
  same ({P1, f1, i1}, {P2, f2, i2}, 'a record with NaN and Inf');
  if ~strcmp (id1, 'kovrel:lpsd:nonfinite') || ~strcmp (msg1, msg2) || i1.nonfinite ~= 3
    error ('test_kovrel_file: the non-finite warning differs: "%s" (%s), in memory "%s"', ...
           msg1, id1, msg2);
  end
  % The gateway's own warning, and its count in R.
  lastwarn ('');
  w = kovrel_specwin ('Hanning', 10);
  R = kovrel_stream_core (setfield (src, 'select', 1), 1, 3, 100, w);
  [msg, id] = lastwarn ();
  if R.nonfinite ~= 1 || ~strcmp (id, 'kovrel:lpsd:nonfinite') ...
     || isempty (strfind (msg, '1 of the 3000 samples'))
    error ('test_kovrel_file: kovrel_stream_core warned "%s" (%s), nonfinite %d', msg, id, ...
           R.nonfinite);
  end
end

function expect_error (fn, args, id, text)
  try
    fn (args{:});
  catch err
    if ~isempty (id) && ~strcmp (err.identifier, id)
      error ('test_kovrel_file: expected identifier %s, got %s (%s)', id, err.identifier, ...
             err.message);
    end
    if isempty (regexp (err.message, text, 'once'))
      error ('test_kovrel_file: expected a message matching "%s", got "%s"', text, err.message);
    end
    return;
  end
  error ('test_kovrel_file: no error; expected "%s"', text);
end

function check_option_refusals (dir)
  f = fullfile (dir, 'any.bin');
  bad = {
    {},                                           'kovrel:file:usage',  'kovrel_file: usage'
    {struct('a', 1)},                            'kovrel:file:usage',  'must be a source made by kovrel_file'
    {5},                                          'kovrel:file:file',   'the file must be named by a character string'
    {''},                                         'kovrel:file:file',   'the file must be named'
    {f},                                          'kovrel:file:format', 'say how .* holds the samples'
    {f, 'Format'},                                'kovrel:file:option', 'options come in name-value pairs'
    {f, 3, 'int16'},                              'kovrel:file:option', 'option names must be character strings'
    {f, 'Fmt', 'int16'},                          'kovrel:file:option', 'unknown option ''Fmt'' \(known: Format, ByteOrder'
    {f, 'Format', 'uint8'},                       'kovrel:file:format', '''Format'' must be ''int16'', ''int32'''
    {f, 'Format', 'int16', 'Dataset', '/x'},      'kovrel:file:format', 'not both'
    {f, 'Format', 'int16', 'ByteOrder', 'middle'}, 'kovrel:file:ByteOrder', '''ByteOrder'' must be ''little'' or ''big'''
    {f, 'Format', 'int16', 'Channels', 0},        'kovrel:file:Channels', '''Channels'' must be a whole number from 1 to 65536'
    {f, 'Format', 'int16', 'Channels', 2.5},      'kovrel:file:Channels', 'whole number'
    {f, 'Format', 'int16', 'Channels', 7e4},      'kovrel:file:Channels', 'whole number'
    {f, 'Format', 'int16', 'Offset', -1},         'kovrel:file:Offset',   '''Offset'' must be a whole number from 0'
    {f, 'Format', 'int16', 'Offset', NaN},        'kovrel:file:Offset',   'whole number'
    {f, 'Format', 'int16', 'Samples', 0},         'kovrel:file:Samples',  '''Samples'' must be a whole number from 1'
    {f, 'Format', 'int16', 'Samples', Inf},       'kovrel:file:Samples',  'whole number'
    {f, 'Format', 'int16', 'Select', [1 0]},      'kovrel:file:Select',   '''Select'' must be a vector of channel numbers'
    {f, 'Format', 'int16', 'Select', [1.5]},      'kovrel:file:Select',   'channel numbers'
    {f, 'Format', 'int16', 'Select', ones(2)},   'kovrel:file:Select',   'channel numbers'
    {f, 'Format', 'int16', 'Select', {1}},        'kovrel:file:Select',   'channel numbers'
    {f, 'Format', 'int16', 'TimeDim', 1},         'kovrel:file:option',   '''TimeDim'' applies to HDF5 datasets'
    {f, 'Dataset', '/x', 'Channels', 2},          'kovrel:file:option',   '''Channels'' applies to raw files'
    {f, 'Dataset', '/x', 'Offset', 2},            'kovrel:file:option',   '''Offset'' applies to raw files'
    {f, 'Dataset', ''},                           'kovrel:file:Dataset',  '''Dataset'' must be the dataset''s path'
    {f, 'Dataset', 7},                            'kovrel:file:Dataset',  'dataset''s path'
    {f, 'Dataset', '/x', 'TimeDim', 3},           'kovrel:file:TimeDim',  '''TimeDim'' must be a whole number from 1 to 2'
  };
  for c = 1:rows (bad)
    expect_error (@kovrel_file, bad{c, 1}, bad{c, 2}, bad{c, 3});
  end
end

function check_record_refusals (dir)
  [x, prec] = record_samples ('int16', 2000, 2, 70);
  name = record_write (dir, x, prec, 'little', 3);
  good = kovrel_file (name, 'Format', 'int16', 'Channels', 2, 'Offset', 3);
  short = kovrel_file (name, 'Format', 'int16', 'Channels', 2, 'Offset', 3, 'Samples', 1500);
  missing = kovrel_file (fullfile (dir, 'none.bin'), 'Format', 'int16');
  w = kovrel_specwin ('Hanning', 10);
  % The functions over records.
  calls = {
    @kovrel_lpsd,       {[good, short], 1},      'kovrel:lpsd:data', 'kovrel_lpsd: the records of x must hold the same number of samples \(2000 and 1500\)'
    @kovrel_cpsd,       {good, ones(2000, 1), 1}, 'kovrel:lpsd:data', 'kovrel_cpsd: x and y must both be records on disk'
    @kovrel_mscohere,   {ones(2000, 1), good, 1}, 'kovrel:lpsd:data', 'kovrel_mscohere: x and y must both be records'
    @kovrel_tfestimate, {good, short, 1},        'kovrel:lpsd:data', 'kovrel_tfestimate: x and y must hold the same number of samples \(2000 and 1500\)'
    @kovrel_cpsd,       {[good, short], [], 1},  'kovrel:lpsd:data', 'kovrel_cpsd: the records of x must hold the same number of samples \(2000 and 1500\)'
    @kovrel_lpsd,       {missing, 1},            '',                 'cannot open ''.*none.bin'': No such file'
    @kovrel_file,       {setfield(good, 'select', 3)}, '',           'src.select chooses channel 3, but .* has 2 channels'
    @kovrel_lpsd,       {kovrel_file(name, 'Format', 'int32', 'Offset', 2), 1}, '', 'not a whole number of 4-byte frames'
    @kovrel_lpsd,       {kovrel_file(name, 'Format', 'int16', 'Offset', 1e6), 1}, '', 'offset 1000000 is beyond the end'
    @kovrel_lpsd,       {kovrel_file(name, 'Format', 'int16', 'Samples', 1e6), 1}, '', 'fewer than the 1000000 asked for'
    @kovrel_lpsd,       {kovrel_file(name, 'Dataset', 'x'), 1}, '',  'is not an HDF5 file'
    @kovrel_lpsd,       {kovrel_file(dir, 'Format', 'int16'), 1}, '', 'is a directory'
  };
  for c = 1:rows (calls)
    expect_error (calls{c, 1}, calls{c, 2}, calls{c, 3}, calls{c, 4});
  end
  h5 = fullfile (dir, 'octave.h5');
  expect_error (@kovrel_file, {kovrel_file(h5, 'Dataset', '/nothing')}, '', ...
                'has no dataset ''/nothing''');
  check_files_that_are_no_record (dir);
end

% A FIFO without a writer is refused at once (it hung the reader, which
% waited for a writer through Ctrl-C), and an HDF5 file cut short is an
% error, never its missing samples read as zeros.
function check_files_that_are_no_record (dir)
  fifo = fullfile (dir, 'fifo');
  [st, out] = system (sprintf ('mkfifo ''%s''', fifo));
  if st ~= 0
    error ('test_kovrel_file: mkfifo failed: %s', out);
  end
  x = randn (4000, 1);
  whole = fullfile (dir, 'whole.h5');
  save ('-hdf5', whole, 'x');
  fid = fopen (whole, 'r');
  bytes = fread (fid, Inf, 'uint8=>uint8');
  fclose (fid);
  cut = fullfile (dir, 'cut.h5');
  fid = fopen (cut, 'w');
  fwrite (fid, bytes(1:end - 8000), 'uint8');
  fclose (fid);
  sources = {
    kovrel_file(fifo, 'Format', 'int16'),  'fifo'' is a FIFO \(named pipe\), not a regular file'
    kovrel_file(fifo, 'Dataset', '/x'),    'fifo'' is a FIFO \(named pipe\), not a regular file'
    kovrel_file(cut, 'Dataset', '/x'),     'cut.h5'' ends at byte \d+, before the record''s end'
  };
  for c = 1:rows (sources)
    expect_error (@kovrel_file, sources(c, 1), '', sources{c, 2});
    expect_error (@kovrel_lpsd, {sources{c, 1}, 100}, '', sources{c, 2});
  end
  src = kovrel_file (kovrel_file (whole, 'Dataset', '/x'));
  if src.N ~= 4000
    error ('test_kovrel_file: the whole HDF5 file holds %d samples, not 4000', src.N);
  end
end
