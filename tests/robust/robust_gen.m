function [nout, args, expect] = robust_gen(module, seed, k, big)
% [nout, args, expect] = robust_gen(module, seed, k, big)
%
% Call number k of the random call sequence `seed` for `module`: the number
% of requested results, the argument list and what the call must do. The
% random state is set from (seed, k) alone, so any call can be rebuilt on its
% own for a repro.
%
% expect.kind
%   'success'  valid call: must return results of the documented form
%   'exact'    must fail with exactly expect.text (module prefix stripped)
%   'fail'     must fail with one of the module's own messages
%   'any'      a module message or a well-formed result
% expect.nfft, .nf, .ndata, .ntaps, .na: the sizes a successful call gives;
% for the cascade modules .xsize (the size of x, which y takes) and .S.
%
% big: true when the process runs under an address-space limit, so that an
% in-range but enormous length must end in a clean allocation failure
% instead of really allocating gigabytes.
  if nargin < 4
    big = false;
  end
  rand('state', [seed; k]);
  randn('state', [seed; k]);
  switch module
    case 'kovrel_specwin'
      [nout, args, expect] = gen_specwin(big);
    case 'kovrel_lpsd_core'
      [nout, args, expect] = gen_lpsd(big);
    case 'kovrel_cpsd_core'
      [nout, args, expect] = gen_cpsd(big);
    case 'kovrel_stream_core'
      [nout, args, expect] = gen_stream(big);
    case 'kovrel_mimo_core'
      [nout, args, expect] = gen_mimo();
    case {'kovrel_iirfilter', 'kovrel_filtfilt'}
      [nout, args, expect] = gen_filter(big);
    case 'kovrel_plan_core'
      [nout, args, expect] = gen_plan(big);
    case {'kovrel_sosfilter', 'kovrel_sosfiltfilt'}
      [nout, args, expect] = gen_cascade(strcmp(module, 'kovrel_sosfiltfilt'));
    case 'toolbox'
      % args{1} names the m-function, args(2:end) are its arguments.
      [nout, args, expect] = gen_toolbox();
      % The multiple-input forms, chosen by k so that every call keeps the
      % random choices it had: every fourth call of the coherence or the
      % transfer function asks for 'mimo', every fourth of the cross
      % spectrum is the noise projection instead.
      if any(strcmp(args{1}, {'kovrel_mscohere', 'kovrel_tfestimate'})) && mod(k, 4) == 3
        args{end+1} = 'mimo';
      end
      if strcmp(args{1}, 'kovrel_cpsd') && mod(k, 4) == 1
        args{1} = 'kovrel_noise_projection';
      end
    otherwise
      error('robust_gen: unknown module %s', module);
  end
end

% ---------------------------------------------------------------- toolbox

function [nout, args, expect] = gen_toolbox()
% A call of one of the m-functions: a valid call of small size, then some
% of its arguments replaced by values of the kinds that have reached
% built-in functions unchecked before (struct([]) and {} where [] or a
% number belongs, records of one or two samples, rows and columns mixed,
% integer and logical records) or by any value at all. Every error must be
% the function's own (a kovrel identifier) or a module's ("### ").
  fns = {'kovrel_lpsd', 'kovrel_cpsd', 'kovrel_mscohere', 'kovrel_tfestimate', ...
         'kovrel_lpsd_plan', 'kovrel_sos_filter', 'kovrel_sos_filtfilt', 'kovrel_sos_reset', ...
         'kovrel_sos_from_zpk', 'kovrel_sos_from_tf', 'kovrel_sos_from_sos', ...
         'kovrel_iir_from_tf', 'kovrel_file', 'kovrel_rms', 'kovrel_save_result', ...
         'kovrel_load_result'};
  fname = fns{randi(numel(fns))};
  nout = weighted([1 2 3], [50 25 25]);
  small = {'Jdes', pick({2, 5, 20, 40}), 'fmin', pick({1, 5, 0.001}), 'fmax', pick({100, 400})};
  switch fname
    case 'kovrel_lpsd'
      x = record_arg();
      if rand() < 0.25
        small = {'plan', plan_arg(numel(x))};
      end
      if rand() < 0.3
        small = [small, calibration_args()];
      end
      base = [{x, 1000}, small];
      if rand() < 0.25
        % Spectra over time, of stretches the record may or may not hold.
        base = [base, {'stretch', pick({0.002, 0.05, 0.5, 2, 0, -1, struct([]), {}})}];
        if rand() < 0.5
          base = [base, {'step', pick({0.001, 0.02, 1, 0, -0.5, [], {}})}];
        end
        if rand() < 0.3
          base = [base, {'percentiles', pick({50, [5 50 95], [0 100], 101, [], 'x', {}})}];
        end
        if rand() < 0.3
          base = [base, {'level', pick({0, 1e-3, Inf, NaN, 'x', struct([])})}];
        end
      end
      opt0 = 3;
    case {'kovrel_cpsd', 'kovrel_mscohere', 'kovrel_tfestimate'}
      n = pick({1, 2, 3, 64, 500});
      y = record_of(n);
      if rand() < 0.25
        y = pick({[], zeros(0, 1), struct([]), {}});
      end
      if rand() < 0.25
        small = {'plan', plan_arg(n)};
      end
      if rand() < 0.3
        small = [small, calibration_args()];
      end
      base = [{record_of(n), y, 1000}, small];
      opt0 = 4;
    case 'kovrel_lpsd_plan'
      base = [{pick({1, 2, 100, 2000, 1e6}), 1000}, small, {'olap', pick({0, 0.5, 'rov', 0.999999})}];
      opt0 = 3;
    case {'kovrel_sos_filter', 'kovrel_sos_filtfilt', 'kovrel_sos_reset'}
      s = struct('name', 'sos', 'fs', 1, 'sos', [1 0.5 0 1 -0.5 0.1; 1 0 0 1 0.2 0], ...
                 'gain', 1, 'state', {pick({[], zeros(2, 2), struct([]), {}, zeros(0, 2), ...
                                            single(zeros(2, 2)), NaN(2, 2)})});
      base = {s, record_arg()};
      if strcmp(fname, 'kovrel_sos_reset')
        base = {s};
      elseif strcmp(fname, 'kovrel_sos_filtfilt') && rand() < 0.5
        base = [base, {'padtype', pick({'odd', 'none', struct([]), {}}), ...
                       'padlen', pick({[], 0, 3, struct([]), {}, 1e9})}];
      end
      opt0 = numel(base) + 1;
    case 'kovrel_sos_from_zpk'
      base = {pick({[], [-1 -1], [1i -1i]}), pick({0.5, [0.5 0.3], [0.2+0.3i 0.2-0.3i]}), 1, ...
              pick({[], 1000, struct([]), {}}), pick({'lp', '', struct([]), {}})};
      opt0 = 6;
    case 'kovrel_sos_from_tf'
      base = {pick({1, [1 2 1], [0 0 1]}), pick({[1 -0.5], [1 -1.2 0.5]}), ...
              pick({[], 1000, struct([]), {}}), pick({'lp', struct([]), {}})};
      opt0 = 5;
    case 'kovrel_sos_from_sos'
      base = {pick({[1 0 0 1 -0.5 0], [1 2 1 2 -1 0.5; 1 0 0 1 0 0]}), ...
              pick({[], 2, struct([]), {}}), pick({[], 1000, struct([]), {}})};
      opt0 = 4;
    case 'kovrel_iir_from_tf'
      base = {pick({1, [1 1]}), pick({[1 -0.5], [1 -1.2 0.5]}), pick({[], 1000, struct([]), {}}), ...
              pick({'iir', struct([]), {}})};
      opt0 = 5;
    case 'kovrel_rms'
      f = pick({(1:10)', [1 2], 5, [], [3 2 1]'});
      base = {f, pick({ones(size(f)), ones(numel(f), 2), [], NaN(size(f))}), ...
              pick({[1 5], [5 1], [0 Inf], NaN, [1 2 3], 'x'})};
      base = base(1:pick({2, 3, 3}));
      opt0 = numel(base) + 1;
    case 'kovrel_save_result'
      R = struct('f', (1:3)', 'Pxx_1', [1; 2; 3], ...
                 'attributes', struct('program', 'robust', 'estimate', 'psd'));
      base = {robust_result_file(), pick({R, setfield(R, 'f', []), setfield(R, 'Pxx_1', [1 2]), ...
                                         setfield(R, 'attributes', 5), rmfield(R, 'f')}), ...
              'overwrite', pick({true, false, 'x'})};
      opt0 = 3;
      nout = 0;
    case 'kovrel_load_result'
      base = {pick({robust_result_file(), fullfile(tempdir(), 'kovrel_robust_no_such.h5'), ...
                    tempdir()})};
      opt0 = 2;
    otherwise  % kovrel_file
      base = {fullfile(tempdir(), 'kovrel_robust_no_such_file.bin')};
      if rand() < 0.5
        base = [base, {'Format', pick({'int16', 'float64', struct([]), {}}), ...
                       pick({'Samples', 'Channels', 'Offset', 'Select'}), ...
                       pick({[], 2, struct([]), {}, 1.5, -1, [1 2]})}];
      else
        base = [base, {'Dataset', pick({'/x', 'x', struct([]), {}}), ...
                       pick({'TimeDim', 'Samples', 'Select'}), ...
                       pick({[], 1, struct([]), {}, 3})}];
      end
      opt0 = 2;
  end
  args = base;
  % Replace one or two arguments (an option's value rather than its name,
  % mostly) by an odd value.
  for r = 1:weighted([0 1 2], [30 50 20])
    k = randi(numel(args));
    if k >= opt0 && mod(k - opt0, 2) == 0 && rand() < 0.8
      k = min(k + 1, numel(args));
    end
    args{k} = toolbox_value();
  end
  if rand() < 0.05
    args = args(1:randi(numel(args)));
  end
  if strcmp(fname, 'kovrel_save_result') && ~isempty(args) && ischar(args{1})
    % Whatever else is replaced, the file goes to the temporary directory.
    args{1} = robust_result_file();
  end
  args = [{fname}, args];
  expect = make_expect('any');
