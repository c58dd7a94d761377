function test_specwin()
% Call forms of kovrel_specwin: names list, window structure, printed
% lines, the unknown-name warning, the errors, and the engine's own
% messages on the standard error stream of a child process.
  check_names_list();
  check_usage_forms();
  check_hanning_of_eight();
  check_level_forms();
  check_samples_against_formulas();
  check_lengths();
  check_unknown_name_warning();
  check_peak_memory();
  check_memory_refusal();
  check_errors();
  check_engine_stderr();
  printf('test_specwin: all checks passed\n');
end

function check_names_list()
  names = {'Rectangular', 'Welch', 'Bartlett', 'Hanning', 'Hamming', 'Nuttall3', ...
           'Nuttall4', 'Nuttall3a', 'Nuttall3b', 'Nuttall4a', 'BH92', 'Nuttall4b', ...
           'Nuttall4c', 'SFT3F', 'SFT3M', 'FTNI', 'SFT4F', 'SFT5F', 'SFT4M', 'FTHP', ...
           'HFT70', 'FTSRS', 'SFT5M', 'HFT90D', 'HFT95', 'HFT116D', 'HFT144D', ...
           'HFT169D', 'HFT196D', 'HFT223D', 'HFT248D'};
  t = kovrel_specwin();
  assert(ischar(t));
  assert(size(t), [31 11]);
  assert(t(1,:), 'Rectangular');
  assert(t(31,:), 'HFT248D    ');
  for i = 1:31
    assert(t(i,:), sprintf('%-11s', names{i}));
  end
end

function text = usage_text()
  t = kovrel_specwin();
  text = sprintf(['kovrel_specwin version 1.0\n' ...
                  'function types = kovrel_specwin();\n' ...
                  '           win = kovrel_specwin(type, nfft);\n' ...
                  '           win = kovrel_specwin(''Kaiser'', nfft, psll);\n' ...
                  '           win = kovrel_specwin(''Flattop'', nfft, psll);\n' ...
                  '\n\nStandard windows:\n']);
  for i = 1:rows(t)
    text = [text sprintf('   %s\n', deblank(t(i,:)))];
  end
  text = [text sprintf('\n\n')];
end

function check_usage_forms()
  % Each form prints the usage text and fails with "### incorrect usage",
  % a valid window request without a result included.
  forms = {'kovrel_specwin()', ...
           'kovrel_specwin(''Hanning'', 8)', ...
           'kovrel_specwin(''Kaiser'', 8, 100)', ...
           'x = kovrel_specwin(''Hanning'');', ...
           'x = kovrel_specwin(3);', ...
           '[a, b] = kovrel_specwin(''Hanning'', 8);', ...
           '[a, b] = kovrel_specwin();'};
  expected = usage_text();
  for i = 1:numel(forms)
    out = '';
    msg = '';
    try
      out = evalc(forms{i});
    catch err
      msg = err.message;
    end
    assert_error_text(msg, '### incorrect usage', forms{i});
  end
  % The printed text itself, captured around the failing call.
  out = evalc('try, kovrel_specwin(''Hanning'', 8), catch, end');
  assert(out, expected);
end

function check_hanning_of_eight()
  out = evalc('w = kovrel_specwin(''Hanning'', 8);');
  assert(out, sprintf('* window type: Hanning\n* nfft: 8\n* got 0 from makewin()\n'));
  assert(fieldnames(w)', {'name', 'alpha', 'psll', 'rov', 'nenbw', 'w3db', ...
                          'flatness', 'ws', 'ws2', 'nfft', 'win'});
  assert(size(w), [1 1]);
  assert(w.name, 'Hanning');
  assert([w.alpha w.psll w.rov w.w3db w.flatness w.nfft], [0 31.5 50 1.4382 -1.4236 8]);
  assert(w.ws, 4, 1e-15);
  assert(w.ws2, 3, 1e-15);
  assert(w.nenbw, 1.5, 1e-15);
  assert(size(w.win), [1 8]);
  assert(w.win(1), 0);
  assert(w.win(5), 1);
  fields = fieldnames(w);
  for i = 2:10
    assert(isa(w.(fields{i}), 'double') && isscalar(w.(fields{i})), fields{i});
  end
end

