function test_iir_struct ()
% The filter structure as both filter modules read and return it: the
% printed example and the errors of an unusable structure, the emptiness
% walk, the checks that keep a structure from reaching past the filter
% record, the sample checks and their order, and the returned form.
% Every case runs through kovrel_iirfilter and kovrel_filtfilt alike.

  % The worked examples' b(1) is not 1 on purpose; the warning about it
  % (tested in test_iir_struct) would join the printed output compared here.
  state = warning ('off', 'kovrel:filter:nonMonicDenominator');
  restore = onCleanup (@() warning (state));
  modules = {@kovrel_iirfilter, @kovrel_filtfilt};
  for m = 1:numel (modules)
    check_unusable_structures (modules{m});
    check_emptiness_walk (modules{m});
    check_field_checks (modules{m});
    check_sample_checks (modules{m});
    check_order_of_checks (modules{m});
    check_returned_form (modules{m});
    check_non_monic_warning (modules{m});
  end
end

function f = good_filter ()
  f = struct ('name', 'test', 'fs', 16384, 'ntaps', 3, 'a', [1 2 3], ...
              'b', [7 0.5 0.25], 'gain', 1, 'histin', [10 20], 'histout', [100 200]);
end

function [out, msg, res] = capture (mdl, varargin)
% Runs [g, y] = mdl (varargin{:}), returning what it printed, the error
% message ('' when none) and the results.
  msg = '';
  res = {};
  args = varargin;
  out = evalc ('try, [g, y] = mdl (args{:}); res = {g, y}; catch err, msg = err.message; end');
end

function expect_error (mdl, what, text, printed, varargin)
  [out, msg] = capture (mdl, varargin{:});
  name = func2str (mdl);
  want = [name ': ' text];
  if (! (strcmp (msg, want) || strcmp (msg, text)))
    error ('%s, %s: error "%s", expected "%s"', name, what, msg, text);
  end
  if (! strcmp (out, printed))
    error ('%s, %s: printed "%s", expected "%s"', name, what, out, printed);
  end
end

function check_unusable_structures (mdl)
  example = ["### there is something wrong with the input filter.\n", ...
             "*** filter structure example ***\n", ...
             "     name: 'test' \n", ...
             "       fs: 16384 \n", ...
             "    ntaps: 3 \n", ...
             "        a: [1xntaps array] \n", ...
             "        b: [1xntaps array] \n", ...
             "     gain: 1 \n", ...
             "   histin: [1xntaps-1 array]; \n", ...
             "  histout: [1xntaps-1 array]; \n"];
  % After the example, the fields the argument lacks, by name and number.
  seven = rmfield (good_filter (), 'histout');
  six = rmfield (good_filter (), {'gain', 'histin'});
  unnamed = struct ('p', 1, 'q', 2, 'r', 3);
  not_struct = "### the filter must be a structure with the 8 fields above\n";
  cases = {
    'seven fields',   seven,            "### the filter structure has no field histout (field 8)\n"
    'six fields',     six,              ["### the filter structure has no field gain (field 6)\n" ...
                                         "### the filter structure has no field histin (field 7)\n"]
    'three others',   unnamed,          "### the filter structure has 3 fields; it needs the 8 above\n"
    'a plain number', 5,                not_struct
    'a text',         'test',           not_struct
    'a cell',         {good_filter()},  not_struct
  };
  for c = 1:rows (cases)
    expect_error (mdl, cases{c, 1}, '### correct the input filter', [example cases{c, 3}], ...
                  cases{c, 2}, 1:5, 5);
  end
end

function check_emptiness_walk (mdl)
  % The specified line, then the field's name beside its number.
  line = @(field, elem, name) [sprintf('FIELD:%d\tSTRUCT INDEX :%d\n', field, elem), ...
                               sprintf('### field %d (%s) of element %d holds no value\n', ...
                                       field, name, elem)];

  two = [good_filter(), good_filter()];
  two(2).gain = [];
  crossed = [good_filter(), good_filter()];
  crossed(1).ntaps = [];
  crossed(2).fs = [];
  ninth = good_filter ();
  ninth.extra = [];
  first = good_filter ();
  first.name = '';
  cases = {
    'second element without gain',      two,     line(6, 2, 'gain')
    'field 2 of element 2 before field 3 of element 1', crossed, line(2, 2, 'fs')
    'an empty ninth field',             ninth,   line(9, 1, 'extra')
    'an empty name',                    first,   line(1, 1, 'name')
  };
  for c = 1:rows (cases)
    expect_error (mdl, cases{c, 1}, 'Above field is empty!', cases{c, 3}, ...
                  cases{c, 2}, 1:5, 5);
  end

  % A 1 x 0 row is a value: a one-tap filter's returned histories come back.
  one = struct ('name', 'one', 'fs', 1, 'ntaps', 1, 'a', 2, 'b', 1, 'gain', 1, ...
                'histin', zeros (1, 0), 'histout', zeros (1, 0));
  [~, msg, res] = capture (mdl, one, [1 2 3], 3);
  assert (isempty (msg), [func2str(mdl) ': 1 x 0 histories refused: ' msg]);
  [~, msg] = capture (mdl, res{1}, [1 2 3], 3);
  assert (isempty (msg), [func2str(mdl) ': returned one-tap structure refused: ' msg]);

  % An array without elements passes the walk but has nothing to read.
  none = repmat (good_filter (), 0, 0);
  expect_error (mdl, '0 x 0 structure array', ...
                '### the filter structure array has no elements', '', none, 1:5, 5);
