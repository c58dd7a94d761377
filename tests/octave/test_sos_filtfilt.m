function test_sos_filtfilt ()
% kovrel_sos_filtfilt: the run follows its documented definition bit for
% bit (a reference built here from kovrel_sosfilter); padtype 'none' is
% two passes from rest and reproduces kovrel_filtfilt; against the signal
% package's filtfilt, which is the same run with an extension of
% 3*(N-1) samples for a filter of order N: equal to rounding at that
% padlen, equal away from the ends at the default; the edge errors of the
% issue's measurement; and the errors of bad arguments.

  pkg load signal;
  randn ('state', 17);
  check_definition ();
  check_none ();
  check_against_signal ();
  check_edges ();
  check_errors ();
  printf ('test_sos_filtfilt: all checks passed\n');
end

function s = design (n, wc)
  [z, p, k] = butter (n, wc);
  s = kovrel_sos_from_zpk (z, p, k);
end

function p = default_padlen (s, n)
  S = size (s.sos, 1);
  r = 0;
  for k = 1:S
    r = max ([r; abs(roots (s.sos(k, 4:6)))]);
  end
  p = 3 * (2 * S + 1);
  if r > 0 && r < 1
    p = max (p, ceil (5 / -log (r)));
  end
  p = max (0, min (p, n - 1));
end

function y = reference_run (s, x, p, padtype)
% The run as its help defines it, from kovrel_sosfilter.
  shape = size (x);
  x = x(:);
  n = numel (x);
  S = size (s.sos, 1);
  zi = zeros (S, 2);
  if strcmp (padtype, 'odd')
    e = [2 * x(1) - x(p+1:-1:2); x; 2 * x(n) - x(n-1:-1:n-p)];
    u = s.gain;
    for k = 1:S
      c = s.sos(k, :);
      w = ((c(1) + c(2)) + c(3)) / ((1 + c(5)) + c(6)) * u;
      zi(k, 2) = c(3) * u - c(6) * w;
      zi(k, 1) = (c(2) * u + zi(k, 2)) - c(5) * w;
      u = w;
    end
  else
    e = x;
    p = 0;
  end
  f = s;
  f.state = zi * e(1);
  [~, r] = kovrel_sosfilter (f, e);
  r = flipud (r);
  f.state = zi * r(1);
  [~, q] = kovrel_sosfilter (f, r);
  q = flipud (q);
  y = reshape (q(p+1:p+n), shape);
end