end

function p = robust_result_file()
  p = fullfile(tempdir(), sprintf('kovrel_robust_result_%d.h5', getpid()));
end

function c = calibration_args()
% A calibration: scale, unit and response, valid or not.
  c = {};
  if rand() < 0.5
    c = [c, {'scale', pick({2, 0.5, 0, -1, NaN, 'x', [1 2]})}];
  end
  if rand() < 0.5
    c = [c, {'unit', pick({'V', 'm/s^2', 'a,b', '', 5, ['V' char(10)]})}];
  end
  if rand() < 0.6
    c = [c, {'response', pick({struct('z', [], 'p', -1, 'k', 1), ...
                               struct('z', 0, 'p', [-1+1i -1-1i], 'k', 2, 'digital', false), ...
                               struct('z', [], 'p', 0.5, 'k', 1, 'digital', true), ...
                               struct('f', [1e-3 1e3], 'R', [1 2i]), ...
                               struct('f', [1 2], 'R', [1 1]), struct('z', 1), ...
                               struct('f', 1, 'R', [1 2]), struct('q', 1), 5, 'x', ...
                               [struct('z', [], 'p', [], 'k', 1), struct('z', [], 'p', [], 'k', 2)]})}];
  end
end

function p = plan_arg(n)
% A plan for n samples at 1000 Hz as kovrel_lpsd_plan makes one, or one
% with a field edited, removed or of another size, or one for other data.
  try
    p = kovrel_lpsd_plan(max(n, 1), 1000, 'Jdes', pick({2, 5, 20}), 'olap', pick({0, 'rov'}));
  catch
    p = struct('N', n, 'fs', 1000);
  end
  switch weighted(1:6, [30 20 15 10 15 10])
    case 2
      names = {'m', 'L', 'f', 'olap', 'window', 'N', 'fs', 'n', 'navg'};
      p.(names{randi(numel(names))}) = toolbox_value();
    case 3
      names = fieldnames(p);
      p = rmfield(p, names{randi(numel(names))});
    case 4
      p = pick({struct([]), [p, p], {p}, 'plan'});
    case 5
      p.N = pick({n + 1, 0, NaN, 2^53});
    case 6
      if isfield(p, 'm')
        p.m = p.m(1:max(1, end - 1));
      end
  end
end

function v = record_of(n)
% n samples as a column, a row, a matrix of two channels, or another class.
  x = randn(n, 1);
  switch weighted(1:5, [45 20 15 10 10])
    case 1
      v = x;
    case 2
      v = x.';
    case 3
      v = [x, -x];
    case 4
      v = pick({single(x), int16(round(100 * x)), x > 0});
    otherwise
      v = sparse(x);
  end
end

function v = record_arg()
  v = record_of(pick({1, 2, 3, 10, 64, 500}));
end

function v = toolbox_value()
  switch weighted(1:4, [35 25 15 25])
    case 1
      v = pick({struct([]), {}, cell(1, 0), struct('a', {}), '', zeros(0, 3), single([])});
    case 2
      v = record_arg();
    case 3
      v = pick({1, 2, 0, -1, NaN, Inf, 0.5, 1e9, 'rov', 'x', true, int8(3)});
    otherwise
      v = rnd_value(0);
  end
end

% ---------------------------------------------------------------- specwin

function [nout, args, expect] = gen_specwin(big)
  nout = weighted([1 0 2 3], [82 7 7 4]);
  nin = weighted([2 3 0 1 4 5], [40 32 6 6 10 6]);
  [type, tkind] = specwin_type();
  [len, lval] = length_arg(big, 2048);
  [lev, levval] = level_arg();
  pool = {type, len, lev, rnd_value(0), rnd_value(0)};
  args = pool(1:nin);
  expect = make_expect('any');
  if nout ~= 1 || nin == 1
    expect = make_expect('exact', '### incorrect usage');
    return;
  elseif nin == 0
    expect = make_expect('success');
    expect.names = true;
    return;
  end
  usesLevel = nin == 3 && any(strcmp(tkind, {'Kaiser', 'Flattop'}));
  if isnan(lval) || isempty(tkind) || (usesLevel && isnan(levval))
    expect.nfft = lval;        % decided by the module; NaN when not known
    if lval < 1
      expect = make_expect('fail');
    end
    return;
  end
  if lval < 1
    expect = make_expect('fail');
    return;
  end
  level = 120;
  if usesLevel
    level = levval;
  end
  ok = true;
  if ~isfinite(level)
    % An infinite level may be refused before the selection sees it.
    expect = make_expect('fail');
    return;
  elseif strcmp(tkind, 'Kaiser')
    ok = level >= 25 && level <= 250;
  elseif strcmp(tkind, 'Flattop')
    ok = level < 248.4;
  end
  if ok
    expect = make_expect('success');
  else
    expect = make_expect('exact', '### Error creating window. Call to set_window failed.');
  end
  expect.nfft = lval;
  expect.tkind = tkind;
end

function [t, kind] = specwin_type()
% A window name; kind is 'cat', 'Kaiser', 'Flattop' or 'unknown' for a
% plain character row, empty otherwise.
  names = catalogue_names();
  r = rand();
  kind = '';
  if r < 0.55
    t = names{randi(numel(names))};
    kind = 'cat';
  elseif r < 0.68
    t = 'Kaiser';
    kind = 'Kaiser';
  elseif r < 0.78
    t = 'Flattop';
    kind = 'Flattop';
  elseif r < 0.86
    odd = {'hanning', 'HANNING', 'Kais', 'kaiser', 'flattop', 'Hanning ', ...
           ' Hanning', 'HFT248DX', 'x', repmat('W', 1, 60), ...
           repmat('Hanning', 1, 800), char(randi([32 126], 1, randi(40))), ...
           '%s%s%s%s%n%n', '%999999999d%f', 'Hann\ning', '%'};
    t = odd{randi(numel(odd))};
    kind = 'unknown';
  elseif r < 0.92
    odd = {'', char(zeros(1, 0)), ['Hanning' char(0) 'x'], char([200 201 0 7]), ...
           ['Han'; 'nin'], 'Hanning''', char(randi([0 255], 3, 5)), ...
           repmat('a', 1, 100000)};
    t = odd{randi(numel(odd))};
  else
    t = rnd_value(0);
  end
end

function names = catalogue_names()
  names = {'Rectangular', 'Welch', 'Bartlett', 'Hanning', 'Hamming', ...
           'Nuttall3', 'Nuttall4', 'Nuttall3a', 'Nuttall3b', 'Nuttall4a', ...
           'BH92', 'Nuttall4b', 'Nuttall4c', 'SFT3F', 'SFT3M', 'FTNI', ...
           'SFT4F', 'SFT5F', 'SFT4M', 'FTHP', 'HFT70', 'FTSRS', 'SFT5M', ...
           'HFT90D', 'HFT95', 'HFT116D', 'HFT144D', 'HFT169D', 'HFT196D', ...
           'HFT223D', 'HFT248D'};
end

function [v, val] = level_arg()
% A side-lobe level argument; val is its value as the module reads it
% (mxGetScalar), NaN when the argument has no single numeric reading.
  r = rand();
  if r < 0.5
    val = 25 + 225 * rand();
    v = val;
  elseif r < 0.6
    val = pick({25, 250, 248.4, 248.39, 24.999, 250.001, 90.2, 0, 120});
    v = val;
  elseif r < 0.7
    v = cast_numeric(randi([20 260]));
    val = double(v);
  elseif r < 0.85
    val = pick({NaN, Inf, -Inf, -0, -50, 1e300, -1e300, 2^31, 1e-300});
    v = val;
  else
    v = rnd_value(0);
    val = NaN;
  end
end

function [v, val] = length_arg(big, maxlen)
% A length argument; val is the truncated length of a valid argument, -1
% for an argument the module must refuse, NaN when the module decides.
  r = rand();
  val = NaN;
  if r < 0.55
    n = weighted([randi(16), randi(256), randi(maxlen), 1, 2, 3, 4], ...
                 [25 35 25 4 4 4 3]);
    v = cast_numeric(n);
    val = double(v);
  elseif r < 0.65
    n = randi(maxlen) - 1;
    v = n + 0.999 * rand();
    val = fix(v);
    if val < 1
      val = -1;
    end
  elseif r < 0.85
    % Zero, negative, not a number, infinite or outside the signed 32-bit
    % range (some of them wrap to a small count if converted carelessly).
    bad = {0, -0, -1, -7.5, 0.3, 0.999, NaN, Inf, -Inf, 2^31, 2^31 + 0.5, ...
           -2^31 - 1, -2^31, 1e10, 1e300, -1e300, realmax, 2^32, 2^32 + 5, ...
           2^64, -2^32 + 3, int64(2)^40, uint64(2)^63, intmin('int32'), ...
           int8(-3), single(3e9), 4294967297};
    v = pick(bad);
    val = -1;
  elseif r < 0.88 && big
    % In range of a signed 32-bit count, but gigabytes of samples: under the
    % address-space limit this must end in an allocation failure.
    v = pick({2^31 - 1, 2147483647.9, 1.5e9, int32(2147483647), 2^30 * 1.5});
    val = -1;
  else
    v = rnd_value(0);
  end
end

% ---------------------------------------------------------------- LPSD

