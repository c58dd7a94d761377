function test_lpsd_oracle()
% kovrel_lpsd_core against an oracle written here in plain Octave: the
% window from its formula, the data reshaped into segments, the windowed
% cosine and sine sums as one matrix product. Several windows, fractional
% bin numbers and segment lengths; the edge cases of the estimator; and
% structures from kovrel_specwin read back as the same window.
  warning('off', 'backtrace');
  check_windows_against_oracle();
  check_edge_cases();
  check_specwin_round_trip();
  printf('test_lpsd_oracle: all checks passed\n');
end

function w = window_struct(name, psll)
  w = struct('name', name, 'alpha', 0, 'psll', psll, 'rov', 0, 'nenbw', 0, ...
             'w3db', 0, 'flatness', 0, 'ws', 0, 'ws2', 0, 'nfft', 0, 'win', []);
end

function [P, Pxx, enbw] = core(x, fs, m, L, win)
  err = '';
  evalc('try, [P, Pxx, enbw] = kovrel_lpsd_core(x, fs, m, [], m, L, win); catch e, err = e.message; end');
  if ~isempty(err)
    error(err);
  end
end

function w = cosine_sum(c, n)
  % c0 - c1 cos(t) + c2 cos(2t) - ..., t = 2 pi j / n, j = 0 .. n-1.
  t = 2 * pi * (0:n-1)' / n;
  w = zeros(n, 1);
  for k = 0:numel(c)-1
    w = w + (-1)^k * c(k+1) * cos(k * t);
  end
end

function w = kaiser_formula(level, n)
  x = level / 100;
  alpha = ((0.0889732 * x - 0.493285) * x + 4.71469) * x - 0.0821377;
  u = 2 * (0:n-1)' / n - 1;
  w = besseli(0, pi * alpha * sqrt(1 - u.^2)) / besseli(0, pi * alpha);
end

