function test_kovrel_lpsd_options ()
% kovrel_lpsd's option handling: every refusal with its message, names in
% any case, the window actually used, quiet and verbose runs, the plot of
% a call without outputs, and the example of the help text.

  randn ('state', 7);
  x = randn (4096, 1);

  % arguments, start of the message
  bad = {
    {x},                                 'kovrel_lpsd: usage'
    {x, 1, 'Jdess', 10},                 'kovrel_lpsd: unknown option ''Jdess'''
    {x, 1, 'Jdes'},                      'kovrel_lpsd: options come in name-value pairs'
    {x, 1, 3, 10},                       'kovrel_lpsd: option names must be'
    {x, 1, 'window', 'Hann'},            'kovrel_lpsd: unknown window ''Hann'''
    {x, 1, 'window', 'Kaiser2'},         'kovrel_lpsd: unknown window ''Kaiser2'''
    {x, 1, 'window', ''},                'kovrel_lpsd: ''window'' must be a window name'
    {x, 1, 'window', 3},                 'kovrel_lpsd: ''window'' must be a window name'
    {x, 1, 'window', 'Hanning', 'psll', 50}, 'kovrel_lpsd: ''psll'' applies to the Kaiser and Flattop windows only'
    {x, 1, 'window', 'Kaiser', 'psll', 300}, 'kovrel_lpsd: the Kaiser window takes psll from 25 to 250 dB'
    {x, 1, 'window', 'Kaiser', 'psll', 24.9}, 'kovrel_lpsd: the Kaiser window takes psll from 25 to 250 dB'
    {x, 1, 'window', 'Flattop', 'psll', 250}, 'kovrel_lpsd: no Flattop window for psll 250'
    {x, 1, 'psll', NaN},                 'kovrel_lpsd: ''psll'' must be a finite real number'
    {x, 1, 'fmin', 0.3, 'fmax', 0.2},    'kovrel_lpsd: fmin (0.3) must be below fmax (0.2)'
    {x, 1, 'fmin', 0.2, 'fmax', 0.2},    'kovrel_lpsd: fmin (0.2) must be below fmax (0.2)'
    {x, 1, 'fmax', 0.6},                 'kovrel_lpsd: fmax (0.6) lies above the Nyquist frequency'
    {x, 1, 'fmin', 0},                   'kovrel_lpsd: ''fmin'' must be positive'
    {x, 1, 'fmax', -1},                  'kovrel_lpsd: ''fmax'' must be positive'
    {x, 1, 'Jdes', 1},                   'kovrel_lpsd: Jdes must be at least 2'
    {x, 1, 'Jdes', -5},                  'kovrel_lpsd: Jdes must be at least 2'
    {x, 1, 'Jdes', 10.5},                'kovrel_lpsd: Jdes must be a whole number'
    {x, 1, 'Jdes', [10 20]},             'kovrel_lpsd: ''Jdes'' must be a finite real number'
    {x, 1, 'Kdes', 0},                   'kovrel_lpsd: ''Kdes'' must be positive'
    {x, 1, 'Kmin', Inf},                 'kovrel_lpsd: ''Kmin'' must be a finite real number'
    {x, 1, 'Kmin', 0.5, 'fmin', 1e-4},   'kovrel_lpsd: the data (4096 samples) are shorter than the segment'
    {x, 1, 'Jdes', 2, 'fmin', 1e-3, 'fmax', 0.5}, 'kovrel_lpsd: the plan gives a segment of 0 samples'
    {x(1:20), 1},                        'kovrel_lpsd: fmin (0.6) must be below fmax'
    {x, 1, 'scaling', 'power'},          'kovrel_lpsd: ''scaling'' must be ''density'' or ''spectrum'''
    {x, 1, 'verbose', 'yes'},            'kovrel_lpsd: ''verbose'' must be true or false'
    {x + 1i, 1},                         'kovrel_lpsd: the data x must be real numbers'
    {'abc', 1},                          'kovrel_lpsd: the data x must be real numbers'
    {{1, 2}, 1},                         'kovrel_lpsd: the data x must be real numbers'
    {reshape(x, 64, 32, 2), 1},          'kovrel_lpsd: the data x must be a vector or a matrix of columns'
    {[], 1},                             'kovrel_lpsd: the data x must be a vector or a matrix of columns'
    {zeros(0, 3), 1},                    'kovrel_lpsd: the data x must be a vector or a matrix of columns'
    {sparse(64, 4), 1},                  'kovrel_lpsd: the data x must be a full matrix of columns'
    {x, 0},                              'kovrel_lpsd: the sampling rate fs must be a positive finite real number'
    {x, -1},                             'kovrel_lpsd: the sampling rate fs must be a positive'
    {x, NaN},                            'kovrel_lpsd: the sampling rate fs must be a positive'
    {x, Inf},                            'kovrel_lpsd: the sampling rate fs must be a positive'
    {x, [1 2]},                          'kovrel_lpsd: the sampling rate fs must be a positive'
    {x, 1 + 1i},                         'kovrel_lpsd: the sampling rate fs must be a positive'
  };
  for c = 1:rows (bad)
    [args, want] = bad{c, :};
    msg = '';
    try
      P = kovrel_lpsd (args{:});
    catch err
      msg = err.message;
    end
    if ~strncmp (msg, want, numel (want))
      error ('bad case %d: got "%s", want "%s..."', c, msg, want);
    end
  end

  % Names match in any case and are reported in the catalogue's spelling;
  % the window reported is the one asked for, never a flat-top stand-in.
  [~, ~, info] = kovrel_lpsd (x, 1, 'WINDOW', 'hanning', 'jdes', 20);
  assert (strcmp (info.window.name, 'Hanning') && numel (info.L) == 20, 'case-insensitive names');
  names = cellstr (kovrel_specwin ());
  for k = 1:numel (names)
    [~, ~, info] = kovrel_lpsd (x, 1, 'window', names{k}, 'Jdes', 8);
    assert (strcmp (info.window.name, names{k}), ['window ' names{k}]);
  end
  [~, ~, info] = kovrel_lpsd (x, 1, 'window', 'flattop', 'psll', 100, 'Jdes', 8);
  assert (strcmp (info.window.name, 'HFT116D'), 'flat-top search');
  [~, ~, info] = kovrel_lpsd (x, 1, 'window', 'Kaiser', 'Jdes', 8);
  assert (strcmp (info.window.name, 'Kaiser') && info.window.psll == 120, 'Kaiser default level');

  % Quiet by default; 'verbose' lets the modules' progress lines through.
  out = evalc ('P = kovrel_lpsd (x, 1, ''Jdes'', 8);');
  assert (isempty (out), ['quiet run printed: ' out]);
  out = evalc ('P2 = kovrel_lpsd (x, 1, ''Jdes'', 8, ''verbose'', true);');
  assert (~isempty (strfind (out, '*** nx = 4096, nf = 8')), ['verbose run: ' out]);
  assert (isequal (P, P2), 'verbose changes nothing else');
  % Data of other numeric classes and orientations give the same result.
  assert (isequal (kovrel_lpsd (x', 1, 'Jdes', 8), P), 'row data');
  Ps = kovrel_lpsd (single (x), 1, 'Jdes', 8);
  assert (isequal (Ps, kovrel_lpsd (double (single (x)), 1, 'Jdes', 8)), 'single data');

  % No output: a log-log plot with labelled axes, and nothing returned.
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    kovrel_lpsd (x, 1000, 'Jdes', 50);
    ax = gca ();
    assert (strcmp (get (ax, 'xscale'), 'log') && strcmp (get (ax, 'yscale'), 'log'), 'log-log');
    assert (~isempty (strfind (get (get (ax, 'xlabel'), 'string'), 'Hz')), 'x label with unit');
    assert (~isempty (strfind (get (get (ax, 'ylabel'), 'string'), '/Hz')), 'y label with unit');
    lines = findobj (ax, 'type', 'line');
    assert (numel (lines) == 1 && numel (get (lines, 'xdata')) == 50, 'one curve of 50 points');

    % The example in the help text runs as written.
    txt = help ('kovrel_lpsd');
    ex = regexp (txt, 'Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
    assert (~isempty (ex), 'help has an example');
    evalc (ex{1});
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
  printf ('test_kovrel_lpsd_options: all checks passed\n');
end
