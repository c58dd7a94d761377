function test_lpsd_calls()
% Call forms of kovrel_lpsd_core: the usage text, the printed lines in
% order, the window request read from the structure (name, truncated level,
% extra fields, fields by position, long and unknown names with their
% warning), the argument checks and their "###" errors.
  warning('off', 'backtrace');
  check_usage_forms();
  check_printed_lines();
  check_requests();
  check_unknown_names();
  check_field_count();
  check_argument_errors();
  check_window_errors();
  check_result_shapes();
  printf('test_lpsd_calls: all checks passed\n');
end

function w = window_struct(name, psll)
  % The eleven fields of the window structure, filled by hand.
  w = struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 0, 'nenbw', 0, ...
             'w3db', 0, 'flatness', 0, 'ws', 0, 'ws2', 0, 'nfft', 0, 'win', []);
end

function [out, err, P, Pxx, enbw] = run_core(varargin)
  P = []; Pxx = []; enbw = []; err = '';
  out = evalc('try, [P, Pxx, enbw] = kovrel_lpsd_core(varargin{:}); catch e, err = e.message; end');
end

function args = good_args()
  x = sin(0.3 * (1:1000));
  args = {x, 1, [1 2 3], [], [0 2 3.5], [100 100.2 333], window_struct('Hanning', 31.5)};
end

function assert_error_end(err, expected)
  % The host adds its own prefix; the text must end as given.
  ok = numel(err) >= numel(expected) && strcmp(err(end-numel(expected)+1:end), expected);
  if ~ok
    error('expected an error ending in "%s", got "%s"', expected, err);
  end
end

function check_usage_forms()
  usage = sprintf(['kovrel_lpsd_core version 1.0\n' ...
                   '  usage:    function [P, Pxx, enbw] = kovrel_lpsd_core(x, f, r, m, L); \n']);
  a = good_args();
  forms = {'kovrel_lpsd_core(a{:});', ...
           'P = kovrel_lpsd_core(a{:});', ...
           '[P, Pxx] = kovrel_lpsd_core(a{:});', ...
           '[P, Pxx, enbw, z] = kovrel_lpsd_core(a{:});', ...
           '[P, Pxx, enbw] = kovrel_lpsd_core(a{1:6});', ...
           '[P, Pxx, enbw] = kovrel_lpsd_core(a{:}, 1);', ...
           '[P, Pxx, enbw] = kovrel_lpsd_core();'};
  for i = 1:numel(forms)
    err = '';
    out = evalc(['try, ' forms{i} ' catch e, err = e.message; end']);
    assert(out, usage, forms{i});
    assert_error_end(err, '### incorrect usage');
  end
end

function check_printed_lines()
  [out, err] = run_core(good_args(){:});
  assert(err, '');
  assert(out, sprintf(['*** nx = 1000, nf = 3\n' ...
                       '*** window: Hanning with psll=31.000000\n' ...
                       '*** got window type: 3\n' ...
                       '*** starting lpsd_core...\n' ...
                       '\n']));
  % No frequency: the lines and the final empty line all the same.
  a = good_args();
  [out, err, P, Pxx, enbw] = run_core(a{1:2}, [], [], [], [], a{7});
  assert(err, '');
  assert(out, sprintf(['*** nx = 1000, nf = 0\n' ...
                       '*** window: Hanning with psll=31.000000\n' ...
                       '*** got window type: 3\n' ...
                       '*** starting lpsd_core...\n' ...
                       '\n']));
  assert(size(P), [0 1]);
  assert(size(Pxx), [0 1]);
  assert(size(enbw), [0 1]);
end