function check_level_forms()
  % {call, printed level line ('' for none), name, psll}
  cases = {
    'w = kovrel_specwin(''Kaiser'', 64);',            '* psll: 120 [DEFAULT]', 'Kaiser', 120
    'w = kovrel_specwin(''Kaiser'', 64, 137.5);',     '* psll: 137.5',         'Kaiser', 137.5
    'w = kovrel_specwin(''Kaiser'', 64, 300, 1);',    '* psll: 120 [DEFAULT]', 'Kaiser', 120
    'w = kovrel_specwin(''Flattop'', 64);',           '* psll: 120 [DEFAULT]', 'HFT144D', 144.1
    'w = kovrel_specwin(''Flattop'', 64, 0);',        '* psll: 0',             'HFT90D', 90.2
    'w = kovrel_specwin(''Flattop'', 64, 90.2);',     '* psll: 90.2',          'HFT116D', 116.8
    'w = kovrel_specwin(''Flattop'', 64, 248.3);',    '* psll: 248.3',         'HFT248D', 248.4
    'w = kovrel_specwin(''Flattop'', 64, 500, 1);',   '* psll: 120 [DEFAULT]', 'HFT144D', 144.1
    'w = kovrel_specwin(''HFT95'', 64, 250);',        '',                      'HFT95', 95
    'w = kovrel_specwin(''Hanning'', 64, NaN);',      '',                      'Hanning', 31.5
    'w = kovrel_specwin(''Hanning'', 64, ''x'', {});', '',                      'Hanning', 31.5
  };
  for i = 1:rows(cases)
    out = evalc(cases{i, 1});
    type = regexp(cases{i, 1}, 'specwin\(''(\w+)''', 'tokens'){1}{1};
    lines = sprintf('* window type: %s\n* nfft: 64\n', type);
    if (! isempty(cases{i, 2}))
      lines = [lines cases{i, 2} "\n"];
    end
    lines = [lines sprintf('* got 0 from makewin()\n')];
    assert(out, lines, cases{i, 1});
    assert(w.name, cases{i, 3});
    assert(w.psll, cases{i, 4});
    if (strcmp(w.name, 'Kaiser'))
      x = w.psll / 100;
      alpha = ((0.0889732 * x - 0.493285) * x + 4.71469) * x - 0.0821377;
      assert(w.alpha, alpha, 1e-15);
      rov = 100 - 1 / (((4.42204e-05 * alpha - 0.000925946) * alpha + 0.00912223) ...
                       * alpha + 0.0061076);
      assert(w.rov, rov, 1e-12);
    else
      assert(w.alpha, 0);
    end
  end
end

function check_samples_against_formulas()
  % Samples against the formulas written in Octave, and the measured
  % figures against the samples.
  N = 1000;
  z = (0:N-1) / N;
  th = 2 * pi * z;
  w = kovrel_specwin_quiet('Hanning', N);
  assert(w.win, 0.5 * (1 - cos(th)), 1e-15);
  w = kovrel_specwin_quiet('HFT90D', N);
  ref = 1 - 1.942604 * cos(th) + 1.340318 * cos(2 * th) - 0.440811 * cos(3 * th) ...
        + 0.043097 * cos(4 * th);
  assert(w.win, ref, 4e-15);
  assert(w.ws, sum(w.win), 1e-10);
  assert(w.ws2, sum(w.win .^ 2), 1e-10);
  assert(w.nenbw, N * w.ws2 / w.ws ^ 2, 1e-12);
  assert(w.nenbw, 3.8832, 0.5e-4);
  w = kovrel_specwin_quiet('Bartlett', 8);
  assert(w.win, [0 0.25 0.5 0.75 1 0.75 0.5 0.25]);
  w = kovrel_specwin_quiet('Kaiser', N, 200);
  x = 2 * (0:N-1) / N - 1;
  ref = besseli(0, pi * w.alpha * sqrt(1 - x .^ 2)) / besseli(0, pi * w.alpha);
  assert(w.win, ref, 1e-13);
  assert(w.win(N/2 + 1), 1);
  w = kovrel_specwin_quiet('Rectangular', 5);
  assert([w.win w.ws w.ws2 w.nenbw], [1 1 1 1 1 5 5 1]);
end

function w = kovrel_specwin_quiet(varargin)
  evalc('w = kovrel_specwin(varargin{:});');
end

function check_lengths()
  % Lengths truncate toward zero; integer classes are read by value.
  cases = {100.9, 100; 100.9999, 100; 1, 1; 1.5, 1; int32(7), 7; single(9.5), 9; true, 1};
  for i = 1:rows(cases)
    w = kovrel_specwin_quiet('Welch', cases{i, 1});
    assert(w.nfft, cases{i, 2});
    assert(size(w.win), [1 cases{i, 2}]);
  end
  % Length 1 of a window that is 0 at its start: nenbw is not a number.
  w = kovrel_specwin_quiet('Hanning', 1);
  assert(w.win, 0);
  assert(isnan(w.nenbw));
