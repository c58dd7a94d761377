function test_kovrel_plan_core ()
% kovrel_plan_core, the compiled frequency plan, against the m-code plan it
% replaced (tests/octave/plan_oracle): the same plan bit for bit without
% overlap, the same main lobe for every window; overlap by the closed form
% with hop and segment count counted out; the default range's margins for
% every Jdes, measured as DC leakage; the warnings and errors by identifier.

  addpath (fullfile (fileparts (mfilename ('fullpath')), 'plan_oracle'));
  check_oracle ();
  check_mainlobe ();
  check_overlap ();
  check_default_margins ();
  check_dc_leakage ();
  check_messages ();
  check_module_errors ();
  printf ('test_kovrel_plan_core: all checks passed\n');
end

function o = opts_of (varargin)
  o = struct ('window', 'HFT116D', 'psll', [], 'Jdes', 1000, 'Kdes', 100, ...
              'Kmin', 2, 'fmin', [], 'fmax', []);
  for k = 1:2:numel (varargin)
    o.(varargin{k}) = varargin{k+1};
  end
end

function p = quiet_plan (N, fs, o)
  o.warn = false;
  p = kovrel_plan_core (N, fs, o);
end

% Without overlap the module is the m-code plan, bit for bit: the same
% operations in the same order, the same iteration for the default range.
function check_oracle ()
  cases = {
    1e6,    1,      {}
    2^20,   16384,  {'window', 'Hanning', 'Jdes', 500}
    1e6,    48000,  {'window', 'Kaiser', 'psll', 200.7}
    3e5,    2500/3, {'Jdes', 777, 'Kdes', 30, 'Kmin', 3}
    1e5,    0.5,    {'fmin', 1e-4, 'fmax', 0.24, 'Jdes', 300}
    5e5,    1e4,    {'Jdes', 2, 'fmin', 1000, 'fmax', 2000}
    3e4,    1,      {'Kdes', 20, 'Kmin', 4, 'Jdes', 300, 'window', 'flattop', 'psll', 100}
    2^20,   1,      {'fmin', 1e-3}
    2^20,   1,      {'fmax', 0.1, 'window', 'nuttall4c'}
    4096,   1,      {'Kdes', 2000}
    3e9,    2e5,    {'Jdes', 5000}
    1e7,    1,      {'Jdes', 3000, 'Kdes', 250, 'Kmin', 7, 'window', 'Rectangular'}
  };
  fields = {'f', 'rdes', 'rpp', 'L', 'm', 'n', 'r', 'navg', 'ravg', 'rmin', ...
            'N', 'fs', 'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin', 'mainlobe', 'window'};
  for c = 1:rows (cases)
    [N, fs, extra] = cases{c, :};
    o = opts_of (extra{:});
    want = oracle_plan (N, fs, o);
    got = quiet_plan (N, fs, o);
    for k = 1:numel (fields)
      assert (isequal (got.(fields{k}), want.(fields{k})), ...
              sprintf ('oracle case %d: %s differs', c, fields{k}));
    end
    assert (isequal (got.hop, got.n) && got.olap == 0, sprintf ('oracle case %d: hop', c));
    % The toolbox's plan is the module's.
    args = {};
    for f = fieldnames (o)'
      if ~isempty (o.(f{1}))
        args(end+1:end+2) = {f{1}, o.(f{1})};
      end
    end
    tb = [];
    evalc ('tb = kovrel_lpsd_plan (N, fs, args{:});');
    assert (isequal (tb.f, want.f) && isequal (tb.window, want.window), ...
            sprintf ('oracle case %d: kovrel_lpsd_plan', c));
  end

  % Random settings: wherever the m-code's default range kept its margins
  % (its iteration converged), the module's plan is the same bit for bit;
  % elsewhere the module keeps them too.
  rand ('state', 21);
  names = cellstr (kovrel_specwin ());
  same = 0;
  for c = 1:150
    N = round (10 ^ (3 + 5 * rand ()));
    fs = 10 ^ (4 * rand () - 1);
    o = opts_of ('window', names{randi(numel (names))}, 'Jdes', round (10 ^ (1 + 2.5 * rand ())), ...
                 'Kdes', 10 ^ (3 * rand ()), 'Kmin', 1 + 4 * rand ());
    if rand () < 0.3
      o.fmax = fs * (0.1 + 0.35 * rand ());
    end
    label = sprintf ('random case %d (N %d, fs %g, %s, Jdes %d, Kdes %g, Kmin %g)', c, N, fs, ...
                     o.window, o.Jdes, o.Kdes, o.Kmin);
    want = [];
    try
      want = oracle_plan (N, fs, o);
    catch
    end
    try
      got = quiet_plan (N, fs, o);
    catch err
      % Only a record too short (or too many averages) may be refused, and
      % then the m-code had no plan with both margins either.
      assert (isempty (want) || ~kept_margins (want, isempty (o.fmax)), ...
              [label ': refused: ' err.message]);
      continue;
    end
    if ~isempty (want) && kept_margins (want, isempty (o.fmax))
      for k = 1:numel (fields)
        assert (isequal (got.(fields{k}), want.(fields{k})), [label ': ' fields{k} ' differs']);
      end
      same += 1;
    else
      check_margins (got, label, isempty (o.fmax));
    end
  end
  printf ("test_kovrel_plan_core: %d of 150 random plans bit for bit the m-code's\n", same);
  assert (same > 100, sprintf ('only %d random cases compared bit for bit', same));