function list = oracle_windows()
  % name in the structure, level, window as a function of the length.
  list = {
    'Rectangular', 0,   @(n) ones(n, 1)
    'Welch',       0,   @(n) 1 - (2 * (0:n-1)' / n - 1).^2
    'Bartlett',    0,   @(n) 1 - abs(2 * (0:n-1)' / n - 1)
    'Hanning',     0,   @(n) cosine_sum([0.5 0.5], n)
    'Nuttall4c',   0,   @(n) cosine_sum([0.3635819 0.4891775 0.1365995 0.0106411], n)
    'SFT3M',       0,   @(n) cosine_sum([0.28235 0.52105 0.19659], n)
    'FTHP',        0,   @(n) cosine_sum([1 1.912510941 1.079173272 0.1832630879], n)
    'HFT90D',      0,   @(n) cosine_sum([1 1.942604 1.340318 0.440811 0.043097], n)
    'HFT248D',     0,   @(n) cosine_sum([1 1.985844164102 1.791176438506 1.282075284005 ...
                                         0.667777530266 0.240160796576 0.056656381764 ...
                                         0.008134974479 0.00062454465 1.9808998e-05 ...
                                         1.32974e-07], n)
    'Flattop',     120, @(n) cosine_sum([1 1.96760033 1.57983607 0.81123644 0.22583558 ...
                                         0.02773848 0.0009036], n)
    'Kaiser',      120, @(n) kaiser_formula(120, n)
    'Kaiser',      200, @(n) kaiser_formula(200, n)
  };
end

function [P, Pxx, enbw] = oracle(x, fs, m, L, wfun)
  x = x(:);
  nx = numel(x);
  nf = numel(L);
  P = zeros(nf, 1); Pxx = zeros(nf, 1); enbw = zeros(nf, 1);
  for j = 1:nf
    n = floor(L(j) + 0.5);
    w = wfun(n);
    ws = sum(w);
    ws2 = sum(w.^2);
    enbw(j) = fs * ws2 / ws^2;
    navg = floor(nx / n);
    if navg == 0
      P(j) = NaN; Pxx(j) = NaN;
      continue;
    end
    t = (0:n-1)' * (2 * pi * m(j) / L(j));
    X = [(w .* cos(t))'; (w .* sin(t))'] * reshape(x(1:navg*n), n, navg);
    total = sum(X(:).^2);
    P(j) = 2 * total / navg / ws^2;
    Pxx(j) = 2 * total / navg / fs / ws2;
  end
end

function assert_relative(a, b, tol, what)
  same_nan = isnan(a) == isnan(b);
  assert(all(same_nan), [what ': NaN pattern']);
  ok = ~isnan(b);
  rel = abs(a(ok) - b(ok)) ./ abs(b(ok));
  if any(rel > tol)
    error('%s: relative difference %g above %g', what, max(rel), tol);
  end
end

function check_windows_against_oracle()
  randn('state', 42);
  x = randn(1, 6000) + 0.3;
  fs = 7;
  L = [10.5, 10.4999, 37.3, 64, 100, 256.7, 999.5, 1234.4, 3000, 6000, 6000.6, 7000];
  m = [1, 2.5, 0, 10.25, 3.3, 50.5, 7, 2, 0.75, 100, 1.5, 3];
  list = oracle_windows();
  for i = 1:rows(list)
    [P, Pxx, enbw] = core(x, fs, m, L, window_struct(list{i, 1}, list{i, 2}));
    [Po, Pxxo, enbwo] = oracle(x, fs, m, L, list{i, 3});
    what = sprintf('%s %g', list{i, 1}, list{i, 2});
    assert_relative(P, Po, 1e-10, [what ' P']);
    assert_relative(Pxx, Pxxo, 1e-10, [what ' Pxx']);
    assert_relative(enbw, enbwo, 1e-10, [what ' enbw']);
    % The two longest lengths leave no whole segment.
    assert(isnan(P(end)) && isnan(P(end-1)) && ~isnan(P(end-2)));
  end
end

function check_edge_cases()
  randn('state', 7);
  x = randn(1, 100);
  hann = window_struct('Hanning', 0);
  rect = window_struct('Rectangular', 0);
  % nx = 100 with segments of 30: samples 91..100 play no part.
  r1 = core(x, 1, 2, 30, hann);
  y = x; y(91:100) = 1e6;
  assert(core(y, 1, 2, 30, hann), r1);
  y = x; y(90) = 1e6;
  assert(core(y, 1, 2, 30, hann) != r1);
  % A segment as long as the data: exactly one segment.
  [P, Pxx, enbw] = core(x, 1, 3, 100, rect);
  X = sum(x .* exp(-2i * pi * 3 * (0:99) / 100));
  assert_relative(P, 2 * abs(X)^2 / 100^2, 1e-12, 'one segment');
  % Constant data with m = 0: P = 2 c^2 for any window and length.
  c = 1.5 * ones(1, 1000);
  for name = {'Hanning', 'HFT248D', 'Nuttall4', 'Kaiser'}
    P = core(c, 1, [0 0 0], [10 33.3 1000], window_struct(name{1}, 150));
    assert_relative(P, 2 * 1.5^2 * ones(3, 1), 1e-12, ['constant ' name{1}]);
  end
  % Rectangular: enbw = fs / n, with n rounded half up from L.
  [P, Pxx, enbw] = core(x, 5, [1 1 1 1], [10.5, 10.4999, 0.5, 99.5], rect);
  assert(enbw, 5 ./ [11; 10; 1; 100], 1e-15);
  % L = 10.5: segments of 11 samples, the angle step from 10.5.
  P = core(x, 1, 2, 10.5, hann);
  assert_relative(P, oracle(x, 1, 2, 10.5, @(n) cosine_sum([0.5 0.5], n)), 1e-12, '10.5');
  assert(abs(P - core(x, 1, 2, 11, hann)) > 1e-6 * P);
end

function check_specwin_round_trip()
  % A structure made by the window module is computed as that window: at
  % its own length the oracle takes the structure's samples themselves.
  randn('state', 3);
  x = randn(1, 4096);
  L = [64, 64.3, 200];
  m = [5, 2.25, 17];
  made = {
    'w = kovrel_specwin(''Hanning'', 64);',        'Hanning'
    'w = kovrel_specwin(''Flattop'', 64);',        'HFT144D'
    'w = kovrel_specwin(''Kaiser'', 64, 120);',    'Kaiser'
  };
  for i = 1:rows(made)
    evalc(made{i, 1});
    assert(w.name, made{i, 2});
    [P, Pxx, enbw] = core(x, 1, m(1:2), L(1:2), w);
    [Po, Pxxo, enbwo] = oracle(x, 1, m(1:2), L(1:2), @(n) w.win(:));
    assert_relative(P, Po, 1e-12, [made{i, 2} ' round trip P']);
    assert_relative(Pxx, Pxxo, 1e-12, [made{i, 2} ' round trip Pxx']);
    assert_relative(enbw, enbwo, 1e-12, [made{i, 2} ' round trip enbw']);
    % At another length the same window is generated again.
    evalc(strrep(made{i, 1}, '64', '200'));
    [P, Pxx] = core(x, 1, m(3), L(3), w);
    assert_relative(P, oracle(x, 1, m(3), L(3), @(n) w.win(:)), 1e-12, [made{i, 2} ' 200']);
  end
  % A fractional Kaiser level is truncated: 120.7 computes Kaiser 120.
  evalc('w = kovrel_specwin(''Kaiser'', 64, 120.7);');
  assert(w.psll, 120.7);
  P = core(x, 1, m, L, w);
  assert_relative(P, oracle(x, 1, m, L, @(n) kaiser_formula(120, n)), 1e-10, 'Kaiser 120');
  P707 = oracle(x, 1, m, L, @(n) kaiser_formula(120.7, n));
  assert(max(abs(P - P707) ./ P707) > 1e-6);
end