end

function check_field_checks (mdl)
  g = good_filter ();
  cases = {
    % what,                    field, value,                 error text
    'ntaps 0',                 'ntaps', 0,                   '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps 41',                'ntaps', 41,                  '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps 0.9',               'ntaps', 0.9,                 '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps -3',                'ntaps', -3,                  '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps NaN',               'ntaps', NaN,                 '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps Inf',               'ntaps', Inf,                 '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps 1e10',              'ntaps', 1e10,                '### filter field 3 (ntaps) must lie between 1 and 40'
    'ntaps as int32',          'ntaps', int32(3),           '### filter field 3 (ntaps) must be a real double array'
    'name a number',           'name', 5,                    '### filter field 1 (name) must be a character array'
    'name of 52 characters',   'name', repmat('n', 1, 52),  '### filter field 1 (name) is longer than 51 characters'
    'fs a text',               'fs', '16384',                '### filter field 2 (fs) must be a real double array'
    'fs complex',              'fs', 1 + 2i,                 '### filter field 2 (fs) must be a real double array'
    'fs 1 x 0',                'fs', zeros(1, 0),           '### filter field 2 (fs) must hold at least 1 value'
    'fs NaN',                  'fs', NaN,                    '### filter field 2 (fs) must be a number within the signed 32-bit range'
    'fs 3e9',                  'fs', 3e9,                    '### filter field 2 (fs) must be a number within the signed 32-bit range'
    'a single',                'a', single([1 2 3]),        '### filter field 4 (a) must be a real double array'
    'a 1 x 0',                 'a', zeros(1, 0),            '### filter field 4 (a) must hold at least 1 value'
    'a sparse',                'a', sparse([1 2 3]),        '### filter field 4 (a) must be a real double array'
    'a longer than ntaps',     'a', [1 2 3 4],               ['the number of denominator coefficients must be greater than' ...
                                                              '                 or equal to the number of numerator coefficients.']
    'b logical',               'b', true(1, 3),             '### filter field 5 (b) must be a real double array'
    'b shorter than ntaps',    'b', [1 0.5],                 '### filter field 5 (b) must hold at least 3 values'
    'gain complex',            'gain', 1i,                   '### filter field 6 (gain) must be a real double array'
    'gain 1 x 0',              'gain', zeros(1, 0),         '### filter field 6 (gain) must hold at least 1 value'
    'histin a text',           'histin', 'ab',               '### filter field 7 (histin) must be a real double array'
    'histin shorter than na-1', 'histin', 10,                '### filter field 7 (histin) must hold at least 2 values'
    'histout shorter',         'histout', 100,               '### filter field 8 (histout) must hold at least 2 values'
    'histout a cell',          'histout', {1, 2},            '### filter field 8 (histout) must be a real double array'
  };
  for c = 1:rows (cases)
    f = g;
    f.(cases{c, 2}) = cases{c, 3};
    expect_error (mdl, cases{c, 1}, cases{c, 4}, '', f, 1:5, 5);
  end

  % The limits themselves are accepted.
  f = g;  f.name = repmat ('n', 1, 51);
  [~, msg, res] = capture (mdl, f, 1:5, 5);
  assert (isempty (msg) && strcmp (res{1}.name, f.name), 'a name of 51 characters');
  f = struct ('name', 'forty', 'fs', 1, 'ntaps', 40.7, 'a', 1:40, 'b', [1 zeros(1, 39)], ...
              'gain', 1, 'histin', zeros (1, 39), 'histout', zeros (1, 39));
  [~, msg, res] = capture (mdl, f, 1:5, 5);
  assert (isempty (msg) && res{1}.ntaps == 40, 'ntaps 40.7 is taken as 40');
  % A numerator of na values needs only na-1 input history values.
  f = g;  f.a = [1 2];  f.histin = 5;
  [~, msg] = capture (mdl, f, 1:5, 5);
  assert (isempty (msg), ['histin of na-1 values refused: ' msg]);
end