end

function t = kept_margins (p, top)
  B = p.mainlobe;
  t = abs (p.m(1) / B - 1) < 1e-6 && all (p.n >= 1);
  if top
    t = t && abs ((p.fs - 2 * p.fmax) / p.rpp(end) / B - 1) < 1e-6;
  end
end

% The main lobe measured on the 32-fold padded spectrum without an FFT
% gives the FFT's value for every window the plan can take.
function check_mainlobe ()
  names = cellstr (kovrel_specwin ());
  reqs = [cellfun(@(n) {n, []}, names, 'UniformOutput', false); ...
          arrayfun(@(l) {'Kaiser', l}, (25:2.5:250)', 'UniformOutput', false); ...
          arrayfun(@(l) {'Flattop', l}, (0:4:248)', 'UniformOutput', false)];
  for k = 1:numel (reqs)
    [name, level] = reqs{k}{:};
    [win, B] = oracle_window (name, level);
    p = quiet_plan (1e6, 1, opts_of ('window', name, 'psll', level));
    assert (p.mainlobe == B, sprintf ('%s %g: B %g, FFT gives %g', name, level, p.mainlobe, B));
    assert (isequal (p.window, win), sprintf ('%s %g: window structure', name, level));
  end
end

% Overlap: r_avg and r_min from the closed form with the averages of
% overlapping segments; per frequency the hop, and the segments counted by
% stepping through the record.
function check_overlap ()
  N = 2e5; fs = 3;
  for xi = {0.25, 0.5, 0.9, 'rov', 'ROV'}
    for w = {'HFT116D', 'Hanning', 'Kaiser'}
      o = opts_of ('window', w{1}, 'olap', xi{1}, 'Jdes', 400);
      p = quiet_plan (N, fs, o);
      x = xi{1};
      if ischar (x)
        x = p.window.rov / 100;
      end
      label = sprintf ('olap %g %s', x, w{1});
      assert (p.olap == x, [label ': olap']);
      Kd = 1 + (1 - x) * (o.Kdes - 1);
      Km = 1 + (1 - x) * (o.Kmin - 1);
      assert (p.ravg == fs * Kd / N && p.rmin == fs * Km / N, [label ': ravg, rmin']);
      % Given the range, the columns are the closed form with those averages.
      q = oracle_closed_plan (N, fs, o.Jdes, Kd, Km, p.fmin, p.fmax);
      for f = {'f', 'rdes', 'rpp', 'L', 'm', 'n'}
        assert (isequal (p.(f{1}), q.(f{1})), [label ': ' f{1}]);
      end
      assert (isequal (p.hop, max (1, round ((1 - x) * p.n))), [label ': hop']);
      for j = unique ([1, 2, round(o.Jdes / 2), o.Jdes])
        K = 0;
        while K * p.hop(j) + p.n(j) <= N
          K += 1;
        end
        assert (p.navg(j) == K, sprintf ('%s: %d segments at j = %d, plan says %d', ...
                                         label, K, j, p.navg(j)));
      end
      check_margins (p, label);
    end
  end
end

function check_margins (p, label, top)
  B = p.mainlobe;
  % To a millionth: a slowly converging iteration keeps its 200th step.
  assert (abs (p.m(1) / B - 1) < 1e-6, sprintf ('%s: m(1) = %g, B = %g', label, p.m(1), B));
  gap = (p.fs - 2 * p.fmax) / p.rpp(end);
  assert ((nargin > 2 && ~top) || abs (gap / B - 1) < 1e-6, ...
          sprintf ('%s: image %g bins away, B = %g', label, gap, B));
  assert (all (p.m >= B * (1 - 1e-6)), [label ': every frequency B bins above DC']);
  assert (all (p.n >= 3 * B * (1 - 1e-6) - 1) && all (p.navg >= 1), [label ': segments']);
  assert (p.fmax < p.fs / 2, [label ': below fs/2']);
end

% The default range keeps both margins for every Jdes, however coarse its
% log step; where the step alone would put the lowest frequency in the
% main lobe of DC, the range narrows and says so.
function check_default_margins ()
  for N = [1e3, 1e5, 1e7]
    for w = {'HFT116D', 'Hanning', 'Rectangular', 'Kaiser'}
      for J = [2, 3, 4, 5, 7, 10, 20, 35, 50, 100, 1000]
        label = sprintf ('N %g %s Jdes %d', N, w{1}, J);
        p = quiet_plan (N, 1, opts_of ('window', w{1}, 'Jdes', J));
        check_margins (p, label);
        coarse = p.mainlobe * p.rdes(1) / p.f(1) >= 1 - 1e-9;
        ids = {p.warnings.identifier};
        assert (coarse == any (strcmp (ids, 'kovrel:lpsd:range')), [label ': narrowing warning']);
        if coarse
          % The range is as wide as the step allows: one more frequency's
          % worth of width would break the margin.
          assert (abs (p.fmax / p.fmin - (1 + 1 / p.mainlobe) ^ (J - 1)) ...
                  < 1e-6 * p.fmax / p.fmin, [label ': widest narrowed range']);
        end
      end
    end
  end
  % The m-code gave up on these: the lowest frequency at 0.28 bins, a
  % one-sample top segment, or no plan at all.
  o = oracle_plan (1e5, 1, opts_of ('Jdes', 10));
  assert (o.m(1) < 0.3 && o.n(end) == 1, 'oracle: the fault this mends');
  msg = '';
  try
    oracle_plan (1e5, 1, opts_of ('Jdes', 3));
  catch err
    msg = err.message;
  end
  assert (~isempty (strfind (msg, 'lower fmax or raise Jdes')), 'oracle: Jdes 3 refused');
end

% The point of the margin, measured: a 10 V offset on unit white noise
% leaves the default plan's spectrum as it was at every Jdes (the m-code's
% Jdes 10 plan read the offset 4e4 times above the noise).
function check_dc_leakage ()
  randn ('state', 11);
  x = randn (1e5, 1);
  warning ('off', 'kovrel:lpsd:range', 'local');
  for J = [3, 10, 30, 100]
    P0 = kovrel_lpsd (x, 1, 'Jdes', J);
    P1 = kovrel_lpsd (x + 10, 1, 'Jdes', J);
    assert (all (isfinite (P0)) && max (abs (P1 ./ P0 - 1)) < 1e-3, ...
            sprintf ('Jdes %d: offset raises the spectrum by %g', J, max (P1 ./ P0)));
  end
  o = oracle_plan (1e5, 1, opts_of ('Jdes', 10));
  P0 = kovrel_lpsd (x, 1, 'Jdes', 10, 'fmin', o.fmin, 'fmax', o.fmax);
  P1 = kovrel_lpsd (x + 10, 1, 'Jdes', 10, 'fmin', o.fmin, 'fmax', o.fmax);
  assert (max (P1(1:end-1) ./ P0(1:end-1)) > 1e3, 'the old range leaked DC');
end

function [msg, id] = warning_of (call)
  lastwarn ('');
  evalc (call);
  [msg, id] = lastwarn ();
end

function check_messages ()
  % fmin far below 1/T: 1e-5 Hz on a 100 s record at 100 Hz.
  [msg, id] = warning_of ('kovrel_lpsd_plan (1e4, 100, ''fmin'', 1e-5);');
  p = quiet_plan (1e4, 100, opts_of ('fmin', 1e-5));
  assert (strcmp (id, 'kovrel:lpsd:fmin'), ['fmin warning: ' id]);
  want = sprintf ('%d of the 1000 frequencies', sum (p.m < 1));
  head = 'kovrel_lpsd: fmin (1e-05) lies below the lowest frequency the record resolves, 0.02 ';
  assert (strncmp (msg, head, numel (head)) && ~isempty (strfind (msg, want)), ...
          ['fmin warning text: ' msg]);
  assert (p.rmin == 0.02 && sum (p.m < 1) > 400, 'fmin warning: the record resolves from r_min');
  % An fmin the record resolves, and the default plans, say nothing.
  for call = {'kovrel_lpsd_plan (1e4, 100, ''fmin'', 0.05);', 'kovrel_lpsd_plan (1e6, 1);', ...
              'kovrel_lpsd_plan (1e6, 1, ''Jdes'', 1e4);', 'kovrel_lpsd_plan (1e5, 1, ''Jdes'', 1e4);'}
    [msg, id] = warning_of (call{1});
    assert (isempty (id), [call{1} ' warned: ' msg]);
  end

  % Jdes far above what the record resolves (its cost, far beyond what the
  % record supports, is said after it: test_kovrel_cost).
  state = warning ('off', 'kovrel:lpsd:cost');
  [msg, id] = warning_of ('kovrel_lpsd_plan (1e5, 1, ''Jdes'', 1e6);');
  warning (state);
  assert (strcmp (id, 'kovrel:lpsd:Jdes') && ~isempty (strfind (msg, '34507 distinct segment lengths')), ...
          ['Jdes warning: ' msg]);

  % Too many averages: say so, and the most that can be asked works.
  cases = {
    {4096, 1, 'Kdes', 1e6},  'kovrel:lpsd:Kdes', 'kovrel_lpsd: Kdes (1e+06) is more averages than 4096 samples can give'
    {4096, 1, 'Kdes', 1e5},  'kovrel:lpsd:Kdes', 'kovrel_lpsd: Kdes (100000) is more averages than 4096 samples can give'
    {20, 1},                 'kovrel:lpsd:range', 'kovrel_lpsd: fmin (0.6) must be below fmax (0.2); 20 samples are too few for the default range of the HFT116D window'
    {4096, 1, 'Kmin', 5000}, 'kovrel:lpsd:range', 'kovrel_lpsd: fmin (7.32422) must be below fmax'
  };
  for c = 1:rows (cases)
    [args, wid, want] = cases{c, :};
    [msg, id] = error_of (@() plan_with (args{:}));
    assert (strcmp (id, wid) && strncmp (msg, want, numel (want)), ...
            sprintf ('message case %d: got %s "%s"', c, id, msg));
  end
  % Where the m-code planned, with Kdes above N too (short records at the
  % default Kdes), it still does; Kdes = N, where its iteration ran away,
  % gets the range that keeps both margins.
  for c = {{50, opts_of()}, {4096, opts_of('Kdes', 1e4)}, {99, opts_of('window', 'Hanning')}}
    [N, o] = c{1}{:};
    assert (isequal (quiet_plan (N, 1, o).f, oracle_plan (N, 1, o).f), ...
            sprintf ('N %d, Kdes %g: the plan of before', N, o.Kdes));
  end
  p = quiet_plan (4096, 1, opts_of ('Kdes', 4096));
  check_margins (p, 'Kdes = N');
end

function plan_with (varargin)
  evalc ('kovrel_lpsd_plan (varargin{:});');
end

function [msg, id] = error_of (f)
  msg = ''; id = '';
  try
    evalc ('f ();');
  catch err
    msg = err.message;
    id = err.identifier;
  end
end

function check_module_errors ()
  s = struct ();
  bad = {
    {},                                   '', '### incorrect usage'
    {1e6},                                '', '### incorrect usage'
    {1e6, 1, s, 4},                       '', '### incorrect usage'
    {0, 1},                               'kovrel:lpsd:data', '### N must be a positive whole number'
    {1.5, 1},                             'kovrel:lpsd:data', '### N must be a positive whole number'
    {2^53 + 2, 1},                        'kovrel:lpsd:data', '### N must be a positive whole number'
    {NaN, 1},                             'kovrel:lpsd:data', '### N must be a positive whole number'
    {'a', 1},                             'kovrel:lpsd:data', '### N must be a positive whole number'
    {[1e6 1e6], 1},                       'kovrel:lpsd:data', '### N must be a positive whole number'
    {true, 1},                            'kovrel:lpsd:data', '### N must be a positive whole number'
    {1e6, 0},                             'kovrel:lpsd:fs', '### the sampling rate fs must be'
    {1e6, Inf},                           'kovrel:lpsd:fs', '### the sampling rate fs must be'
    {1e6, 1 + 1i},                        'kovrel:lpsd:fs', '### the sampling rate fs must be'
    {1e6, {1}},                           'kovrel:lpsd:fs', '### the sampling rate fs must be'
    {1e6, 1, 3},                          'kovrel:lpsd:option', '### opts must be a 1 x 1 structure'
    {1e6, 1, struct('Jdes', {1, 2})},    'kovrel:lpsd:option', '### opts must be a 1 x 1 structure'
    {1e6, 1, struct('window', 3)},       'kovrel:lpsd:window', '### ''window'' must be a window name'
    {1e6, 1, struct('window', ['ab'; 'cd'])}, 'kovrel:lpsd:window', '### ''window'' must be a window name'
    {1e6, 1, struct('window', 'Hann')},  'kovrel:lpsd:window', '### unknown window ''Hann''; choose one of Rectangular, Welch'
    {1e6, 1, struct('window', ['Hanning' char(0)])}, 'kovrel:lpsd:window', '### unknown window'
    {1e6, 1, struct('window', repmat('x', 1, 5000))}, 'kovrel:lpsd:window', '### unknown window ''xxxx'
    {1e6, 1, struct('psll', NaN)},       'kovrel:lpsd:psll', '### ''psll'' must be a finite real number'
    {1e6, 1, struct('psll', 100)},       'kovrel:lpsd:psll', '### ''psll'' applies to the Kaiser and Flattop windows only, not to ''HFT116D'''
    {1e6, 1, struct('window', 'kaiser', 'psll', 251.5)}, 'kovrel:lpsd:psll', '### the Kaiser window takes psll from 25 to 250 dB (got 251)'
    {1e6, 1, struct('window', 'Flattop', 'psll', 248.4)}, 'kovrel:lpsd:window', '### no Flattop window for psll 248.4'
    {1e6, 1, struct('Jdes', 1)},         'kovrel:lpsd:Jdes', '### Jdes must be at least 2 (got 1)'
    {1e6, 1, struct('Jdes', 2.5)},       'kovrel:lpsd:Jdes', '### Jdes must be a whole number (got 2.5)'
    {1e6, 1, struct('Jdes', 2^31)},      'kovrel:lpsd:Jdes', '### Jdes must be at most 2147483647'
    {1e6, 1, struct('Jdes', Inf)},       'kovrel:lpsd:Jdes', '### ''Jdes'' must be a finite real number'
    {1e6, 1, struct('Jdes', 'a')},       'kovrel:lpsd:Jdes', '### ''Jdes'' must be a finite real number'
    {1e6, 1, struct('Kdes', 0)},         'kovrel:lpsd:Kdes', '### ''Kdes'' must be positive (got 0)'
    {1e6, 1, struct('Kmin', -1)},        'kovrel:lpsd:Kmin', '### ''Kmin'' must be positive (got -1)'
    {1e6, 1, struct('fmin', 0)},         'kovrel:lpsd:fmin', '### ''fmin'' must be positive (got 0)'
    {1e6, 1, struct('fmax', [1 2])},     'kovrel:lpsd:fmax', '### ''fmax'' must be a finite real number'
    {1e6, 1, struct('fmin', 0.3, 'fmax', 0.2)}, 'kovrel:lpsd:range', '### fmin (0.3) must be below fmax (0.2)'
    {1e6, 1, struct('fmax', 0.6)},       'kovrel:lpsd:range', '### fmax (0.6) lies above the Nyquist frequency fs/2 (0.5)'
    {1e6, 1, struct('olap', -0.1)},      'kovrel:lpsd:olap', '### ''olap'' must be a fraction'
    {1e6, 1, struct('olap', NaN)},       'kovrel:lpsd:olap', '### ''olap'' must be a fraction'
    {1e6, 1, struct('olap', 'rovx')},    'kovrel:lpsd:olap', '### ''olap'' must be a fraction'
    {1e6, 1, struct('warn', 'yes')},     'kovrel:lpsd:option', '### ''warn'' must be true or false'
    {1e6, 1e300, struct('Kdes', 1e300)}, 'kovrel:lpsd:range', '### fs (1e+300), Kdes (1e+300) and Kmin (2) give no finite'
    {4096, 1, struct('Kmin', 0.5, 'fmin', 1e-4)}, 'kovrel:lpsd:short', '### the data (4096 samples) are shorter than the segment'
    {4096, 1, struct('Jdes', 2, 'fmin', 1e-3, 'fmax', 0.5)}, 'kovrel:lpsd:short', '### the plan gives a segment of 0 samples'
  };
  for c = 1:rows (bad)
    [args, wid, want] = bad{c, :};
    [msg, id] = error_of (@() kovrel_plan_core (args{:}));
    msg = regexprep (msg, '^kovrel_plan_core: ', '');
    assert (strncmp (msg, want, numel (want)) && (isempty (wid) || strcmp (id, wid)), ...
            sprintf ('module error %d: got %s "%s", want %s "%s"', c, id, msg, wid, want));
  end
  % No options, empty options and unknown fields are the defaults.
  p = quiet_plan (1e6, 1, struct ());
  q = kovrel_plan_core (1e6, 1);
  r = kovrel_plan_core (1e6, 1, []);
  t = kovrel_plan_core (1e6, 1, struct ('scaling', 'density', 'order', 1, 'fmin', [], ...
                                        'window', [], 'olap', []));
  assert (isequal (p, q, r, t), 'defaults');
  assert (strcmp (p.window.name, 'HFT116D') && p.Jdes == 1000 && p.Kdes == 100 && p.Kmin == 2, ...
          'default values');
  % The example of the help text runs as written.
  txt = help ('kovrel_plan_core');
  ex = regexp (txt, 'Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
  assert (~isempty (ex), 'help has an example');
  warning ('off', 'Octave:gnuplot-graphics', 'local');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    evalc (ex{1});
    assert (numel (get (findobj (gca (), 'type', 'line'), 'xdata')) == 1000, 'example plot');
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
  % Integer and single scalars are read as their values.
  u = quiet_plan (int32 (1000000), single (1), struct ('Jdes', int16 (1000)));
  assert (isequal (u.f, p.f), 'numeric classes');
end
