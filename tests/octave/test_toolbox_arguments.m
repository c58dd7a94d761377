function test_toolbox_arguments ()
% The m-functions refuse arguments of the wrong class or shape under their
% own names and kovrel identifiers, before a built-in function sees them:
% empty values of other classes (struct ([]), {}) in place of [] or of a
% number, and one-sample records joined into a row that the module would
% read as one channel.  Values that are meant to stay accepted stay so,
% and an estimate of NaN only still plots (without its band).

  check_refused ();
  check_accepted ();
  check_nan_plot ();
  printf ('test_toolbox_arguments: all checks passed\n');
end

function check_refused ()
  s = kovrel_sos_from_zpk ([], 0.5, 1);
  x = randn (20, 1);
  fs = 44100;
  band = {'fmin', 0.001, 'fmax', 500};
  raw = [tempname() '.bin'];
  huge = sparse (2^31 + 1, 1);
  cases = {
    'filtfilt, state struct([])',  @kovrel_sos_filtfilt, {setfield(s, 'state', struct ([])), x}, 'kovrel:sos:state'
    'filtfilt, state {}',          @kovrel_sos_filtfilt, {setfield(s, 'state', {}), x},          'kovrel:sos:state'
    'filtfilt, state single([])',  @kovrel_sos_filtfilt, {setfield(s, 'state', single ([])), x}, 'kovrel:sos:state'
    'filter, state struct([])',    @kovrel_sos_filter,   {setfield(s, 'state', struct ([])), x}, 'kovrel:sos:state'
    'filter, state {}',            @kovrel_sos_filter,   {setfield(s, 'state', {}), x},          'kovrel:sos:state'
    'filter, state sparse',        @kovrel_sos_filter,   {setfield(s, 'state', sparse ([1 2])), x}, 'kovrel:sos:state'
    'tfestimate, one sample each', @kovrel_tfestimate,   [{1, 2, fs}, band],                    'kovrel:lpsd:data'
    'cpsd, one sample each',       @kovrel_cpsd,         [{1, 2, fs}, band],                    'kovrel:lpsd:data'
    'mscohere, one sample each',   @kovrel_mscohere,     [{1, 2, fs}, band],                    'kovrel:lpsd:data'
    'cpsd, one sample of 1 + 2',   @kovrel_cpsd,         [{1, [2 3], fs}, band],                'kovrel:lpsd:data'
    'cpsd, y struct([])',          @kovrel_cpsd,         {x, struct([]), fs},                   'kovrel:lpsd:data'
    'mscohere, y {}',              @kovrel_mscohere,     {x, {}, fs},                           'kovrel:lpsd:data'
    'sos_from_sos, gain {}',       @kovrel_sos_from_sos, {[1 0 0 1 -0.5 0], {}},                'kovrel:sos:gain'
    'sos_from_zpk, fs struct([])', @kovrel_sos_from_zpk, {[], 0.5, 1, struct([])},              'kovrel:sos:fs'
    'iir_from_tf, fs {}',          @kovrel_iir_from_tf,  {1, [1 -0.5], {}},                     'kovrel:iir:fs'
    'file, Samples struct([])',    @kovrel_file,         {raw, 'Format', 'int16', 'Samples', struct([])}, 'kovrel:file:Samples'
    'file, TimeDim {}',            @kovrel_file,         {raw, 'Dataset', '/x', 'TimeDim', {}}, 'kovrel:file:TimeDim'
    % Sparse vectors of 2^31 + 1 zeros, which a copy or a check on their
    % values would fill out to 16 GB.
    'tfestimate, 2^31+1 samples',  @kovrel_tfestimate,   {huge, huge, fs},                      'kovrel:lpsd:data'
    'lpsd, 2^31+1 samples',        @kovrel_lpsd,         {huge, fs},                            'kovrel:lpsd:data'
    'sos_from_tf, 2^31+1 in b',    @kovrel_sos_from_tf,  {huge, [1 -0.5]},                      'kovrel:sos:order'
    'iir_from_tf, 2^31+1 in a',    @kovrel_iir_from_tf,  {1, huge},                             'kovrel:iir:order'
    % A matrix of 2^24 columns of 2^24 zeros, which no machine holds filled
    % out (Octave's own out-of-memory error reached the user).
    'cpsd, 2^24 x 2^24 sparse x',  @kovrel_cpsd,         {sparse(2^24, 2^24), [], fs},          'kovrel:lpsd:memory'
    'tfestimate, 2^24 x 2^24 x, y', @kovrel_tfestimate,  {sparse(2^24, 2^24), sparse(2^24, 2^24), fs}, 'kovrel:lpsd:memory'
  };
  state = warning ('off', 'all');
  restore = onCleanup (@() warning (state));
  for c = 1:rows (cases)
    fn = cases{c, 2};
    args = cases{c, 3};
    name = func2str (fn);
    try
      fn (args{:});
      id = '(no error)';
      msg = '';
    catch err
      id = err.identifier;
      msg = err.message;
    end
    assert (strcmp (id, cases{c, 4}), sprintf ('%s: identifier %s (%s), expected %s', ...
                                               cases{c, 1}, id, msg, cases{c, 4}));
    assert (strncmp (msg, [name ': '], numel (name) + 2), ...
            sprintf ('%s: the message names %s: %s', cases{c, 1}, name, msg));
  end
end

function check_accepted ()
  s = kovrel_sos_from_zpk ([], 0.5, 1);
  x = randn (20, 1);
  for z = {[], zeros(0, 2), zeros(1, 2)}
    y = kovrel_sos_filtfilt (setfield (s, 'state', z{1}), x);
    assert (isequal (size (y), size (x)), 'filtfilt takes [] or a 1 x 2 state');
    [~, y] = kovrel_sos_filter (setfield (s, 'state', z{1}), x);
    assert (isequal (y, filter (1, [1 -0.5], x)), 'a state of [] or zeros is at rest');
  end
  g = kovrel_sos_from_sos ([1 0 0 1 -0.5 0], []);
  assert (g.gain == 1, 'an empty gain is 1');
  f = kovrel_iir_from_tf (1, [1 -0.5], []);
  assert (f.fs == 1, 'an empty fs is 1');
  % A file name that is no valid UTF-8 is a name all the same.
  src = kovrel_file (char (150), 'Format', 'int16');
  assert (strcmp (src.path, [pwd() filesep() char(150)]) ...
          || strcmp (src.path, [pwd() char(150)]), ['path ' src.path]);

  % Two samples are the least a cross spectrum takes; an empty y of any
  % numeric class relates x's columns to each other.
  state = warning ('off', 'all');
  restore = onCleanup (@() warning (state));
  band = {'Jdes', 5, 'fmin', 1, 'fmax', 500};
  P = kovrel_cpsd ([1 2], [3 4], 44100, band{:});
  assert (isequal (size (P), [5 1]), 'two samples of x and y: nf x 1 x 1');
  X = randn (4000, 2);
  P0 = kovrel_cpsd (X, [], 1000, 'Jdes', 20);
  P1 = kovrel_cpsd (X, zeros (0, 1), 1000, 'Jdes', 20);
  assert (isequal (P0, P1) && isequal (size (P0), [20 2 2]), 'an empty y is no y');
end

function check_nan_plot ()
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    state = warning ('off', 'all');
    restore = onCleanup (@() warning (state));
    band = {'Jdes', 5, 'fmin', 1, 'fmax', 500};
    fns = {@kovrel_cpsd, @kovrel_mscohere, @kovrel_tfestimate};
    for k = 1:numel (fns)
      clf;
      fns{k} ([1 2], [3 4], 44100, band{:});
      assert (isempty (findobj (gcf (), 'type', 'patch')), ...
              [func2str(fns{k}) ': no band where every edge is NaN']);
    end
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
end
