function test_stream_core ()
% kovrel_stream_core on its own: what kovrel_cpsd_core gives for the same
% samples in memory, bit for bit, for chunks of one sample to more than the
% record and for several sources in one call; the size form, also of a
% record longer than 2^31 samples; every check of
% the source structure and the options with its message; the files closed
% after every failure.

  warning ('off', 'backtrace');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));
  check_chunks_and_gateway (dir);
  check_refusals (dir);
  check_closed_after_failures (dir);
  check_long_record (dir);
  printf ('test_stream_core: all checks passed\n');
end

function remove_dir (dir)
  confirm_recursive_rmdir (false);
  rmdir (dir, 's');
end

% Equal values, NaN where the other has NaN (a frequency without a whole
% segment, a segment holding a NaN sample).
function same (a, b, what)
  if ~isequaln (a, b)
    error ('test_stream_core: %s differs from the same samples in memory', what);
  end
  if isstruct (a)
    % isequal on structures compares fields by name: the order too.
    if ~isequal (fieldnames (a), fieldnames (b))
      error ('test_stream_core: %s has other fields than in memory', what);
    end
  end
end

function expect_error (fn, args, id, text)
  try
    fn (args{:});
  catch err
    if ~isempty (id) && ~strcmp (err.identifier, id)
      error ('test_stream_core: expected identifier %s, got %s (%s)', id, err.identifier, ...
             err.message);
    end
    if isempty (regexp (err.message, text, 'once'))
      error ('test_stream_core: expected a message matching "%s", got "%s"', text, err.message);
    end
    return;
  end
  error ('test_stream_core: no error; expected "%s"', text);
end

% The gateway against kovrel_cpsd_core: chunk sizes from one sample to
% more than the record, every pair, several sources in one call.
function check_chunks_and_gateway (dir)
  [x, prec] = record_samples ('float64', 2500, 3, 30);
  name = record_write (dir, x, prec, 'big', 16);
  src = kovrel_file (name, 'Format', 'float64', 'ByteOrder', 'big', 'Channels', 3, ...
                     'Offset', 16);
  w = kovrel_specwin ('HFT95', 100);
  L = [2500 1800.5 999 240 31 7.25 1 3000];
  m = [4 6.5 10 20 5 2 0 9];
  for opts = {struct('pairs', 'all', 'olap', 0.6, 'order', 2), ...
              struct('average', 'median', 'order', 0), ...
              struct('pairs', 'all', 'average', 'median', 'olap', 0.25, 'order', 1), ...
              struct('pairs', 'all', 'scaling', 'spectrum', 'olap', 0.5), ...
              struct('scaling', 'asd', 'average', 'median')}
    o = opts{1};
    want = kovrel_cpsd_core (x, 3, m, L, w, o);
    for chunk = [1 2 7 64 1000 2499 2500 1e6]
      o.chunk = chunk;
      got = kovrel_stream_core (src, 3, m, L, w, o);
      same (got, want, sprintf ('kovrel_stream_core with chunks of %d', chunk));
    end
  end
  % Two sources, the second choosing channels of the same file.
  s2 = [src, src];
  s2(1).select = 2;
  s2(2).select = [3 1];
  got = kovrel_stream_core (s2, 1, m, L, w, struct ('pairs', 'all', 'chunk', 333));
  same (got, kovrel_cpsd_core (x(:, [2 3 1]), 1, m, L, w, struct ('pairs', 'all')), ...
        'two sources');
  % No frequency at all, and the record's size form.
  got = kovrel_stream_core (src, 1, zeros (1, 0), zeros (1, 0), w);
  same (got, kovrel_cpsd_core (x, 1, zeros (1, 0), zeros (1, 0), w), 'no frequency');
  I = kovrel_stream_core (s2);
  if ~isequal ([I.N], [2500 2500]) || ~isequal ([I.C], [1 2]) || ~isequal ([I.channels], [3 3])
    error ('test_stream_core: the size form tells the wrong sizes');
  end
  txt = evalc ('kovrel_stream_core (src, 1, m, L, w, struct (''verbose'', true));');
  if isempty (strfind (txt, 'kovrel_stream_core: 2500 samples x 3 channels'))
    error ('test_stream_core: no verbose line: %s', txt);
  end