function check_definition ()
  [z, p, k] = ellip (6, 0.5, 60, [0.1 0.2]);
  designs = {design(4, 0.05), design(7, 0.002), kovrel_sos_from_zpk(z, p, k), ...
             kovrel_sos_from_sos([1 -1 0 1 -0.2 0], 3)};
  for d = 1:numel (designs)
    s = designs{d};
    for n = [1 2 3 40 1000 5000]
      x = cumsum (randn (n, 1));
      p0 = default_padlen (s, n);
      pads = unique ([0, 1, min(5, n - 1), n - 1, p0]);
      pads = pads(pads >= 0 & pads <= max (n - 1, 0));
      for p = pads
        y = kovrel_sos_filtfilt (s, x, 'padlen', p);
        assert (isequal (y, reference_run (s, x, p, 'odd')), ...
                sprintf ('design %d, n %d, padlen %d: the definition', d, n, p));
      end
      y = kovrel_sos_filtfilt (s, x);
      assert (isequal (y, reference_run (s, x, p0, 'odd')), ...
              sprintf ('design %d, n %d: default padlen %d', d, n, p0));
      yr = kovrel_sos_filtfilt (s, x.', 'padtype', 'ODD');
      assert (isequal (yr, y.'), 'row in, row out; names and values in any case');
    end
  end
  % The state is not used.
  s = designs{1};
  x = randn (300, 1);
  t = s;
  t.state = randn (size (s.state));
  assert (isequal (kovrel_sos_filtfilt (t, x), kovrel_sos_filtfilt (s, x)), 'state ignored');
  assert (isempty (kovrel_sos_filtfilt (s, zeros (0, 1))), 'empty data');
  assert (isempty (evalc ('kovrel_sos_filtfilt (s, x);')), 'nothing printed');
  % The default for butter (4, 0.05): five time constants of its slowest pole.
  assert (default_padlen (s, 1e6) == 84, 'default padlen of butter (4, 0.05)');
end

function check_none ()
  [b, a] = butter (4, 0.05);
  s = design (4, 0.05);
  x = 2 + sin (2 * pi * 3 * (0:4999)' / 1000);
  y = kovrel_sos_filtfilt (s, x, 'padtype', 'none');
  assert (isequal (y, reference_run (s, x, 0, 'none')), 'none: two passes from rest');
  % kovrel_filtfilt runs the same from rest forwards; its backward pass
  % starts from the forward pass's histories instead of rest, which
  % matters only near the end.
  f = kovrel_iir_from_tf (b, a, 1000);
  evalc ('[f, yk] = kovrel_filtfilt (f, x, numel (x));');
  d = abs (y - yk);
  assert (max (d(1:4000)) < 1e-9, 'none agrees with kovrel_filtfilt away from the end');
  printf ('  padtype none: first 50 err %.3f (kovrel_filtfilt %.3f)\n', ...
          max (abs (y(1:50) - x(1:50))), max (abs (yk(1:50) - x(1:50))));
end

function check_against_signal ()
  % The signal package's filtfilt (1.4.3) takes (b, a): designs of low
  % order, where (b, a) holds them.
  cases = {
    'butter 4 lowpass',   @() butter (4, 0.05)
    'cheby1 6 lowpass',   @() cheby1 (6, 0.5, 0.1)
    'ellip 4 highpass',   @() ellip (4, 0.5, 50, 0.3, 'high')
    'butter 2 bandpass',  @() butter (2, [0.1 0.2])
  };
  for c = 1:rows (cases)
    what = cases{c, 1};
    [b, a] = cases{c, 2} ();
    [z, p, k] = cases{c, 2} ();
    s = kovrel_sos_from_zpk (z, p, k);
    N = max (numel (a), numel (b)) - 1;
    x = cumsum (randn (3000, 1)) + 10 * sin ((1:3000)' / 40);
    yo = filtfilt (b, a, x);
    scale = max (abs (yo));
    % Its extension, 3*N samples, given as padlen: the same run.
    y1 = kovrel_sos_filtfilt (s, x, 'padlen', 3 * N);
    e1 = max (abs (y1 - yo)) / scale;
    % The default extends further; the two starts differ by a transient
    % that dies away from the ends.
    y2 = kovrel_sos_filtfilt (s, x);
    d = abs (y2 - yo) / scale;
    % Away from the ends: beyond 30 time constants of the slowest pole,
    % where a start-up difference has shrunk by e^-30.
    m = ceil (30 / -log (max (abs (p))));
    mid = m+1:numel (x)-m;
    printf ('  %-18s vs signal filtfilt: padlen %d everywhere %.1e; default: ends %.1e / %.1e, beyond %d samples %.1e\n', ...
            what, 3 * N, e1, max (d(1:50)), max (d(end-49:end)), m, max (d(mid)));
    assert (e1 < 1e-10, [what ': same run as signal filtfilt at padlen 3*N']);
    assert (max (d(mid)) < 1e-10, [what ': default equals signal filtfilt away from the ends']);
  end
end

function check_edges ()
  % The issue's measurement: 2 + sin (2 pi 3 t) at 1 kHz, butter (4, 0.05),
  % largest error over the first and the last 50 samples.
  [b, a] = butter (4, 0.05);
  s = design (4, 0.05);
  t = (0:4999)' / 1000;
  x = 2 + sin (2 * pi * 3 * t);
  err = @(y) [max(abs (y(1:50) - x(1:50))), max(abs (y(end-49:end) - x(end-49:end)))];
  e = err (filtfilt (b, a, x));
  printf ('  edges: signal filtfilt %.4f / %.4f\n', e);
  assert (abs (e(1) - 0.012) < 0.001 && abs (e(2) - 0.097) < 0.001, 'the issue''s figures for filtfilt');
  e = err (kovrel_sos_filtfilt (s, x));
  printf ('  edges: default padlen  %.2e / %.2e\n', e);
  assert (all (e < 1e-4), 'default edges');
  for p = [30 50 100 300 1000]
    e = err (kovrel_sos_filtfilt (s, x, 'padlen', p));
    printf ('  edges: padlen %4d     %.2e / %.2e\n', p, e);
    assert (all (e < 0.02), sprintf ('padlen %d edges', p));
  end
  e = err (kovrel_sos_filtfilt (s, x, 'padtype', 'none'));
  printf ('  edges: padtype none    %.3f / %.3f\n', e);
  assert (e(1) > 0.5, 'no extension keeps the transients');
end

function check_errors ()
  s = design (2, 0.1);
  x = randn (20, 1);
  integrator = kovrel_sos_from_sos ([1 0 0 1 -1 0]);
  cases = {
    'one argument',       {s},                                   'kovrel:sos:usage'
    'bad structure',      {rmfield(s, 'sos'), x},                'kovrel:sos:struct'
    'complex data',       {s, x * 1i},                           'kovrel:sos:data'
    'odd option count',   {s, x, 'padlen'},                      'kovrel:sos:option'
    'option number',      {s, x, 3, 4},                          'kovrel:sos:option'
    'unknown option',     {s, x, 'padding', 3},                  'kovrel:sos:option'
    'padtype even',       {s, x, 'padtype', 'even'},             'kovrel:sos:padtype'
    'padtype number',     {s, x, 'padtype', 1},                  'kovrel:sos:padtype'
    'padlen negative',    {s, x, 'padlen', -1},                  'kovrel:sos:padlen'
    'padlen fraction',    {s, x, 'padlen', 2.5},                 'kovrel:sos:padlen'
    'padlen NaN',         {s, x, 'padlen', NaN},                 'kovrel:sos:padlen'
    'padlen vector',      {s, x, 'padlen', [1 2]},               'kovrel:sos:padlen'
    'padlen too long',    {s, x, 'padlen', 20},                  'kovrel:sos:padlen'
    'padlen with none',   {s, x, 'padtype', 'none', 'padlen', 3}, 'kovrel:sos:padlen'
    'no steady state',    {integrator, x},                       'kovrel:sos:steady'
  };
  for c = 1:rows (cases)
    args = cases{c, 2};
    try
      kovrel_sos_filtfilt (args{:});
      id = '(no error)';
    catch err
      id = err.identifier;
      assert (strncmp (err.message, 'kovrel_sos_filtfilt: ', 21), [cases{c, 1} ': names the function']);
    end
    assert (strcmp (id, cases{c, 3}), sprintf ('%s: identifier %s, expected %s', cases{c, 1}, id, cases{c, 3}));
  end
  y = kovrel_sos_filtfilt (s, x, 'padlen', 19);
  assert (numel (y) == 20, 'padlen numel - 1 is allowed');
  y = kovrel_sos_filtfilt (integrator, x, 'padtype', 'none');
  assert (isequal (y, reference_run (integrator, x, 0, 'none')), 'an integrator runs without padding');
end