function check_requests()
  % name, level in the structure -> printed level, printed request.
  cases = {
    'Hanning',       31.5,   '31.000000',  3
    'Rectangular',   -2.7,   '-2.000000',  0
    'HFT248D',       0,      '0.000000',   30
    'HFT144D',       144.1,  '144.000000', 26
    'Kaiser',        120.9,  '120.000000', -2
    'Flattop',       100,    '100.000000', -1
  };
  a = good_args();
  for i = 1:rows(cases)
    lastwarn('');
    [out, err] = run_core(a{1:6}, window_struct(cases{i, 1}, cases{i, 2}));
    assert(err, '', cases{i, 1});
    lines = strsplit(out, "\n");
    assert(lines{2}, sprintf('*** window: %s with psll=%s', cases{i, 1}, cases{i, 3}));
    assert(lines{3}, sprintf('*** got window type: %d', cases{i, 4}));
    assert(lastwarn(), '', cases{i, 1});
  end

  % Structures from the window module read back as the same request.
  made = {
    'w = kovrel_specwin(''Hanning'', 64);',          'Hanning',  '31.000000',  3
    'w = kovrel_specwin(''Flattop'', 64);',          'HFT144D',  '144.000000', 26
    'w = kovrel_specwin(''Kaiser'', 64, 120.5);',    'Kaiser',   '120.000000', -2
  };
  for i = 1:rows(made)
    evalc(made{i, 1});
    [out, err] = run_core(a{1:6}, w);
    assert(err, '');
    lines = strsplit(out, "\n");
    assert(lines{2}, sprintf('*** window: %s with psll=%s', made{i, 2}, made{i, 3}));
    assert(lines{3}, sprintf('*** got window type: %d', made{i, 4}));
  end

  % The structure is read by position, and extra fields are accepted.
  ref = run_result(a{1:6}, window_struct('HFT90D', 0));
  renamed = cell2struct({'HFT90D'; 0; 0; 0; 0; 0; 0; 0; 0; 0; []}, ...
                        {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'}, 1);
  assert(run_result(a{1:6}, renamed), ref);
  extra = window_struct('HFT90D', 0);
  extra.more = 'ignored';
  extra.evenmore = {1, 2};
  assert(run_result(a{1:6}, extra), ref);
  % A structure array: element 1 is the window.
  pair = [window_struct('HFT90D', 0), window_struct('Hanning', 0)];
  assert(run_result(a{1:6}, pair), ref);
  % Kaiser at 120.9 is the Kaiser window of 120.
  assert(run_result(a{1:6}, window_struct('Kaiser', 120.9)), ...
         run_result(a{1:6}, window_struct('Kaiser', 120)));
end

function r = run_result(varargin)
  [out, err, P, Pxx, enbw] = run_core(varargin{:});
  assert(err, '');
  r = [P, Pxx, enbw];
end

function check_unknown_names()
  a = good_args();
  % name, level -> flat-top window used, warning text.
  long_name = repmat('x', 1, 150);
  cases = {
    'hanning',   31.5,  'HFT90D',  'the first with psll above 31'
    'Hanning ',  0,     'HFT90D',  'the first with psll above 0'
    'nonsense',  100,   'HFT116D', 'the first with psll above 100'
    'FLATTOP',   120,   'HFT144D', 'the first with psll above 120'
    char(zeros(1, 0)), 200, 'HFT223D', 'the first with psll above 200'
    long_name,   100,   'HFT116D', 'the first with psll above 100'
  };
  for i = 1:rows(cases)
    name = cases{i, 1};
    lastwarn('');
    [out, err, P, Pxx, enbw] = run_core(a{1:6}, window_struct(name, cases{i, 2}));
    assert(err, '');
    shown = name(1:min(end, 99));
    expect = sprintf('unknown window name ''%s'': using the flat-top window %s (%s) instead', ...
                     shown, cases{i, 3}, cases{i, 4});
    assert_unknown_name_warning(expect);
    lines = strsplit(out, "\n");
    assert(lines{2}, sprintf('*** window: %s with psll=%.6f', shown, fix(cases{i, 2})));
    assert(lines{3}, '*** got window type: -1');
    % The result is that of the flat-top window named in the warning.
    assert([P, Pxx, enbw], run_result(a{1:6}, window_struct(cases{i, 3}, 0)));
  end
  % A name of exactly 99 characters still fits and is matched (to nothing).
  lastwarn('');
  run_core(a{1:6}, window_struct(repmat('y', 1, 99), 0));
  assert_unknown_name_warning(['unknown window name ''' repmat('y', 1, 99) ''': using the flat-top ' ...
                               'window HFT90D (the first with psll above 0) instead']);
  % An unknown name above every flat-top level: warned, then the selection fails.
  lastwarn('');
  [out, err] = run_core(a{1:6}, window_struct('nonsense', 250));
  assert_unknown_name_warning(['unknown window name ''nonsense'': taken as a flat-top search, and no ' ...
                               'flat-top window has psll above 250']);
  assert_error_end(err, '### Error creating window. Call to set_window failed.');
end

% The last warning is the unknown-name warning with this text (Octave may
% put the module's name before it), under its identifier.
function assert_unknown_name_warning(text)
  [msg, id] = lastwarn();
  assert(id, 'kovrel:windowStruct:unknownWindowName');
  assert(any(strcmp(msg, {text, ['kovrel_lpsd_core: ' text]})), msg);
end

function check_field_count()
  a = good_args();
  w = rmfield(window_struct('Hanning', 31.5), 'win');
  [out, err] = run_core(a{1:6}, w);
  assert(out, sprintf(['*** nx = 1000, nf = 3\n' ...
                       '### there is something wrong with the input window structure.\n' ...
                       '### It should have 11 fields; it has 10 fields\n']));
  assert_error_end(err, '### correct the input window structure.');
  [out, err] = run_core(a{1:6}, struct());
  assert(strfind(out, '### It should have 11 fields; it has 0 fields'));
  assert_error_end(err, '### correct the input window structure.');
end

function check_argument_errors()
  a = good_args();
  x = a{1};
  bad_double = '### %s must be a real, non-sparse double array';
  % argument index, bad value, expected end of the error message
  cases = {
    1, 'abc',                 sprintf(bad_double, 'x')
    1, single(x),             sprintf(bad_double, 'x')
    1, int16(x),              sprintf(bad_double, 'x')
    1, x + 1i,                sprintf(bad_double, 'x')
    1, sparse(x),             sprintf(bad_double, 'x')
    1, {x},                   sprintf(bad_double, 'x')
    2, NaN,                   '### fs must be finite and within the signed 32-bit range'
    2, Inf,                   '### fs must be finite and within the signed 32-bit range'
    2, -Inf,                  '### fs must be finite and within the signed 32-bit range'
    2, 3e9,                   '### fs must be finite and within the signed 32-bit range'
    2, [],                    '### fs must be a real numeric scalar'
    2, 'a',                   '### fs must be a real numeric scalar'
    2, 1 + 2i,                '### fs must be a real numeric scalar'
    2, [1000 2000],           '### fs must be a real numeric scalar'
    5, single([0 2 3.5]),     sprintf(bad_double, 'm')
    5, [0 2],                 '### m must have at least 3 elements (one per frequency); it has 2'
    5, [],                    '### m must have at least 3 elements (one per frequency); it has 0'
    6, int32([100 100 333]),  sprintf(bad_double, 'L')
    6, [100 100],             '### L must have at least 3 elements (one per frequency); it has 2'
    6, [100 0.4 333],         '### L(2) = 0.4 rounds to a segment length below 1'
    6, [100 200 0],           '### L(3) = 0 rounds to a segment length below 1'
    6, [-5 200 10],           '### L(1) = -5 rounds to a segment length below 1'
    6, [100 NaN 333],         '### L(2) = nan is not a finite segment length within the signed 32-bit range'
    6, [Inf 100 333],         '### L(1) = inf is not a finite segment length within the signed 32-bit range'
    6, [100 -Inf 333],        '### L(2) = -inf is not a finite segment length within the signed 32-bit range'
    6, [100 100 2^31],        '### L(3) = 2.14748e+09 is not a finite segment length within the signed 32-bit range'
  };
  for i = 1:rows(cases)
    b = a;
    b{cases{i, 1}} = cases{i, 2};
    [out, err] = run_core(b{:});
    assert_error_end(err, cases{i, 3});
    % Nothing was computed: the error comes before the start line.
    assert(isempty(strfind(out, 'starting lpsd_core')), cases{i, 3});
  end
  % The last usable lengths and the half-up rounding are accepted.
  b = a;
  b{6} = [0.5 10 60];
  b{1} = x(1:50);
  b{7} = window_struct('Rectangular', 0);   % Hanning is 0 at one sample
  [out, err, P] = run_core(b{:});
  assert(err, '');
  assert(all(isfinite(P(1:2))) && isnan(P(3)));
end

function check_window_errors()
  a = good_args();
  w = window_struct('Hanning', 31.5);
  name_msg = ['### the first field of the window structure (name) must hold the window ' ...
              'name as a character array'];
  level_msg = '### the third field of the window structure (psll) must be a non-empty real double array';
  finite_msg = ['### the third field of the window structure (psll) must be finite and ' ...
                'within the signed 32-bit range'];
  cases = {};
  cases(end+1, :) = {5, '### win must be a window structure (as made by kovrel_specwin)'};
  cases(end+1, :) = {'Hanning', '### win must be a window structure (as made by kovrel_specwin)'};
  cases(end+1, :) = {repmat(w, 0, 1), '### win is an empty structure array; it needs one window structure'};
  v = w; v.name = [];            cases(end+1, :) = {v, name_msg};
  v = w; v.name = '';            cases(end+1, :) = {v, name_msg};
  v = w; v.name = 3;             cases(end+1, :) = {v, name_msg};
  v = w; v.name = {'Hanning'};   cases(end+1, :) = {v, name_msg};
  v = w; v.psll = [];            cases(end+1, :) = {v, level_msg};
  v = w; v.psll = zeros(1, 0);   cases(end+1, :) = {v, level_msg};
  v = w; v.psll = '31';          cases(end+1, :) = {v, level_msg};
  v = w; v.psll = single(31);    cases(end+1, :) = {v, level_msg};
  v = w; v.psll = 31 + 1i;       cases(end+1, :) = {v, level_msg};
  v = w; v.psll = NaN;           cases(end+1, :) = {v, finite_msg};
  v = w; v.psll = -Inf;          cases(end+1, :) = {v, finite_msg};
  v = w; v.psll = 1e10;          cases(end+1, :) = {v, finite_msg};
  v = w; v.name = 'Kaiser'; v.psll = 300;
  cases(end+1, :) = {v, '### Error creating window. Call to set_window failed.'};
  v = w; v.name = 'Kaiser'; v.psll = 24.9;
  cases(end+1, :) = {v, '### Error creating window. Call to set_window failed.'};
  v = w; v.name = 'Flattop'; v.psll = 249;
  cases(end+1, :) = {v, '### Error creating window. Call to set_window failed.'};
  for i = 1:rows(cases)
    [out, err] = run_core(a{1:6}, cases{i, 1});
    assert_error_end(err, cases{i, 2});
  end
  % A level that is only used as a request: several elements, first one read.
  v = w; v.name = 'Kaiser'; v.psll = [120.5 300];
  [out, err] = run_core(a{1:6}, v);
  assert(err, '');
  assert(strfind(out, 'psll=120.000000'));
end

function check_result_shapes()
  a = good_args();
  % nf comes from f alone: five elements of any value, r of any kind.
  [out, err, P, Pxx, enbw] = run_core(a{1:2}, {'a', 2, 3, [], 'e'}, 'anything', ...
                                      [1 2 3 4 5 6], [10 20 30 40 50 60], a{7});
  assert(err, '');
  assert(size(P), [5 1]);
  assert(size(Pxx), [5 1]);
  assert(size(enbw), [5 1]);
  % The shape of x does not matter, only its elements in order.
  r1 = run_result(reshape(a{1}, 25, 40), a{2:7});
  r2 = run_result(a{1}(:), a{2:7});
  assert(r1, r2);
  % fs = 0.5 is truncated to 0: enbw 0 and Pxx not finite.
  [out, err, P, Pxx, enbw] = run_core(a{1}, 0.5, a{3:7});
  assert(err, '');
  assert(enbw, zeros(3, 1));
  assert(all(~isfinite(Pxx)));
  assert(all(isfinite(P)));
  % A segment longer than the data: NaN P and Pxx, enbw as usual.
  [out, err, P, Pxx, enbw] = run_core(a{1}, 2, 1, [], 3, 1500.2, window_struct('Rectangular', 0));
  assert(isnan(P) && isnan(Pxx));
  assert(enbw, 2 / 1500);
end