end

function check_refusals (dir)
  [x, prec] = record_samples ('int16', 2000, 2, 70);
  name = record_write (dir, x, prec, 'little', 3);
  good = kovrel_file (name, 'Format', 'int16', 'Channels', 2, 'Offset', 3);
  w = kovrel_specwin ('Hanning', 10);
  % The gateway's own checks of the source structure and its options.
  src = good;
  m = 3;
  L = 100;
  gw = @(varargin) kovrel_stream_core (varargin{:});
  rows_ = {
    {},                                               '### incorrect usage'
    {src, 1, m, L},                                   '### incorrect usage'
    {1, 1, m, L, w},                                  '### src must be a record source made by kovrel_file'
    {struct('path', 'x'), 1, m, L, w},               '### src has no field ''source'''
    {setfield(src, 'source', 'x'), 1, m, L, w},       '### src.source must be ''kovrel_file'''
    {setfield(src, 'path', ''), 1, m, L, w},          '### src.path must be a character row'
    {setfield(src, 'path', 5), 1, m, L, w},           '### src.path must be a character row'
    {setfield(src, 'format', 'int8'), 1, m, L, w},    '### src.format must be'
    {setfield(src, 'byteorder', 'x'), 1, m, L, w},    '### src.byteorder must be ''little'' or ''big'''
    {setfield(src, 'channels', 0), 1, m, L, w},       '### src.channels must be a whole number from 1 to 65536'
    {setfield(src, 'channels', int8(2)), 1, m, L, w}, '### src.channels must be a whole number'
    {setfield(src, 'offset', -1), 1, m, L, w},        '### src.offset must be a whole number from 0'
    {setfield(src, 'samples', 0.5), 1, m, L, w},      '### src.samples must be a whole number'
    {setfield(src, 'select', zeros(1, 0)), 1, m, L, w}, '### src.select chooses no channel'
    {setfield(src, 'select', [1 NaN]), 1, m, L, w},   '### src.select must hold whole channel numbers'
    {setfield(src, 'select', ones(2)), 1, m, L, w},  '### src.select must be a vector'
    {[src, setfield(src, 'offset', NaN)], 1, m, L, w}, '### src\(2\).offset must be a whole number'
    {setfield(setfield(src, 'format', 'hdf5'), 'dataset', []), 1, m, L, w}, '### src.dataset must be a character row'
    {setfield(setfield(setfield(src, 'format', 'hdf5'), 'dataset', '/x'), 'timedim', 0), 1, m, L, w}, '### src.timedim must be a whole number from 1 to 2'
    {src, 0, m, L, w},                                '### fs must be a positive finite scalar'
    {src, 1, [1 2], L, w},                            '### m and L must have the same number'
    {src, 1, NaN, L, w},                              '### m\(1\) is not finite'
    {src, 1, m, 0.2, w},                              '### L\(1\) = 0.2 rounds to a segment length below 1'
    {src, 1, m, 2^54, w},                             '### L\(1\) = .* is not a finite segment length of at most 2\^53'
    {src, 1, m, L, 5},                                '### '
    {src, 1, m, L, w, 5},                             '### opts must be a 1 x 1 structure'
    {src, 1, m, L, w, struct('chunks', 5)},          '### opts has an unknown field ''chunks'' \(known: olap, order, average, pairs, progress, verbose, scaling, gaps, Kmin, conf, chunk, n, hop, navg, scale, response, f\)'
    {src, 1, m, L, w, struct('chunk', 0)},           '### opts.chunk must be a whole number of samples from 1'
    {src, 1, m, L, w, struct('chunk', 2.5)},         '### opts.chunk must be a whole number'
    {src, 1, m, L, w, struct('chunk', 'a')},         '### opts.chunk must be a real scalar'
    {src, 1, m, L, w, struct('olap', 1)},            '### ''olap'' must be a fraction from 0 up to \(not including\) 1, or ''rov'' \(got 1\)'
    {src, 1, m, L, w, struct('pairs', 'some')},      '### opts.pairs must be ''auto'''
  };
  for c = 1:rows (rows_)
    expect_error (gw, rows_{c, 1}, '', rows_{c, 2});
  end
  % kovrel_cpsd_core still names its own fields only.
  expect_error (@kovrel_cpsd_core, {x, 1, m, L, w, struct('chunk', 5)}, '', ...
                '### opts has an unknown field ''chunk'' \(known: olap, order, average, pairs, progress, verbose, scaling, gaps, Kmin, conf, n, hop, navg, scale, response, f\)$');