function check_sample_checks (mdl)
  g = good_filter ();
  cases = {
    'datain single',         single(1:5), 5,      '### datain must be a real double array'
    'datain complex',        (1:5) * 1i,   5,      '### datain must be a real double array'
    'datain a text',         'abcde',      5,      '### datain must be a real double array'
    'datain a cell',         {1, 2},       1,      '### datain must be a real double array'
    'ndata negative',        1:5,          -1,     '### ndata must not be negative'
    'ndata -0.5 is 0, fine', 1:5,          -0.5,   ''
    'ndata NaN',             1:5,          NaN,    '### ndata must be a number within the signed 32-bit range'
    'ndata Inf',             1:5,          Inf,    '### ndata must be a number within the signed 32-bit range'
    'ndata 2^31',            1:5,          2^31,   '### ndata must be a number within the signed 32-bit range'
    'ndata beyond datain',   1:5,          6,      '### ndata is larger than the number of values in datain'
    'ndata empty',           1:5,          [],     '### ndata must be a real numeric scalar'
    'ndata a text',          1:5,          'a',    '### ndata must be a real numeric scalar'
    'ndata complex',         1:5,          2 + 1i, '### ndata must be a real numeric scalar'
    'ndata a vector',        1:5,          [3 4 5], '### ndata must be a real numeric scalar'
    'ndata a 1 x 1 x 2 array', 1:5,        ones(1, 1, 2), '### ndata must be a real numeric scalar'
    'ndata int32 is a number', 1:5,        int32(4), ''
    'no samples, ndata 0',   [],           0,      ''
  };
  for c = 1:rows (cases)
    if (isempty (cases{c, 4}))
      [~, msg] = capture (mdl, g, cases{c, 2}, cases{c, 3});
      assert (isempty (msg), sprintf ('%s: %s', cases{c, 1}, msg));
    else
      % kovrel_iirfilter prints the data size only once the count is good.
      expect_error (mdl, cases{c, 1}, cases{c, 4}, '', g, cases{c, 2}, cases{c, 3});
    end
  end
end

function check_order_of_checks (mdl)
  bad_struct = rmfield (good_filter (), 'histout');
  msg = call_error (@() mdl (good_filter (), 1:5));
  assert (ends_with (msg, '### Incorrect number of input arguments'), msg);
  msg = call_error (@() mdl (good_filter (), 1:5, 5, 1));
  assert (ends_with (msg, '### Incorrect number of input arguments'), msg);
  msg = call_error (@() mdl (good_filter (), 1:5, 5));
  assert (ends_with (msg, '### Incorrect number of output arguments'), msg);
  [out, msg] = capture_one (mdl, good_filter (), 1:5, 5);
  assert (ends_with (msg, '### Incorrect number of output arguments') && isempty (out), msg);
  % Wrong in both counts: the arguments are reported.
  [out, msg] = capture_one (mdl, good_filter (), 1:5);
  assert (ends_with (msg, '### Incorrect number of input arguments') && isempty (out), msg);
  % A bad structure is reported before bad samples are looked at, and bad
  % samples before a bad count.
  [~, msg] = capture (mdl, bad_struct, single (1:5), -1);
  assert (ends_with (msg, '### correct the input filter'), msg);
  [~, msg] = capture (mdl, good_filter (), single (1:5), -1);
  assert (ends_with (msg, '### datain must be a real double array'), msg);
end

function msg = call_error (fn)
  msg = '';
  try
    fn ();
  catch err
    msg = err.message;
  end
end

function [out, msg] = capture_one (mdl, varargin)
  msg = '';
  args = varargin;
  out = evalc ('try, g = mdl (args{:}); catch err, msg = err.message; end');
end

function r = ends_with (s, t)
  r = numel (s) >= numel (t) && strcmp (s(end-numel(t)+1:end), t);
end