end

function check_unknown_name_warning()
  % A name not in the catalogue still gives the first flagged flat-top
  % window, but says so, under an identifier, with the name probably meant
  % and the call that asks for it.
  % {name, how to ask}
  cases = {
    'hanning',    'names are case-sensitive; for Hanning: call kovrel_specwin (''Hanning'', 32)'
    'KAISER',     'names are case-sensitive; for Kaiser: call kovrel_specwin (''Kaiser'', 32, psll)'
    'Kaiser ',    'the nearest name is Kaiser: call kovrel_specwin (''Kaiser'', 32, psll)'
    'HFT248',     'the nearest name is HFT248D: call kovrel_specwin (''HFT248D'', 32)'
    'Nutall4',    'the nearest name is Nuttall4: call kovrel_specwin (''Nuttall4'', 32)'
    'Flat%stop',  'the nearest name is Flattop: call kovrel_specwin (''Flattop'', 32, psll)'
    '',           'kovrel_specwin () lists the window names'
    'triangle',   'kovrel_specwin () lists the window names'
  };
  for i = 1:rows(cases)
    name = cases{i, 1};
    lastwarn('', '');
    out = evalc('w = kovrel_specwin(name, 32);');
    assert(w.name, 'HFT90D');
    assert(w.psll, 90.2);
    [msg, id] = lastwarn();
    assert(id, 'kovrel:specwin:unknownWindowName');
    want = sprintf('unknown window name ''%s'': not in the catalogue, using HFT90D instead; %s', ...
                   name, cases{i, 2});
    assert(any(strcmp(msg, {want, ['kovrel_specwin: ' want]})), msg);
    starred = regexp(out, '^\* [^\n]*', 'match', 'lineanchors');
    assert(starred, {['* window type: ' name], '* nfft: 32', '* got 0 from makewin()'});
  end
  % A known name does not warn; the warning can be switched off.
  lastwarn('', '');
  kovrel_specwin_quiet('HFT90D', 32);
  assert(lastwarn(), '');
  state = warning('off', 'kovrel:specwin:unknownWindowName');
  kovrel_specwin_quiet('hanning', 32);
  warning(state);
  assert(lastwarn(), '');
end

function check_peak_memory()
  % The module generates the samples into its result, so the peak over
  % the call is that array and the copy Octave makes of a module's result
  % when the call returns: twice the window, not more. /proc/self/clear_refs
  % resets the high-water mark to the present resident set.
  % Under valgrind the resident set holds the tool's own shadow memory.
  under_valgrind = ~isempty(strfind(getenv('LD_PRELOAD'), 'vgpreload'));
  if exist('/proc/self/clear_refs', 'file') == 0 || under_valgrind
    return;
  end
  n = 4e7;
  bytes = 8 * n;
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid < 0
    return;
  end
  fputs(fid, '5');
  fclose(fid);
  before = status_kib('VmRSS') * 1024;
  evalc('w = kovrel_specwin(''Hanning'', n);');
  peak = status_kib('VmHWM') * 1024;
  assert(numel(w.win) == n && w.win(n/2 + 1) == 1);
  clear w;
  assert(peak - before < 2.4 * bytes, ...
         sprintf('peak %.0f MB above the start for a window of %.0f MB', ...
                 (peak - before) / 1e6, bytes / 1e6));
end