end

% Every failure closes what it opened: a process that leaked a descriptor
% per failed call would run out after a few thousand of them.
function check_closed_after_failures (dir)
  if ~exist ('/proc/self/fd', 'dir')
    return;
  end
  [x, prec] = record_samples ('int16', 2000, 2, 80);
  name = record_write (dir, x, prec, 'little', 0);
  good = kovrel_file (name, 'Format', 'int16', 'Channels', 2);
  short = setfield (good, 'samples', 1000);
  w = kovrel_specwin ('Hanning', 10);
  h5 = kovrel_file (hdf5_record (dir), 'Dataset', 'x');
  % A level no Kaiser window reaches: refused once the record is read.
  kaiser = kovrel_specwin ('Kaiser', 10, 100);
  kaiser.psll = 300;
  before = numel (readdir ('/proc/self/fd'));
  for k = 1:20
    fails = {
      {[good, short], 1, 3, 100, w}
      {[good, setfield(good, 'select', 3)], 1, 3, 100, w}
      {[h5, setfield(h5, 'dataset', '/none')], 1, 3, 100, w}
      {[h5, good], 1, 3, 100, w}
      {good, 1, 3, 100, kaiser}
    };
    for c = 1:numel (fails)
      try
        kovrel_stream_core (fails{c}{:});
      catch
      end
    end
    kovrel_stream_core ([good, h5]);
  end
  after = numel (readdir ('/proc/self/fd'));
  if after > before
    error ('test_stream_core: %d file descriptors left open by failed calls', after - before);
  end
end

% An HDF5 file of 4000 samples in the variable x, as Octave saves it.
function name = hdf5_record (dir)
  x = randn (4000, 1);
  name = fullfile (dir, 'octave.h5');
  save ('-hdf5', name, 'x');
end

% A record longer than the in-memory modules count (2^31 samples), as a
% sparse file that holds no data blocks: its size passes through whole.
function check_long_record (dir)
  name = fullfile (dir, 'long.i16');
  N = 2^31 + 3;
  % Octave's fseek does not go past the end of a file: coreutils' truncate.
  [st, out] = system (sprintf ('truncate -s %d "%s"', 2 * N, name));
  if st ~= 0
    printf ('test_stream_core: no sparse file (%s); the long record is not checked\n', out);
    return;
  end
  src = kovrel_file (name, 'Format', 'int16');
  I = kovrel_stream_core (src);
  if I.N ~= N || I.C ~= 1
    error ('test_stream_core: a record of 2^31 + 3 samples is told as %d x %d', I.N, I.C);
  end
  I = kovrel_stream_core (setfield (src, 'samples', 2^31 + 1));
  if I.N ~= 2^31 + 1
    error ('test_stream_core: Samples 2^31 + 1 is told as %d', I.N);
  end
  % A segment longer than the record and than memory's lengths is refused
  % before anything is read.
  w = kovrel_specwin ('Hanning', 10);
  expect_error (@kovrel_stream_core, {src, 1, 3, 3e9, w}, '', ...
                ['### L\(1\) \(segment length 3000000000\) is longer than the record ' ...
                 '\(2147483651 samples\)']);
  delete (name);
end