function check_returned_form (mdl)
  name = func2str (mdl);
  % Other field names in the right order are read by position; the result
  % has the standard names and is 1 x 1 even for a structure array.
  odd = struct ('n', 'odd', 'rate', 99.9, 'taps', 3.7, 'num', [1; 2; 3], ...
                'den', [5 0.5 0.25 99], 'g', 2, 'hi', [1 2 3], 'ho', [4 5 6], 'extra', 1);
  odd = [odd, odd, odd];
  odd(2).g = 1000;
  [~, msg, res] = capture (mdl, odd, [1 2 3], 3);
  assert (isempty (msg), [name ': ' msg]);
  f = res{1};
  assert (isequal (fieldnames (f), {'name'; 'fs'; 'ntaps'; 'a'; 'b'; 'gain'; 'histin'; 'histout'}), ...
          [name ': returned field names']);
  assert (isequal (size (f), [1 1]), [name ': returned structure is 1 x 1']);
  assert (strcmp (f.name, 'odd') && f.fs == 99 && f.ntaps == 3 && f.gain == 2, ...
          [name ': carried fields and truncations']);
  assert (isequal (size (f.a), [1 3]) && isequal (f.a, [1 2 3]), [name ': a comes back as a row']);
  assert (isequal (size (f.b), [1 3]) && isequal (f.b, [1 0.5 0.25]), [name ': b has ntaps values, b(1) = 1']);
  assert (isequal (size (f.histin), [1 2]) && isequal (size (f.histout), [1 2]), ...
          [name ': histories are rows of ntaps-1']);
  assert (isequal (size (res{2}), [3 1]), [name ': dataout is a column']);

  % The eight names in another order are read by name: here the field
  % named b stands fourth and is still the denominator.
  swapped = struct ('name', 'swap', 'fs', 1, 'ntaps', 3, 'b', [1 0.5 0.25], 'a', [1 2 3], ...
                    'gain', 1, 'histin', [0 0], 'histout', [0 0]);
  [~, msg, res] = capture (mdl, swapped, [1 0 0 0], 4);
  assert (isempty (msg), msg);
  assert (isequal (res{1}.a, [1 2 3]) && isequal (res{1}.b, [1 0.5 0.25]), [name ': read by name']);
  if (strcmp (name, 'kovrel_iirfilter'))
    assert (isequal (res{2}', filter ([1 2 3], [1 0.5 0.25], [1 0 0 0])), ...
            [name ': impulse response of numerator a, denominator b']);
  end

  % A numerator of two values for four taps: the padding fragment once per
  % missing value, on one line, then (iirfilter only) the data-size line.
  f = struct ('name', 'pad', 'fs', 1, 'ntaps', 4, 'a', [0.5 0.25], 'b', [1 -0.5 0.1 0.05], ...
              'gain', 1, 'histin', 3, 'histout', [0 0 0]);
  [out, msg, res] = capture (mdl, f, [1 2 3], 3);
  assert (isempty (msg), msg);
  frag = "***                     \t";
  want = [frag frag];
  if (strcmp (name, 'kovrel_iirfilter'))
    want = [want "*** input data size: 3\n"];
  end
  assert (strcmp (out, want), [name ': padding output "' out '"']);
  g = res{1};
  assert (numel (g.a) == 2 && numel (g.b) == 4 && numel (g.histout) == 3 && numel (g.histin) == 1, ...
          [name ': counts of a padded filter']);
end

function check_non_monic_warning (mdl)
  name = func2str (mdl);
  id = 'kovrel:filter:nonMonicDenominator';
  text = @(b1) sprintf (['the filter''s b(1) is %g, not 1: b(1) is ignored (taken as 1), and the ' ...
                         'coefficients are taken as numerator a, denominator b (the reverse of ' ...
                         'filter (b, a, x)); divide a and b by b(1) for a denominator that is ' ...
                         'not monic'], b1);
  state = warning ('on', id);
  restore = onCleanup (@() warning (state));
  g = good_filter ();
  % b(1) of 7, and a filter written in the order of filter (b, a, x): its
  % "a" (Octave's denominator) starts with a value other than 1 in b.
  [num, den] = deal ([0.2 0.3 0.1], [2 -0.4 0.1]);
  octave_order = g;  octave_order.a = den;  octave_order.b = num;
  cases = {
    'b(1) = 7',                g,             text(7)
    'filter (b, a, x) order',  octave_order,  text(0.2)
  };
  for c = 1:rows (cases)
    lastwarn ('', '');
    [~, msg, res] = capture (mdl, cases{c, 2}, 1:5, 5);
    assert (isempty (msg), msg);
    [w, wid] = lastwarn ();
    assert (strcmp (wid, id), sprintf ('%s, %s: warning id "%s"', name, cases{c, 1}, wid));
    % Octave puts the module's name before a module's warning.
    assert (any (strcmp (w, {cases{c, 3}, [name ': ' cases{c, 3}]})), ...
            sprintf ('%s, %s: warning "%s"', name, cases{c, 1}, w));
    % The returned structure is monic: the next block is not warned about.
    lastwarn ('', '');
    capture (mdl, res{1}, 1:5, 5);
    [~, wid] = lastwarn ();
    assert (isempty (wid), [name ': warned again on the returned structure']);
  end
  % Users can switch it off; the arithmetic stays that of a monic b.
  warning ('off', id);
  lastwarn ('', '');
  [~, ~, res_off] = capture (mdl, g, 1:5, 5);
  [~, wid] = lastwarn ();
  assert (isempty (wid), [name ': warning not switched off']);
  monic = g;  monic.b(1) = 1;
  [~, ~, res_monic] = capture (mdl, monic, 1:5, 5);
  assert (isequal (res_off{2}, res_monic{2}), [name ': b(1) entered the arithmetic']);
end