function [nout, args, expect] = gen_lpsd(big)
  nout = weighted([3 1 2 0 4], [86 4 4 3 3]);
  nin = weighted([7 6 8 0 3], [86 5 4 2 3]);
  nx = weighted([0, 1, randi(64), randi(512), 1500 + randi(1500)], [3 3 30 50 14]);
  x = randn(nx, 1) * 10^randi([-3 3]);
  if rand() < 0.3
    x = x.';
  end
  fs = pick({1, 10, 1000, 16384.7, 0.5, 1e5, 48000, 2});
  nf = weighted([0, 1, randi(8), randi(24)], [4 16 50 30]);
  f = rand(1, nf);
  if rand() < 0.3
    % Only the element count of f is read.
    f = pick({cast_numeric(f), num2cell(f), f.', logical(round(f)), char(65 + f)});
  end
  r = rnd_value(0);
  top = max(nx, 1);
  L = zeros(1, nf);
  for j = 1:nf
    L(j) = weighted([randi(top), top, top + 1 + randi(64), 10.5, 1, 2, ...
                     min(top, 2 + 200 * rand())], [40 10 8 5 5 5 27]);
  end
  L = min(L, 4096);
  m = rand(1, nf) .* L / 2;
  if rand() < 0.2
    m = round(m);
  end
  if rand() < 0.15
    m = m.';
    L = L.';
  end
  args = {x, fs, f, r, m, L, window_struct()};
  expect = make_expect('success');

  nmut = 0;
  if rand() < 0.6
    nmut = weighted([1 2 3], [60 28 12]);
  end
  % Most outcomes follow from the final arguments (lpsd_demands); these
  % mutations leave the outcome to the module.
  oddfs = false;        % a sampling rate of another class
  bigL = false;         % a segment length of gigabytes
  wintouched = false;   % window structure contents or layout changed
  for i = 1:nmut
    which = weighted(1:12, [8 6 7 10 10 6 5 18 8 8 6 8]);
    switch which
      case 1   % data of another class, shape or sparsity
        args{1} = pick({single(x), int16(x), complex(x, x), sparse(x), ...
                        num2cell(x), x > 0, char(65 + mod(abs(round(x)), 26)), ...
                        rnd_value(0), sparse(2^31 + 7, 1), sparse(65536, 65536)});
      case 2   % sampling rate
        args{2} = pick({NaN, Inf, -Inf, 2^31, -2^31 - 1, 1e300, -5, 0, -0, ...
                        int32(1000), single(44100), [], 'a', {1}, 1 + 2i, ...
                        4294967297, true});
        v = args{2};
        oddfs = ~(isnumeric(v) && isreal(v) && ~isempty(v) && ~issparse(v));
      case 3   % frequency list: only its element count matters
        args{3} = pick({rnd_value(0), sparse(2^31, 1), sparse(2^32 + 3, 1), ...
                        zeros(1, nf + 3), cell(1, 0), struct('a', num2cell(1:nf))});
      case 4   % bin numbers: too few, odd class, odd values
        args{5} = mutate_numeric(m, nf);
      case 5   % segment lengths: too few, odd class, odd values
        [args{6}, huge] = mutate_lengths(L, nf, big);
        bigL = bigL || huge;
      case 6   % argument not read
        args{4} = rnd_value(1);
      case 7   % a Kaiser level the selection cannot serve
        if ~wintouched
          args{7}.name = 'Kaiser';
          args{7}.psll = pick({300, 24.9, 251, -1, 1e10});
        end
      case 8   % window structure layout
        args{7} = mutate_struct(args{7});
        wintouched = true;
      case 9   % window name contents
        args{7} = set_first(args{7}, 'name', pick({repmat('Hanning', 1, 500), '', ...
          char(zeros(1, 0)), ['Hanning' char(0)], 'hanning', 'Kaiser', 'Flattop', ...
          ['Ka'; 'is'], char(randi([1 255], 1, 30)), 5, {'Hanning'}, ...
          repmat('b', 1, 99), repmat('b', 1, 100), repmat('b', 1, 101), ...
          '%s%s%s%s%n%n', '%999999999d', repmat('%n', 1, 60)}));
        wintouched = true;
      case 10  % window level contents
        args{7} = set_first(args{7}, 'psll', pick({NaN, Inf, -Inf, [], zeros(1, 0), ...
          'x', int8(100), single(120.5), 1e300, -2^31 - 5, 2^31, [120 30], ...
          120 + 1i, true, {120}}));
        wintouched = true;
      case 11  % non-finite data values: computed, not rejected
        if nx > 0 && isa(args{1}, 'double') && ~issparse(args{1}) && numel(args{1}) == nx
          args{1}(randi(nx)) = pick({NaN, Inf, -Inf, 1e308});
        end
      case 12  % non-finite bin numbers: NaN results, not errors
        if nf > 0 && isa(args{5}, 'double') && ~issparse(args{5}) && numel(args{5}) >= nf
          args{5}(randi(nf)) = pick({NaN, Inf, -Inf, 1e300, -3.5});
        end
    end
  end
  % What the final arguments demand.
  [must, kaiser] = lpsd_demands(args, wintouched);
  w = args{7};
  few = ~isstruct(w) || numel(fieldnames(w)) < 11;
  hard = oddfs || bigL || wintouched;
  if nin ~= 7 || nout ~= 3
    expect = make_expect('exact', '### incorrect usage');
    args = resize_args(args, nin);
  elseif must
    expect = make_expect('fail');
  elseif few && isstruct(w) && numel(w) >= 1 && ~oddfs
    expect = make_expect('exact', '### correct the input window structure.');
  elseif few
    expect = make_expect('fail');
  elseif kaiser && ~hard
    expect = make_expect('exact', '### Error creating window. Call to set_window failed.');
  elseif hard
    expect = make_expect('any');
  end
  if numel(args) >= 3
    expect.nf = numel(args{3});
  end
end

function [must, kaiser] = lpsd_demands(args, wintouched)
% must: the call has to be refused (a mended check or an impossible
% window). kaiser: the untouched structure asks for a Kaiser level that the
% selection refuses.
  [x, fs, f, ~, m, L, w] = args{:};
  nf = numel(f);
  must = nf > 2^31 - 1 || ~realdouble(x) || ~realdouble(m) || ~realdouble(L);
  if ~must
    must = numel(m) < nf || numel(L) < nf;
  end
  if ~must && nf > 0
    Lj = L(1:nf);
    n = floor(Lj + 0.5);
    must = any(~isfinite(Lj) | n < 1 | n > 2^31 - 1);
  end
  if isnumeric(fs) && isreal(fs) && ~isempty(fs) && ~issparse(fs)
    d = double(fs(1));
    must = must || ~isfinite(d) || fix(d) < -2^31 || fix(d) > 2^31 - 1;
  end
  kaiser = false;
  if ~wintouched
    p = w.psll;
    if ~(isfinite(p) && fix(p) >= -2^31 && fix(p) <= 2^31 - 1)
      must = true;
    elseif strcmp(w.name, 'Kaiser')
      kaiser = fix(p) < 25 || fix(p) > 250;
    end
  end
end

function t = realdouble(v)
  t = isa(v, 'double') && isreal(v) && ~issparse(v);
end

function w = window_struct()
% A window structure as the window module returns it; only its name and
% level matter to the LPSD module.
  names = catalogue_names();
  r = rand();
  if r < 0.6
    name = names{randi(numel(names))};
    psll = 13 + 200 * rand();
  elseif r < 0.8
    name = 'Kaiser';
    psll = 25 + 225.99 * rand();     % truncated by the module: 25..250
  elseif r < 0.9
    name = 'Flattop';
    psll = 248 * rand();
  else
    name = pick({'Unknown', 'hanning', 'x'});
    psll = 248.9 * rand();           % flat-top search for fix(psll) <= 248
  end
  w = struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 50, 'nenbw', 1.5, ...
             'w3db', 1.4382, 'flatness', -1.4236, 'ws', 4, 'ws2', 3, ...
             'nfft', 8, 'win', zeros(1, 8));
end

function v = mutate_numeric(v, nf)
  if issparse(v) || ~(isnumeric(v) || islogical(v))
    v = rnd_value(0);
    return;
  end
  v = full(double(real(v)));
  r = rand();
  if r < 0.3 && nf > 0
    v = v(1:randi(nf) - 1);          % fewer than nf values
  elseif r < 0.6
    v = pick({single(v), int32(v), complex(v, 1), sparse(v), num2cell(v), ...
              v ~= 0, char(65 + mod(round(abs(v(isfinite(v)))), 26)), {}, [], struct('v', v)});
  else
    v = rnd_value(0);
  end
end

function [L, huge] = mutate_lengths(L, nf, big)
% huge: a segment length of gigabytes, which the module may refuse or try.
  huge = false;
  if nf == 0
    L = rnd_value(0);
    return;
  end
  r = rand();
  if r < 0.5
    % Rounds below 1, not a number, or outside the signed 32-bit range.
    bad = {0, 0.4, 0.49999, -0.6, -3, NaN, Inf, -Inf, 2^31, 2147483647.5, ...
           2147483647.6, -2^31, -2^31 - 1, 4294967297, 1e300, -1e300};
    L(randi(nf)) = pick(bad);
  elseif r < 0.55 && big
    L(randi(nf)) = pick({2^31 - 1, 2147483647.4, 1.5e9});
    huge = true;
  elseif r < 0.75
    L = L(1:randi(nf) - 1);
  else
    L = mutate_numeric(L, nf);
  end
end

% ---------------------------------------------------------------- plan

function [nout, args, expect] = gen_plan(big)
% Valid calls are checked for a plan of the documented form; random
% option structures for a module message or a well-formed plan.
  nout = weighted([1 0 2], [90 6 4]);
  nin = weighted([3 2 1 4 0], [80 10 4 3 3]);
  valid = rand() < 0.5;
  if valid
    N = pick({4096, 1e4, 2^20, 3e6, 2^40, 1e5 + randi(1e5)});
    fs = pick({1, 1000, 2500 / 3, 48000, 1e-3, 0.5});
  else
    N = pick({randi(100), 20, 1, 2, 4096, 2^53, 2^53 + 2, 0, -1, 1.5, NaN, Inf, ...
              [], 'a', {4096}, int8(100), true, [4096 2], 4096 + 1i, sparse(4096), ...
              rnd_value(0)});
    fs = pick({1, 1e300, 1e-300, realmax, realmin, 0, -1, NaN, Inf, [], 'a', ...
               int32(1000), single(44100), 1 + 2i, [1 2], rnd_value(0)});
  end
  opts = struct();
  names = {'window', 'psll', 'Jdes', 'Kdes', 'Kmin', 'fmin', 'fmax', 'olap', 'warn', ...
           'scaling', 'order', 'average', 'gaps', 'scale', 'unit', 'conf'};
  for i = 1:randi([0 5])
    name = names{randi(numel(names))};
    opts.(name) = plan_value(name, valid, big);
  end
  if ~isfield(opts, 'warn') || valid || rand() < 0.8
    opts.warn = rand() < 0.2;
  end
  if ~valid && rand() < 0.1
    opts = pick({rnd_value(0), repmat(opts, 1, 2), opts([]), [], 'opts'});
  end
  args = {N, fs, opts, rnd_value(0)};
  args = args(1:nin);
  expect = make_expect('any');
  if rand() < 0.05
    % The RMS of a density, cumulative or over a band.
    f = pick({(1:10)', [1; 2], 5, [], [3; 2; 1], [1; NaN; 3], 'f', single([1; 2])});
    P = pick({ones(numel(f), 1), ones(numel(f), 3), [], 'P', NaN(numel(f), 1), ones(2, 2, 2)});
    args = {'rms', f, P, pick({1, NaN, 'a', [1 2]}), pick({5, 1, Inf, []})};
    args = args(1:pick({3, 5, 5, 4}));
    if nout > 1
      nout = 1;
    end
    return;
  end
  if rand() < 0.1
    % The m-functions' check of their options against the options' table:
    % a structure of every option or a module message, whatever it is handed.
    args = {'options', opts};
    if nout > 1
      expect = make_expect('exact', '### incorrect usage');
    end
    return;
  end
  if nin < 2 || nin > 3 || nout > 1
    expect = make_expect('exact', '### incorrect usage');
  elseif valid && nin == 3 && isempty(setdiff(fieldnames(opts), ...
                                               {'warn', 'scaling', 'order', 'average', 'gaps', 'conf'}))
    % Default window, range and averages on at least 4096 samples.
    expect = make_expect('success');
  elseif valid && nin == 2
    expect = make_expect('success');
  end
  if strcmp(expect.kind, 'success')
    J = 1000;
    expect.nf = J;
  end
end

function v = plan_value(name, valid, big)
  switch name
    case 'window'
      names = catalogue_names();
      v = pick({names{randi(numel(names))}, lower(names{randi(numel(names))}), 'Kaiser', ...
                'flattop', 'KAISER', 'nonesuch', '', ['Han'; 'nin'], ['Hanning' char(0)], ...
                repmat('W', 1, 3000), 5, {'Hanning'}});
    case 'psll'
      v = pick({[], 25, 120, 250, 250.9, 24.9, 248.4, 0, NaN, Inf, -5, 'x', [1 2]});
    case 'Jdes'
      v = pick({2, 3, 10, 50, 100, 1000, randi(5000), 1, 0, 2.5, NaN, Inf, -3, 2^31, ...
                'x', int16(300), [10 20]});
      if big && rand() < 0.05
        v = 2^31 - 1;
      end
    case {'Kdes', 'Kmin'}
      v = pick({1, 2, 100, 0.5, 1e-9, 1e6, 1e300, 0, -1, NaN, Inf, [], 'x', single(3)});
    case {'fmin', 'fmax'}
      v = pick({[], 1e-6, 1e-3, 0.1, 0.4, 0.5, 1, 100, 1e5, 0, -1, NaN, Inf, realmin, ...
                'x', [0.1 0.2]});
    case 'olap'
      v = pick({0, 0.5, 0.75, 0.999, 'rov', 'ROV', 1, -0.1, NaN, 'x', [0.1 0.2], true});
    case 'warn'
      v = pick({true, false, 0, 1, 'x', [], [true false]});
    case 'order'
      v = pick({-1, 0, 1, 2, int8(1), 2.0});
      if ~valid
        v = pick({v, 3, -2, 0.5, NaN, 'line', true, [0 1], {1}});
      end
    case 'conf'
      v = pick({0.95, 0.5, 0.999, 1e-3});
      if ~valid
        v = pick({v, 0, 1, -0.5, 1.5, NaN, Inf, 'x', [0.5 0.6], true, {0.9}});
      end
    case {'average', 'scaling'}
      v = pick({'mean', 'MEDIAN', 'Median', 'density', 'Spectrum', 'ASD'});
      if valid
        words = struct('average', {{'mean', 'MEDIAN', 'Median'}}, ...
                       'scaling', {{'density', 'Spectrum', 'ASD'}});
        v = pick(words.(name));
      else
        v = pick({v, 'mode', '', 1, {'mean'}, ['me'; 'an'], ['mean' char(0)]});
      end
    case 'gaps'
      v = pick({'propagate', 'SKIP', 'Skip'});
      if ~valid
        v = pick({v, 'drop', '', 1, {'skip'}, ['sk'; 'ip']});
      end
    case 'scale'
      v = pick({1, 2, 1e-6, 0.5});
      if ~valid
        v = pick({v, 0, -1, NaN, Inf, 'x', [1 2], true});
      end
    case 'unit'
      v = pick({'V', 'm/s^2', '', 'counts'});
      if ~valid
        v = pick({v, 'a,b', 'a"b', ['V' char(10)], repmat('u', 1, 65), 5, {'V'}});
      end
    otherwise
      v = rnd_value(0);
  end
  if ~valid && rand() < 0.1
    v = rnd_value(0);
  end
end

% ---------------------------------------------------------------- filters

function [nout, args, expect] = gen_filter(big)
  nout = weighted([2 1 0 3], [88 5 4 3]);
  nin = weighted([3 2 4 0 1], [88 4 4 2 2]);
  [F, ntaps, na] = filter_struct();
  avail = weighted([0, 1, randi(16), randi(256), 1000 + randi(1000)], [4 4 32 45 15]);
  datain = randn(avail, 1);
  if rand() < 0.25
    datain = datain.';
  elseif rand() < 0.1 && avail >= 4
    datain = reshape(datain(1:4 * floor(avail / 4)), 4, []);
    avail = numel(datain);
  end
  ndata = weighted([avail, randi(avail + 1) - 1, avail - 0.1 * (avail > 0)], [60 30 10]);
  args = {F, datain, ndata};
  expect = make_expect('success');

  nmut = 0;
  if rand() < 0.6
    nmut = weighted([1 2 3], [60 28 12]);
  end
  hard = false;   % a mutation whose outcome only the module decides
  for i = 1:nmut
    which = weighted(1:10, [14 10 14 14 8 8 8 8 8 8]);
    switch which
      case 1   % structure layout
        args{1} = mutate_struct(args{1});
        hard = true;
      case 2   % a field without value
        args{1} = empty_field(args{1});
      case 3   % ntaps
        args{1} = set_first(args{1}, 'ntaps', pick({0, -1, 41, 100, NaN, Inf, -Inf, ...
          2^31, 4294967299, -2^31, 3.7, ntaps + 1, na - 1, 40, 40.9, 1, int8(3), ...
          single(ntaps), 'c', {ntaps}, ntaps + 2i, [ntaps 5], zeros(1, 0), true}));
        hard = true;
      case 4   % coefficient and history fields: class, length, values
        fld = pick({'a', 'b', 'histin', 'histout', 'gain', 'fs'});
        if isstruct(args{1}) && numel(args{1}) >= 1 && isfield(args{1}, fld)
          args{1} = set_first(args{1}, fld, mutate_field_value(args{1}(1).(fld)));
        end
        hard = true;
      case 5   % name
        args{1} = set_first(args{1}, 'name', pick({repmat('n', 1, 51), ...
          repmat('n', 1, 52), repmat('n', 1, 5000), 'x', ['ab'; 'cd'], 7, ...
          {'test'}, char(randi([1 255], 1, 20)), ['te' char(0) 'st'], ...
          char(zeros(1, 0)), 'test''', '%s%s%s%n%n', repmat('%n', 1, 25)}));
        hard = true;
      case 6   % structure arrays
        args{1} = struct_array(args{1});
        hard = true;
      case 7   % data of another class, shape or sparsity
        args{2} = pick({single(datain), int32(datain), complex(datain, 1), ...
          sparse(datain), num2cell(datain), logical(datain > 0), 'abc', ...
          rnd_value(0), sparse(2^31 + 9, 1), sparse(1e9, 1), {}});
      case 8   % sample count
        v = pick({-1, -0.5, NaN, Inf, -Inf, 2^31, 4294967297, -2^31, avail + 1, ...
          avail + 0.5, 1e300, int16(ndata), single(ndata), [ndata 3], 'a', {ndata}, ...
          [], ndata + 1i, true, uint64(2)^63, -2^31 - 1});
        if big && rand() < 0.3
          v = pick({2^31 - 1, 1.5e9, 2147483647.9});
        end
        args{3} = v;
      case 9   % non-finite values: filtered, not rejected
        fld = pick({'a', 'b', 'histin', 'histout', 'gain'});
        if isstruct(args{1}) && numel(args{1}) >= 1 && isfield(args{1}, fld)
          v = args{1}(1).(fld);
          if isa(v, 'double') && ~isempty(v)
            v(randi(numel(v))) = pick({NaN, Inf, -Inf, 1e308, -0});
            args{1} = set_first(args{1}, fld, v);
          end
        end
      case 10  % data values
        if isa(args{2}, 'double') && ~isempty(args{2}) && ~issparse(args{2})
          args{2}(randi(numel(args{2}))) = pick({NaN, Inf, -Inf, 1e308});
        end
    end
  end

  % What the final arguments demand, in the order the module tests them.
  F = args{1};
  few = ~isstruct(F) || numel(fieldnames(F)) < 8;
  empty = ~few && has_empty_field(F);
  d = args{2};
  baddata = ~(isa(d, 'double') && isreal(d) && ~issparse(d));
  v = args{3};
  nd = NaN;
  badcount = false;
  if isnumeric(v) && isreal(v) && ~isempty(v) && ~issparse(v)
    c = double(v(1));
    % A count is one value: a vector is refused, not read as its first.
    badcount = numel(v) ~= 1 || ...
               ~(isfinite(c) && fix(c) >= 0 && fix(c) < 2^31 && fix(c) <= numel(d));
    nd = fix(c);
  else
    hard = true;
  end
  if nin ~= 3
    expect = make_expect('exact', '### Incorrect number of input arguments');
    args = resize_args(args, nin);
  elseif nout ~= 2
    expect = make_expect('exact', '### Incorrect number of output arguments');
  elseif few
    expect = make_expect('exact', '### correct the input filter');
  elseif empty
    expect = make_expect('exact', 'Above field is empty!');
  elseif baddata || badcount
    expect = make_expect('fail');
  elseif hard
    expect = make_expect('any');
  end
  expect.ndata = nd;
  expect.ntaps = ntaps;
  expect.na = na;
end

function [F, ntaps, na] = filter_struct()
% A filter structure as the filter modules return it, at rest or with
% history, for a numerator as long as the denominator or shorter.
  ntaps = weighted([1, 2, 3, randi(8), randi(40), 40], [8 10 10 32 32 8]);
  na = ntaps;
  if rand() < 0.25
    na = randi(ntaps);
  end
  a = randn(1, na);
  b = [pick({1, 0, 7, NaN}), 0.3 * randn(1, ntaps - 1) / ntaps];
  nhin = ntaps - 1;
  if na < ntaps
    nhin = na - 1;
  end
  histin = randn(1, nhin) * (rand() < 0.5);
  histout = randn(1, ntaps - 1) * (rand() < 0.5);
  gain = pick({1, 2, 0.5, -1, 1e-3});
  name = pick({'test', 'lowpass 10 Hz', char(randi([32 126], 1, randi(51)))});
  fs = pick({16384, 99.9, 1, 0, -5, 48000});
  F = struct('name', name, 'fs', fs, 'ntaps', ntaps, 'a', a, 'b', b, 'gain', gain, ...
             'histin', histin, 'histout', histout);
  % Columns are read in storage order like rows.
  if rand() < 0.1
    F.a = F.a.';
  end
  if rand() < 0.1
    F.b = F.b.';
  end
  % A one-tap filter carries empty histories, which are values, not holes.
  if ntaps == 1 && rand() < 0.5
    F.histin = zeros(0, 1);
    F.histout = zeros(0, 1);
  end
  % Values beyond the counts are ignored.
  if rand() < 0.1
    F.b = [F.b(:).', randn(1, 3)];
    F.histout = [F.histout(:).', randn(1, 2)];
  end
end

function v = mutate_field_value(v)
  if issparse(v) || ~(isnumeric(v) || islogical(v) || ischar(v))
    v = rnd_value(0);
    return;
  end
  v = full(double(real(v)));
  r = rand();
  n = numel(v);
  if r < 0.35 && n > 0
    v = v(1:randi(n) - 1);                % too short (possibly 1 x 0)
  elseif r < 0.75
    v = pick({single(v), int32(v), complex(v, 1), sparse(v), num2cell(v), ...
              v ~= 0, char(65 + zeros(size(v))), {v}, struct('x', v), ...
              @sin, zeros(0, 3), zeros(1, 0)});
  else
    v = rnd_value(0);
  end
end

function s = empty_field(s)
  if ~isstruct(s) || isempty(s)
    return;
  end
  fn = fieldnames(s);
  if isempty(fn)
    return;
  end
  s(randi(numel(s))).(fn{randi(numel(fn))}) = pick({[], zeros(0, 0), '', {}, struct([])});
end

function e = has_empty_field(s)
% True when some field of some element holds no value (0 x 0).
  e = false;
  fn = fieldnames(s);
  for i = 1:numel(s)
    for j = 1:numel(fn)
      v = s(i).(fn{j});
      sz = size(v);
      if sz(1) == 0 && prod(sz(2:end)) == 0
        e = true;
        return;
      end
    end
  end
end

function s = struct_array(s)
  if ~isstruct(s)
    return;
  end
  r = rand();
  if r < 0.25
    s = s([]);                 % 0 x 0 with every field
  elseif r < 0.5
    s = repmat(s, 1, 3);
  elseif r < 0.65
    s = repmat(s, 3, 1);
  elseif r < 0.8
    s = repmat(s, 1, 0);       % 1 x 0
  else
    s = repmat(s, 1, 3);
    fn = fieldnames(s);
    if ~isempty(fn) && numel(s) >= 3
      s(randi([2 3])).(fn{randi(numel(fn))}) = [];
    end
  end
end

% ---------------------------------------------------------------- cpsd

function [nout, args, expect] = gen_mimo()
% A run's matrix from kovrel_cpsd_core (every pair, a scaling), now and then
% with a field of another size, kind or with NaN, or no run's at all; the
% inputs and the output of every kind; average and scaling of the table's
% words or not. Any outcome but a crash or a message not its own is fine;
% a result is checked for its sizes and that nothing is NaN unflagged.
  nout = weighted([1 0], [95 5]);
  C = weighted([2 3 4 5], [30 30 25 15]);
  nx = weighted([64 + randi(400), 2000 + randi(2000)], [50 50]);
  X = randn(nx, C);
  if C > 2 && rand() < 0.2
    X(:, 2) = 2 * X(:, 1);
  end
  nf = weighted([1, randi(6)], [30 70]);
  L = 8 + randi(max(8, floor(nx / 3)), 1, nf);
  m = 2 + rand(1, nf) .* (L / 2 - 2);
  copts = struct('pairs', 'all', 'scaling', pick({'density', 'spectrum'}), 'progress', false);
  if rand() < 0.3
    copts.average = 'median';
  end
  if rand() < 0.3
    copts.olap = 0.5;
  end
  win = struct('name', 'Hanning', 'alpha', 0, 'psll', 31.5, 'rov', 50, 'nenbw', 1.5, ...
               'w3db', 1.4382, 'flatness', -1.4236, 'ws', 4, 'ws2', 3, 'nfft', 8, ...
               'win', zeros(1, 8));
  R = kovrel_cpsd_core(X, 1000, m, L, win, copts);
  if rand() < 0.15
    names = {'P', 'Pxx', 'coh', 'coh_sd', 'H', 'H_sd', 'H_sd_mag', 'K', 'Keff', 'sd'};
    name = names{randi(numel(names))};
    v = R.(name);
    switch randi(6)
      case 1
        v = v(1:end-1);
      case 2
        v(randi(numel(v))) = NaN;
      case 3
        v = single(v);
      case 4
        v = [];
      case 5
        v = toolbox_value();
      otherwise
        R = rmfield(R, name);
    end
    if isfield(R, name) || randi(6) ~= 6
      R.(name) = v;
    end
  end
  if rand() < 0.05
    R = pick({[], struct([]), {R}, 'R', [R, R]});
  end
  q = weighted([0, 1, 2, C - 1, C], [5 25 30 30 10]);
  inputs = randperm(C, min(q, C));
  output = setdiff(1:C, inputs);
  if rand() < 0.85 && ~isempty(output)
    output = output(randi(numel(output)));
  else
    output = pick({1, 0, C + 1, 1.5, NaN, [1 2], 'a'});
  end
  if rand() < 0.1
    inputs = pick({[inputs inputs], [0 inputs], 1.5, {1}, 'ab', []});
  end
  mopts = struct('inputs', inputs, 'output', output);
  if isfield(copts, 'average')
    mopts.average = copts.average;
  end
  if rand() < 0.1
    mopts.average = pick({'mean', 'median', 'MEAN', 'mode', 3});
  end
  if rand() < 0.5
    mopts.scaling = pick({'density', 'spectrum', 'asd', 'ASD'});
  elseif rand() < 0.1
    mopts.scaling = pick({'x', 1, ''});
  end
  if rand() < 0.05
    mopts.bogus = 1;
  end
  if rand() < 0.05
    mopts = pick({[], 1, 'opts', struct([])});
  end
  args = {R, mopts};
  if rand() < 0.03
    args = args(1:randi(2) - 1);
  end
  expect = make_expect('any');
end

function [nout, args, expect] = gen_cpsd(big)
  nout = weighted([1 0 2], [90 6 4]);
  nin = weighted([6 5 7 4 0], [70 18 4 4 4]);
  nx = weighted([0, 1, randi(64), randi(512), 1500 + randi(1500)], [3 3 30 50 14]);
  C = weighted([1 2 3 4], [40 30 20 10]);
  X = randn(nx, C) * 10^randi([-3 3]);
  if C == 1 && rand() < 0.3
    X = X.';
  end
  fs = pick({1, 10, 1000, 16384.7, 0.5, 1e5, 48000, 2, 1e-3});
  nf = weighted([0, 1, randi(8), randi(24)], [4 16 50 30]);
  top = max(nx, 1);
  L = zeros(1, nf);
  for j = 1:nf
    L(j) = weighted([randi(top), top, top + 1 + randi(64), 10.5, 1, 2, ...
                     min(top, 2 + 200 * rand())], [40 10 8 5 5 5 27]);
  end
  L = min(L, 4096);
  m = rand(1, nf) .* L / 2;
  if rand() < 0.15
    m = m.';
    L = L.';
  end
  opts = struct();
  if rand() < 0.5
    opts.olap = pick({0, 0.5, 0.75, 0.9, 0.999, 0.25});
  end
  if rand() < 0.5
    opts.order = pick({-1, 0, 1, 2});
  end
  if rand() < 0.4
    opts.average = pick({'mean', 'median'});
  end
  if rand() < 0.5
    opts.pairs = pick({'auto', 'all'});
  end
  if rand() < 0.2
    opts.progress = pick({true, false, 0, 1});
  end
  if rand() < 0.1
    opts.verbose = pick({true, false});
  end
  if rand() < 0.4
    % The published spectra; an amplitude density only of auto spectra.
    if isfield (opts, 'pairs') && strcmp (opts.pairs, 'all')
      opts.scaling = pick({'density', 'spectrum', 'Spectrum'});
    else
      opts.scaling = pick({'density', 'spectrum', 'asd', 'ASD'});
    end
    if rand() < 0.5
      % Confidence limits beside them.
      opts.conf = pick({0.95, 0.5, 0.999});
    end
  end
  geometry_changed = false;
  if rand() < 0.25
    % The plan's segment geometry, by the rule of L, olap and the record;
    % now and then changed, cut short, of another kind or only in part.
    olap = 0;
    if isfield (opts, 'olap')
      olap = opts.olap;
    end
    % The gateway reads a 1 x C row as one channel of C samples.
    ns = rows(X);
    if ns == 1
      ns = numel(X);
    end
    n = floor(L + 0.5);
    hop = max(1, round((1 - olap) * n));
    navg = (ns >= n) .* (floor((ns - n) ./ hop) + 1);
    opts.n = n;
    opts.hop = hop;
    opts.navg = navg;
    if rand() < 0.3
      fld = pick({'n', 'hop', 'navg'});
      v = opts.(fld);
      if ~isempty(v) && rand() < 0.7
        v(randi(numel(v))) += pick({1, -1, 0.5, NaN, Inf, 2^60});
      else
        v = pick({[], 'a', int64(v), [v(:); 1], true, {v}});
      end
      opts.(fld) = v;
      geometry_changed = true;
    elseif rand() < 0.05
      opts = rmfield(opts, pick({'n', 'hop', 'navg'}));
      geometry_changed = true;
    end
  end
  calibrated = false;
  if rand() < 0.15
    % A calibration of the published spectra: scale, response and the
    % planned frequencies it is evaluated at, valid or not.
    c = calibration_args();
    for i = 1:2:numel(c)
      opts.(c{i}) = c{i+1};
    end
    if rand() < 0.8
      opts.f = pick({m ./ max(L, 1) * fs, m, [], 'f', [m(:); 1]});
    end
    if isfield(opts, 'unit')
      opts = rmfield(opts, 'unit');   % a field of the m-functions only
    end
    calibrated = true;
  end
  args = {X, fs, m, L, window_struct(), opts};
  expect = make_expect('success');
  if geometry_changed || calibrated
    expect = make_expect('any');
  end
  nmut = 0;
  if rand() < 0.6
    nmut = weighted([1 2 3], [60 28 12]);
  end
  mutated = false;
  for i = 1:nmut
    mutated = true;
    which = weighted(1:9, [10 8 10 10 10 10 14 14 8]);
    switch which
      case 1   % data of another class, shape or sparsity
        args{1} = pick({single(X), int16(X), complex(X, X), sparse(X), num2cell(X), ...
                        X > 0, 'abc', rnd_value(0), sparse(2^31 + 7, 1), ...
                        zeros(3, 0), zeros(0, 3), ones(2, 2, 2), zeros(1, 5000)});
      case 2   % sampling rate
        args{2} = pick({NaN, Inf, -Inf, 0, -5, [], 'a', {1}, 1 + 2i, [1 2], ...
                        int32(1000), single(44100), true, 1e-300, 1e300});
      case 3   % bin numbers
        args{3} = mutate_numeric(m, nf);
      case 4   % segment lengths
        [args{4}, ~] = mutate_lengths(L, nf, big);
      case 5   % window structure layout
        args{5} = mutate_struct(args{5});
      case 6   % window name and level contents
        if rand() < 0.5
          args{5} = set_first(args{5}, 'name', pick({repmat('Hanning', 1, 500), '', ...
            'hanning', 'Kaiser', 'Flattop', ['Ka'; 'is'], 5, {'Hanning'}, '%s%n'}));
        else
          args{5} = set_first(args{5}, 'psll', pick({NaN, Inf, [], 'x', int8(100), ...
            -1e10, 1e10, [120 30], 120 + 1i, true, 300, 24.9}));
        end
      case 7   % option values
        fld = pick({'olap', 'order', 'average', 'pairs', 'progress', 'verbose', 'scaling', ...
                    'gaps', 'Kmin', 'conf'});
        if ~(isstruct(args{6}) && numel(args{6}) == 1)
          args{6} = struct();
        end
        args{6}.(fld) = pick({NaN, Inf, -1, 1, 2, 3, 0.5, -0.1, 'mean', 'median', ...
          'all', 'auto', 'x', '', [], [1 2], {1}, true, 1 + 1i, int8(1), single(0.5), ...
          struct('a', 1), repmat('m', 1, 40), 'asd', 'density', 'spectrum', 'skip', ...
          'propagate'});
      case 8   % options container
        args{6} = pick({[], 5, 'olap', {}, struct('olap', {0.5, 0.25}), ...
          struct('bogus', 1), struct([]), rnd_value(0)});
      case 9   % non-finite data: computed, counted and warned about
        if nx > 0 && isa(args{1}, 'double') && ~issparse(args{1}) && ~isempty(args{1})
          args{1}(randi(numel(args{1}))) = pick({NaN, Inf, -Inf});
        end
    end
  end
  if nout > 1 || ~any(nin == [5 6])
    expect = make_expect('fail');
    args = resize_args(args, nin);
  elseif mutated
    expect = make_expect('any');
    args = resize_args(args, nin);
  else
    % The level is used as given (kovrel_lpsd_core truncates it).
    w = args{5};
    level = w.psll;
    if strcmp(w.name, 'Kaiser')
      ok = level >= 25 && level <= 250;
    elseif any(strcmp(w.name, catalogue_names()))
      ok = true;
    else
      ok = level < 248.4;
    end
    % A changed geometry or a calibration may be refused first (expect
    % stays 'any').
    if ~ok && ~geometry_changed && ~calibrated
      expect = make_expect('exact', '### Error creating window. Call to set_window failed.');
    end
    args = resize_args(args, nin);
  end
  expect.nf = nf;
end

% ---------------------------------------------------------------- stream

function [nout, args, expect] = gen_stream(big)
% The calls of kovrel_cpsd_core with the data written to a file (a raw
% file of a random sample type, byte order and header) and described by a
% source structure, which is then sometimes mutated; or the size form.
  [nout, args, expect] = gen_cpsd(big);
  X = [];
  if numel(args) >= 1
    X = args{1};
  end
  if ~(isa(X, 'double') && isreal(X) && ~issparse(X) && ndims(X) == 2 && ~isempty(X))
    % Data the gateway cannot take as a source: refused as such, before
    % anything else it is handed is looked at (an exact refusal of the
    % in-memory module's, of its window say, gives way to it).
    if numel(args) >= 1 && ~isstruct(args{1})
      if any(strcmp(expect.kind, {'success', 'any', 'exact'}))
        expect = make_expect('fail');
      end
    end
    return;
  end
  if isvector(X)
    X = X(:);
  end
  [N, C] = size(X);
  types = {'int16', 'int32', 'float32', 'float64'};
  type = types{randi(4)};
  order = pick({'little', 'big'});
  offset = weighted([0, randi(17), 512], [60 30 10]);
  name = stream_file();
  fid = fopen(name, 'w');
  fwrite(fid, zeros(1, offset), 'uint8');
  fwrite(fid, X', type, 0, ['ieee-' order(1) 'e']);
  fclose(fid);
  src = struct('source', 'kovrel_file', 'path', name, 'format', type, 'byteorder', order, ...
               'channels', C, 'offset', offset, 'samples', [], 'dataset', [], ...
               'timedim', [], 'select', [], 'N', [], 'C', []);
  if rand() < 0.3
    src.select = randi(C, 1, randi(3));
  end
  if rand() < 0.2
    src.samples = randi(N);
    % The geometry was made for the whole record: another count is refused.
    if numel(args) >= 6 && isstruct(args{6}) && isfield(args{6}, 'navg') && ...
       strcmp(expect.kind, 'success')
      expect = make_expect('any');
    end
  end
  if rand() < 0.15
    src = [src, src];
  end
  args{1} = src;
  if rand() < 0.15 && numel(args) >= 6 && isstruct(args{6}) && numel(args{6}) == 1
    args{6}.chunk = pick({1, 2, 7, 100, 4096, 2^20, 2^31 - 1, 0, -1, NaN, 2.5, 'a', [], [1 2]});
    c = args{6}.chunk;
    if ~(isempty(c) || (isnumeric(c) && isscalar(c) && c >= 1 && c == fix(c) && c < 2^31))
      expect = make_expect('fail');
    end
  end
  r = rand();
  if r < 0.06
    % The size form.
    args = {src};
    nout = weighted([1 0 2], [90 5 5]);
    expect = make_expect('success');
    if nout > 1
      expect = make_expect('fail');
    end
    expect.sizes = true;
    return;
  elseif r < 0.3
    % A mutated source: the gateway decides, never crashes.
    which = randi(9);
    el = randi(numel(src));
    switch which
      case 1
        args{1} = mutate_struct(src);
      case 2
        fn = pick({'source', 'path', 'format', 'byteorder', 'channels', 'offset', ...
                   'samples', 'dataset', 'timedim', 'select'});
        args{1}(el).(fn) = rnd_value(1);
      case 3
        args{1}(el).path = pick({[name 'x'], '/', '/proc/self/mem', '/dev/null', ...
                                 repmat('a', 1, 5000), tempdir(), '', stream_fifo(), ...
                                 '/dev/zero'});
      case 4
        args{1}(el).channels = pick({C + 1, 3 * C, 65536, 65537, 0, 2^31, NaN});
      case 5
        args{1}(el).offset = pick({offset + 1, 2^53, 2^62, -1, 1e300, offset + 2 * C});
      case 6
        args{1}(el).samples = pick({N + 1, 0, 2^53, 2^53 + 2, -1, 0.5, N});
      case 7
        args{1}(el).select = pick({C + 1, 0, [1 70000], zeros(1, 0), ones(1, 5000), ...
                                   [1; 1], NaN, 1});
      case 8
        args{1}(el).format = 'hdf5';
        args{1}(el).dataset = pick({'/x', 'x', '', [], '/x/value'});
        args{1}(el).timedim = pick({[], 1, 2, 0, 3});
      case 9
        % The samples in an HDF5 file cut short: refused, never read as
        % zeros.
        args{1}(el).format = 'hdf5';
        args{1}(el).path = stream_cut_hdf5(X);
        args{1}(el).dataset = '/x';
        args{1}(el).timedim = [];
        args{1}(el).offset = 0;
        args{1}(el).channels = 1;
        expect = make_expect('fail');
    end
    % The source is read before the window is made: a broken source may
    % be refused before the window's own refusal.
    if any(strcmp(expect.kind, {'success', 'exact'}))
      expect = make_expect('any');
    end
  end
  % The calibration in opts is read before the window is made: a refused
  % one may come before the window's own refusal (the call fails either way).
  o = args{end};
  if isstruct(o) && numel(o) == 1 && any(isfield(o, {'scale', 'response', 'f'})) ...
     && (strcmp(expect.kind, 'exact') || ~isempty(expect.text))
    expect = make_expect('fail');
  end
end

% The file this process writes its fuzzed records to.
function name = stream_file()
  persistent file;
  if isempty(file)
    file = fullfile(tempdir(), sprintf('kovrel_fuzz_stream_%d.bin', getpid()));
  end
  name = file;
end

% A FIFO that nobody writes to: opening it for reading would wait.
function name = stream_fifo()
  persistent fifo;
  if isempty(fifo)
    fifo = fullfile(tempdir(), sprintf('kovrel_fuzz_fifo_%d', getpid()));
    [~, ~] = unlink(fifo);
    system(sprintf('mkfifo ''%s''', fifo));
  end
  name = fifo;
end

% X saved as an HDF5 dataset /x and cut short, at a random byte before the
% end of its data.
function name = stream_cut_hdf5(X)
  name = fullfile(tempdir(), sprintf('kovrel_fuzz_cut_%d.h5', getpid()));
  x = X;
  save('-hdf5', name, 'x');
  fid = fopen(name, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
  fid = fopen(name, 'w');
  fwrite(fid, bytes(1:randi(numel(bytes)) - 1), 'uint8');
  fclose(fid);
end

% ---------------------------------------------------------------- cascades

function [nout, args, expect] = gen_cascade(zero_phase)
% kovrel_sosfilter (filt, x) or kovrel_sosfiltfilt (filt, x, opts). Every
% mutation below has an outcome the arguments decide, except the layout
% and value mutations marked hard.
  S = weighted([1, 2, 3, randi(8), randi(30)], [20 20 15 30 15]);
  F = cascade_struct(S);
  nx = weighted([0, 1, 2, randi(16), randi(256), 1000 + randi(3000)], [5 5 5 25 40 20]);
  x = randn(nx, 1);
  if rand() < 0.3
    x = x.';
  end
  if zero_phase
    nout = weighted([1 0 2], [90 6 4]);
    nin = weighted([2 3 1 4 0], [45 45 4 3 3]);
    args = {F, x, cascade_options()};
  else
    nout = weighted([2 1 0 3], [85 7 4 4]);
    nin = weighted([2 1 3 0], [90 4 3 3]);
    args = {F, x};
  end
  must = '';      % a failure the arguments demand ('' for none)
  exact = '';     % its exact text, where it is known
  hard = false;
  nmut = 0;
  if rand() < 0.6
    nmut = weighted([1 2 3], [60 28 12]);
  end
  for i = 1:nmut
    which = weighted(1:11, [8 10 12 8 10 6 6 12 10 8 10]);
    switch which
      case 1   % structure layout
        args{1} = mutate_struct(args{1});
        hard = true;
      case 2   % a field without value or missing
        fld = pick({'name', 'fs', 'sos', 'gain', 'state'});
        if isstruct(args{1}) && numel(args{1}) == 1 && isfield(args{1}, fld)
          if rand() < 0.5
            args{1}.(fld) = pick({[], zeros(0, 2), ''});
          else
            args{1} = rmfield(args{1}, fld);
          end
        end
      case 3   % sections: class, shape, values
        args{1} = set_first(args{1}, 'sos', mutate_sections(F.sos));
      case 4   % gain
        args{1} = set_first(args{1}, 'gain', pick({NaN, Inf, -Inf, [], [1 2], 'a', int8(2), ...
          single(2), 2 + 1i, {1}, true, 0, -3, 1e300, 1e-300}));
      case 5   % state
        args{1} = set_first(args{1}, 'state', pick({zeros(S, 3), zeros(S + 1, 2), ...
          zeros(1, 2 * S), NaN(S, 2), Inf(S, 2), single(zeros(S, 2)), complex(zeros(S, 2), 1), ...
          sparse(zeros(S, 2)), 'ab', {0}, zeros(0, 2), zeros(2, 0), [], 1e300 * ones(S, 2), ...
          randn(S, 2), zeros(S, 2, 2)}));
      case 6   % name
        args{1} = set_first(args{1}, 'name', pick({repmat('n', 1, 5000), '', 7, {'x'}, ...
          ['ab'; 'cd'], char(randi([1 255], 1, 20)), '%s%s%n', true}));
      case 7   % sampling rate
        args{1} = set_first(args{1}, 'fs', pick({NaN, Inf, 0, -1, [], 'a', [1 2], int16(8), ...
          single(100), 1e-300, 1 + 1i, true}));
      case 8   % data of another class, shape or sparsity
        args{2} = pick({single(x), int32(x), complex(x, 1), sparse(x), num2cell(x), ...
          logical(x > 0), 'abc', rnd_value(0), ones(3, 4), ones(1, 1, 3), zeros(0, 5), ...
          sparse(2^31 + 9, 1), {}, []});
      case 9   % non-finite samples: filtered, not refused
        if isa(args{2}, 'double') && ~isempty(args{2}) && ~issparse(args{2})
          args{2}(randi(numel(args{2}))) = pick({NaN, Inf, -Inf, 1e308});
        end
      case 10  % structure arrays
        args{1} = struct_array(args{1});
      case 11  % options of the zero-phase run; unstable sections for the block pass
        if zero_phase && numel(args) >= 3
          args{3} = mutate_options(args{3});
          hard = true;
        elseif isstruct(args{1}) && numel(args{1}) == 1 && isfield(args{1}, 'sos')
          v = args{1}.sos;
          if isa(v, 'double') && isequal(size(v), [S 6])
            v(randi(S), 6) = 1.5;       % a pole pair outside the unit circle
            args{1}.sos = v;
          end
        end
    end
  end

  % What the final arguments demand, in the order the gateway checks them.
  args = resize_args(args, nin);
  if (zero_phase && (nin < 2 || nin > 3)) || (~zero_phase && nin ~= 2)
    exact = '### Incorrect number of input arguments';
  elseif (zero_phase && nout > 1) || (~zero_phase && nout > 2)
    exact = '### Incorrect number of output arguments';
  else
    if zero_phase && nin == 3
      must = options_fault(args{3});
    end
    if isempty(must)
      [must, exact] = struct_fault(args{1}, ~zero_phase);
    end
    if isempty(must)
      d = args{2};
      if ~(isa(d, 'double') && isreal(d) && ~issparse(d))
        must = 'x';
      elseif ~isempty(d) && ~(ndims(d) == 2 && any(size(d) == 1))
        must = 'x';
      end
    end
  end
  if ~isempty(exact)
    expect = make_expect('exact', exact);
  elseif ~isempty(must)
    expect = make_expect('fail');
  elseif hard
    expect = make_expect('any');
  else
    expect = make_expect('success');
    % the steady state of the odd extension may not exist or overflow
    if zero_phase
      expect = make_expect('any');
    end
  end
  if numel(args) >= 2
    expect.xsize = size(args{2});
  end
  expect.S = S;
end

function F = cascade_struct(S)
% Stable sections with random zeros; a0 = 1 exactly.
  r = 0.99 * rand(S, 1);
  w = pi * rand(S, 1);
  a = [ones(S, 1), -2 * r .* cos(w), r .^ 2];
  b = randn(S, 3);
  state = [];
  if rand() < 0.4
    state = 0.1 * randn(S, 2);
  end
  F = struct('name', pick({'lowpass', '', char(randi([32 126], 1, randi(60)))}), ...
             'fs', pick({1, 1000, 16384, 0.5, 48000}), 'sos', [b a], ...
             'gain', pick({1, 0.5, -2, 1e-3}), 'state', state);
  if rand() < 0.1
    F.extra = rnd_value(1);        % carried untouched
  end
end

function v = mutate_sections(v)
  S = rows(v);
  r = rand();
  if r < 0.25
    v(randi(S), randi(6)) = pick({NaN, Inf, -Inf});
  elseif r < 0.45
    v(randi(S), 4) = pick({0, 2, 1 + eps, 1 - eps / 2, -1, 1e-300});
  elseif r < 0.65
    v = pick({v(:, 1:5), [v, v(:, 1)], v.', zeros(0, 6), v(:), zeros(S, 6, 2)});
  elseif r < 0.85
    v = pick({single(v), int32(v), complex(v, 1), sparse(v), num2cell(v), v > 0, {v}});
  else
    v = rnd_value(0);
  end
end

function o = cascade_options()
  r = rand();
  if r < 0.25
    o = struct();
  elseif r < 0.35
    o = [];
  elseif r < 0.6
    o = struct('padtype', pick({'odd', 'none', 'ODD', 'None'}));
  elseif r < 0.85
    o = struct('padlen', pick({[], 0, 1, 5, randi(100), 1e9, 1e300}));
  else
    o = struct('padtype', 'odd', 'padlen', randi(50));
  end
end

function o = mutate_options(o)
  r = rand();
  if r < 0.3
    o = pick({1, 'odd', {}, struct('padtype', {'odd', 'none'}), rnd_value(0)});
  elseif r < 0.5
    o = struct('padtyp', 'odd');
  elseif r < 0.75
    o = struct('padtype', pick({'even', '', 'od', 3, {'odd'}, ['od'; 'dd'], repmat('odd', 1, 30)}));
  else
    o = struct('padlen', pick({-1, 2.5, NaN, Inf, -Inf, 'a', int8(3), [1 2], 1i, true, -0}));
    if rand() < 0.3
      o.padtype = 'none';
    end
  end
end

function why = options_fault(o)
% Non-empty when the options must be refused.
  why = '';
  if isempty(o) && isnumeric(o) && isa(o, 'double')
    return;
  end
  if ~isstruct(o) || numel(o) ~= 1
    why = 'opts';
    return;
  end
  fn = fieldnames(o);
  if any(~ismember(fn, {'padtype', 'padlen'}))
    why = 'opts field';
    return;
  end
  none = false;
  if isfield(o, 'padtype') && ~(isempty(o.padtype) && all(size(o.padtype) == 0))
    t = o.padtype;
    if ~(ischar(t) && rows(t) == 1 && any(strcmpi(t, {'odd', 'none'})))
      why = 'padtype';
      return;
    end
    none = strcmpi(t, 'none');
  end
  if isfield(o, 'padlen') && ~(all(size(o.padlen) == 0))
    v = o.padlen;
    if ~(isa(v, 'double') && isreal(v) && ~issparse(v) && numel(v) == 1 && isfinite(v) ...
         && v >= 0 && v == fix(v))
      why = 'padlen';
    elseif none && v > 0
      why = 'padlen with none';
    end
  end
end

function [why, exact] = struct_fault(F, with_state)
  why = '';
  exact = '';
  if ~isstruct(F) || numel(F) ~= 1
    why = 'filt';
    exact = '### filt must be a 1x1 structure';
    return;
  end
  need = {'name', 'fs', 'sos', 'gain'};
  if with_state
    need{end + 1} = 'state';
  end
  if ~all(isfield(F, need))
    why = 'missing';
    return;
  end
  dbl = @(v) isa(v, 'double') && isreal(v) && ~issparse(v);
  if ~ischar(F.name)
    why = 'name';
  elseif ~(dbl(F.fs) && numel(F.fs) == 1 && isfinite(F.fs) && F.fs > 0)
    why = 'fs';
  elseif ~(dbl(F.sos) && ndims(F.sos) == 2 && columns(F.sos) == 6 && rows(F.sos) > 0 ...
           && all(isfinite(F.sos(:))))
    why = 'sos';
  elseif any(F.sos(:, 4) ~= 1)
    why = 'a0';
    r = find(F.sos(:, 4) ~= 1, 1);
    exact = sprintf('### filt.sos row %d has a0 = %.17g; every row must have a0 = 1', r, F.sos(r, 4));
  elseif ~(dbl(F.gain) && numel(F.gain) == 1 && isfinite(F.gain))
    why = 'gain';
  elseif with_state
    z = F.state;
    if ~(dbl(z) && ndims(z) == 2)
      why = 'state';
    elseif ~isempty(z) && ~(isequal(size(z), [rows(F.sos) 2]) && all(isfinite(z(:))))
      why = 'state';
    end
  end
end

% ---------------------------------------------------------------- shared

function s = mutate_struct(s)
% Layout mutations of a window or filter structure.
  if ~isstruct(s)
    return;
  end
  fn = fieldnames(s);
  r = rand();
  if r < 0.3 && ~isempty(fn)              % fields removed
    s = rmfield(s, fn(randperm(numel(fn), randi(numel(fn)))));
  elseif r < 0.45                          % fields added
    for i = 1:randi(3)
      nm = sprintf('extra%d', i);
      if isempty(s)
        names = [fieldnames(s); {nm}];
        s = reshape(cell2struct(cell(numel(names), 0), names, 1), size(s));
        continue;
      end
      s(1).(nm) = rnd_value(1);
      for e = 2:numel(s)
        s(e).(nm) = 1;
      end
    end
  elseif r < 0.6 && numel(fn) > 1          % fields reordered
    s = orderfields(s, randperm(numel(fn)));
  elseif r < 0.7                           % other names, same order
    c = struct2cell(s(:));
    nn = arrayfun(@(i) sprintf('f%d', i), 1:numel(fn), 'UniformOutput', false);
    s = reshape(cell2struct(c, nn, 1), size(s));
  elseif r < 0.8                           % no structure at all
    s = pick({rnd_value(0), 1, {s}, 'name', []});
    if isstruct(s)
      s = 1;
    end
  elseif r < 0.9                           % structure arrays of 0 or 3
    s = struct_array(s);
  else                                     % unrelated fields
    s = rnd_struct(1);
  end
end

function s = set_first(s, field, value)
  if isstruct(s) && numel(s) >= 1
    s(1).(field) = value;
  end
end

function args = resize_args(args, nin)
  if nin <= numel(args)
    args = args(1:nin);
  else
    for i = numel(args) + 1:nin
      args{i} = rnd_value(0);
    end
  end
end

function e = make_expect(kind, text)
  e = struct('kind', kind, 'text', '', 'nfft', NaN, 'nf', NaN, 'ndata', NaN, ...
             'ntaps', NaN, 'na', NaN, 'names', false, 'tkind', '', 'xsize', [], 'S', NaN, ...
             'sizes', false);
  if nargin > 1
    e.text = text;
  end
end

function v = pick(c)
  v = c{randi(numel(c))};
end

function v = weighted(vals, w)
  c = cumsum(w) / sum(w);
  v = vals(find(rand() <= c, 1));
  if isempty(v)
    v = vals(end);
  end
end

function v = cast_numeric(v)
  cls = {'double', 'double', 'double', 'single', 'int8', 'uint8', 'int16', ...
         'uint16', 'int32', 'uint32', 'int64', 'uint64'};
  v = cast(v, cls{randi(numel(cls))});
end

function v = rnd_value(depth)
% A value of a random class, shape and content, kept small (sparse arrays
% may claim billions of elements while holding none).
  kinds = {'double', 'double', 'single', 'int', 'logical', 'char', 'complex', ...
           'cell', 'struct', 'fhandle', 'empty', 'sparse', 'special', 'range'};
  if depth >= 2
    kinds = kinds(1:7);
  end
  sz = rnd_size();
  switch kinds{randi(numel(kinds))}
    case 'double'
      v = rnd_numbers(sz);
    case 'single'
      v = single(rnd_numbers(sz));
    case 'int'
      cls = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64'};
      c = cls{randi(numel(cls))};
      v = cast(rnd_numbers(sz), c);
      if ~isempty(v) && rand() < 0.3
        v(1) = pick({intmax(c), intmin(c)});
      end
    case 'logical'
      v = rand(sz) > 0.5;
    case 'char'
      v = char(randi([0 255], sz));
    case 'complex'
      v = complex(rnd_numbers(sz), rnd_numbers(sz));
      if rand() < 0.3
        v = single(v);
      end
    case 'cell'
      v = cell(sz);
      for i = 1:min(numel(v), 6)
        v{i} = rnd_value(depth + 1);
      end
    case 'struct'
      v = rnd_struct(depth + 1);
    case 'fhandle'
      v = pick({@sin, @(t) t + 1, @plus});
    case 'empty'
      v = pick({[], zeros(1, 0), zeros(0, 1), zeros(0, 3), '', {}, struct([]), ...
                single([]), int8([]), false(0, 0), cell(1, 0), struct('a', {}), ...
                zeros(1, 0, 2)});
    case 'sparse'
      v = pick({sparse(rnd_numbers([3 4]) .* (rand(3, 4) > 0.5)), sparse(1000, 1), ...
                sparse(2^31 + 1, 1), sparse(complex(1, 2)), sparse(rand(2) > 0.5), ...
                sparse(2^16, 2^16)});
    case 'special'
      v = pick({NaN, Inf, -Inf, -0, realmax, -realmax, realmin, 2^31, -2^31 - 1, ...
                2^53 + 1, 4294967297, eps, NA});
    case 'range'
      v = 1:randi(20);
  end
end

function s = rnd_struct(depth)
  nm = {'name', 'psll', 'a', 'b', 'x', 'ntaps', 'win', 'gain'};
  s = struct();
  for i = 1:randi([0 4])
    s.(nm{randi(numel(nm))}) = rnd_value(depth + 1);
  end
  s = repmat(s, 1, pick({1, 1, 0, 3}));
end

function sz = rnd_size()
  n = randi(8);
  sz = pick({[1 1], [1 1], [1 n], [n 1], [2 n], [0 0], [1 0], [0 1], [0 3], [2 2 2]});
end

function v = rnd_numbers(sz)
  v = randn(sz) .* 10 .^ randi([-3 6], sz);
  if ~isempty(v)
    sp = [NaN, Inf, -Inf, -0, 0, 1, -1, 0.5, -2.5, 1e-300, 1e300, realmax, ...
          -realmax, pi, 2^31, -2^31 - 1, 2^53, 1e10];
    mask = rand(sz) < 0.2;
    v(mask) = sp(randi(numel(sp), nnz(mask), 1));
  end
end

function r = randi(lim, varargin)
% Octave's own randi validates its arguments at a cost that dominates call
% generation; this one takes the forms used here: randi(n), randi([a b]),
% and either with a size (n, m or [n m ...]).
  if isscalar(lim)
    lo = 1;
    hi = lim;
  else
    lo = lim(1);
    hi = lim(2);
  end
  if isempty(varargin)
    r = lo + floor(rand() * (hi - lo + 1));
  else
    r = lo + floor(rand(varargin{:}) * (hi - lo + 1));
  end
end