function check_memory_refusal()
  % More than the machine can give (here an address space of 4 GB) is a
  % "###" error before anything is allocated, in a child process: the
  % window and Octave's copy of it.
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  mexdir = fileparts(which('kovrel_specwin'));
  call = sprintf(['addpath(''%s''); try, evalc(''w = kovrel_specwin(''''Hanning'''', 1e9);''); ' ...
                  'disp(''no error''); catch e, disp(e.message); end'], mexdir);
  % (A valgrind run's preload stays out of the child.)
  [st, out] = system(sprintf(['ulimit -v 4000000; env -u LD_PRELOAD "%s" --norc --no-history ' ...
                              '--quiet --eval "%s" 2>&1'], ...
                             octave, call));
  assert(st == 0, out);
  assert(~isempty(regexp(out, ['### a window of 1000000000 samples needs 16\.00 GB, more than the ' ...
                               '[0-9.]+ GB of memory this machine can give now'], 'once')), out);
end

function v = status_kib(key)
  s = fileread('/proc/self/status');
  t = regexp(s, [key ':\s*(\d+)'], 'tokens', 'once');
  v = str2double(t{1});
end

function check_errors()
  % {call, error text}
  cases = {
    'x = kovrel_specwin(''Kaiser'', 8, 300);',   '### Error creating window. Call to set_window failed.'
    'x = kovrel_specwin(''Kaiser'', 8, 24.99);', '### Error creating window. Call to set_window failed.'
    'x = kovrel_specwin(''Flattop'', 8, 248.4);', '### Error creating window. Call to set_window failed.'
    'x = kovrel_specwin(''Kaiser'', 8, NaN);',   '### psll must be a finite number'
    'x = kovrel_specwin(''Flattop'', 8, -Inf);', '### psll must be a finite number'
    'x = kovrel_specwin(''Kaiser'', 8, ''a'');', '### psll must be a real numeric scalar'
    'x = kovrel_specwin(''Kaiser'', 8, []);',    '### psll must be a real numeric scalar'
    'x = kovrel_specwin(''Kaiser'', 8, 1i);',    '### psll must be a real numeric scalar'
    'x = kovrel_specwin(''Kaiser'', 8, [100 200]);', '### psll must be a real numeric scalar'
    'x = kovrel_specwin(3, 8);',                  '### window name (type) must be a character array'
    'x = kovrel_specwin({''Hanning''}, 8);',      '### window name (type) must be a character array'
    'x = kovrel_specwin(''Hanning'', ''8'');',    '### nfft must be a real numeric scalar'
    'x = kovrel_specwin(''Hanning'', []);',       '### nfft must be a real numeric scalar'
    'x = kovrel_specwin(''Hanning'', 8 + 1i);',   '### nfft must be a real numeric scalar'
    'x = kovrel_specwin(''Hanning'', {8});',      '### nfft must be a real numeric scalar'
    'x = kovrel_specwin(''Hanning'', [8 16]);',   '### nfft must be a real numeric scalar'
    'x = kovrel_specwin(''Hanning'', NaN);',      '### nfft must be a finite number in the signed 32-bit range'
    'x = kovrel_specwin(''Hanning'', Inf);',      '### nfft must be a finite number in the signed 32-bit range'
    'x = kovrel_specwin(''Hanning'', 2^31);',     '### nfft must be a finite number in the signed 32-bit range'
    'x = kovrel_specwin(''Hanning'', -2^31 - 1);', '### nfft must be a finite number in the signed 32-bit range'
    'x = kovrel_specwin(''Hanning'', 0);',        '### nfft must be at least 1'
    'x = kovrel_specwin(''Hanning'', 0.99);',     '### nfft must be at least 1'
    'x = kovrel_specwin(''Hanning'', -0.5);',     '### nfft must be at least 1'
    'x = kovrel_specwin(''Hanning'', -8);',       '### nfft must be at least 1'
    'x = kovrel_specwin(''Hanning'', -2^31);',    '### nfft must be at least 1'
  };
  for i = 1:rows(cases)
    msg = '';
    try
      evalc(cases{i, 1});
    catch err
      msg = err.message;
    end
    assert_error_text(msg, cases{i, 2}, cases{i, 1});
  end
end

function check_engine_stderr()
  % A refused selection's cause goes to the process's standard error,
  % which only a child process shows.
  mexdir = fileparts(which('kovrel_specwin'));
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  errfile = [tempname() '.txt'];
  script = sprintf(['addpath(''%s''); ' ...
                    'try, x = kovrel_specwin(''Kaiser'', 8, 300); catch, end; ' ...
                    'try, x = kovrel_specwin(''Flattop'', 8, 300); catch, end'], mexdir);
  cmd = sprintf('"%s" --norc --no-history --no-window-system --quiet --eval "%s" 2> "%s"', ...
                octave, script, errfile);
  [status, ~] = system(cmd);
  assert(status, 0);
  text = fileread(errfile);
  delete(errfile);
  assert(text, ['### set_window:  Kaiser window requested PSLL outside range 25..250' ...
                '### set_window:  no matching flat-top window found.']);
end

function assert_error_text(msg, text, what)
  % Octave prefixes the module's name; MATLAB shows the text alone.
  if (! (strcmp(msg, ['kovrel_specwin: ' text]) || strcmp(msg, text)))
    error('%s: expected error "%s", got "%s"', what, text, msg);
  end
end
