function test_sos_filter ()
% kovrel_sos_filter over the cascade module: the documented arithmetic,
% bit for bit, against a plain loop; the signal package's sosfilt on random
% stable designs; high orders that the transfer function cannot hold;
% block invariance; reset; quiet; and the errors of bad arguments.

  pkg load signal;
  check_plain_loop ();
  check_against_sosfilt ();
  check_high_orders ();
  check_blocks ();
  check_errors ();
  printf ('test_sos_filter: all checks passed\n');
end

function [y, z] = plain_cascade (s, x, z)
% The cascade as its help states it, one sample and one section at a time.
  y = zeros (size (x));
  for n = 1:numel (x)
    v = s.gain * x(n);
    for r = 1:size (s.sos, 1)
      c = s.sos(r, :);
      w = c(1) * v + z(r, 1);
      z(r, 1) = (c(2) * v + z(r, 2)) - c(5) * w;
      z(r, 2) = c(3) * v - c(6) * w;
      v = w;
    end
    y(n) = v;
  end
end

function s = random_design (kind, n, wc)
  switch kind
    case 'butter', [z, p, k] = butter (n, wc);
    case 'cheby1', [z, p, k] = cheby1 (n, 0.5, wc);
    case 'cheby2', [z, p, k] = cheby2 (n, 60, wc);
    case 'ellip',  [z, p, k] = ellip (n, 0.5, 60, wc);
  end
  s = kovrel_sos_from_zpk (z, p, k);
end

function check_plain_loop ()
  randn ('state', 21);
  [z, p, k] = ellip (7, 0.5, 60, 0.07);
  s = kovrel_sos_from_zpk (z, p, k);
  s.state = randn (4, 2);
  x = randn (1, 700);
  [t, y] = kovrel_sos_filter (s, x);
  [y0, z0] = plain_cascade (s, x, s.state);
  assert (isequal (y, y0), 'output bit for bit as the plain loop');
  assert (isequal (t.state, z0), 'state bit for bit as the plain loop');
  assert (isequal (size (y), [1 700]), 'row in, row out');
  assert (isequal (rmfield (t, 'state'), rmfield (s, 'state')), 'the rest carried');
  % gain != 1, first-order row, denormal-free random coefficients.
  s = kovrel_sos_from_sos ([0.3 -0.2 0 1 0.4 0; 1 0.5 0.25 1 -1.2 0.5], -2.5);
  x = randn (50, 1);
  [t, y] = kovrel_sos_filter (s, x);
  [y0, z0] = plain_cascade (s, x, zeros (2));
  assert (isequal (y, y0) && isequal (t.state, z0), 'small cascade bit for bit');
  assert (isempty (evalc ('kovrel_sos_filter (s, x);')), 'nothing printed');
end

function check_against_sosfilt ()
  % Random stable designs, orders 2 to 20, cut-offs from 1e-4 of fs up.
  % sosfilt runs the same rows on the input scaled by the gain.  Its
  % arithmetic is its own, and at low cut-offs it is the noisier one: it
  % then strays from the rows run through filter one by one (an
  % independent transposed direct form) by up to 1e-9, where kovrel stays
  % with them.  So sosfilt is held against kovrel at 2e-12 where it agrees
  % with the filter cascade to 1e-12 (sane), and the filter cascade
  % against kovrel everywhere, at the rounding that the design's own
  % sensitivity allows.  A prefix runs through the plain loop too, bit
  % for bit.
  rand ('state', 3);
  randn ('state', 3);
  kinds = {'butter', 'cheby1', 'cheby2', 'ellip'};
  x = randn (3000, 1);
  worst_sane = 0;
  worst_filter = 0;
  sane = 0;
  trials = 40;
  for trial = 1:trials
    kind = kinds{mod (trial - 1, 4) + 1};
    n = 2 + floor (19 * rand ());
    if strcmp (kind, 'ellip')
      n = min (n, 12);       % the signal package's ellip fails beyond
    end
    wc = 2 * 10 ^ (-4 + 3.3 * rand ());      % 1e-4 .. 0.2 of fs
    what = sprintf ('%s %d at %.2g', kind, n, wc);
    s = random_design (kind, n, wc);
    [~, y] = kovrel_sos_filter (s, x);
    y0 = plain_cascade (s, x(1:600), zeros (size (s.sos, 1), 2));
    assert (isequal (y(1:600), y0), [what ': plain loop']);
    v = s.gain * x;
    for r = 1:size (s.sos, 1)
      v = filter (s.sos(r, 1:3), s.sos(r, 4:6), v);
    end
    ys = sosfilt (s.sos, s.gain * x);
    scale = max (abs (y));
    e_filter = max (abs (y - v)) / scale;
    e_sosfilt = max (abs (y - ys)) / scale;
    worst_filter = max (worst_filter, e_filter);
    assert (e_filter < 1e-9, sprintf ('%s: %.2e from the filter cascade', what, e_filter));
    if max (abs (ys - v)) / scale < 1e-12
      sane = sane + 1;
      worst_sane = max (worst_sane, e_sosfilt);
      assert (e_sosfilt < 2e-12, sprintf ('%s: %.2e from sosfilt', what, e_sosfilt));
    else
      printf ('  %s: sosfilt %.1e from the filter cascade, kovrel %.1e\n', what, ...
              max (abs (ys - v)) / scale, e_filter);
    end
  end
  printf (['  sosfilt sane on %d of %d designs, kovrel within %.2e of it there;\n', ...
           '  kovrel within %.2e of the filter cascade on all\n'], ...
          sane, trials, worst_sane, worst_filter);
  assert (sane >= trials / 2, 'sosfilt sane on half the designs at least');
end

function check_high_orders ()
  % butter (10, 0.01) and an 8th-order elliptic band-pass: their (b, a)
  % have poles outside the unit circle after rounding and filter blows
  % up; the sections keep the design and pass a tone in the band at its
  % amplitude while stopping one outside.
  N = 20000;
  t = (0:N-1)';
  cases = {
    'butter 10 lowpass',   @() butter (10, 0.01),               0.001,  0.05,  1
    'ellip 8 bandpass',    @() ellip (4, 0.5, 60, [0.005 0.01]), 0.00375, 0.05, 10^(-0.5/20)
  };
  state = warning ('off', 'kovrel:sos:unstable');
  cleanup = onCleanup (@() warning (state));
  for c = 1:rows (cases)
    [what, design, fpass, fstop, lowest] = cases{c, :};
    [b, a] = design ();
    [z, p, k] = design ();
    assert (max (abs (roots (a))) > 1, [what ': (b, a) unstable']);
    yb = filter (b, a, randn (N, 1));
    assert (~all (isfinite (yb)) || max (abs (yb)) > 1e6, [what ': filter blows up']);
    s = kovrel_sos_from_zpk (z, p, k);
    [~, y1] = kovrel_sos_filter (s, sin (2 * pi * fpass * t));
    [~, y2] = kovrel_sos_filter (s, sin (2 * pi * fstop * t));
    tail = N/2:N;
    A1 = max (abs (y1(tail)));
    A2 = max (abs (y2(tail)));
    printf ('  %s: pass-band tone %.4f, stop-band tone %.2e\n', what, A1, A2);
    assert (A1 >= lowest - 1e-3 && A1 <= 1 + 1e-3, [what ': pass band']);
    assert (A2 < 1.1e-3, [what ': stop band']);
  end
end

function check_blocks ()
  randn ('state', 8);
  rand ('state', 8);
  [z, p, k] = cheby1 (9, 1, 0.003);
  s0 = kovrel_sos_from_zpk (z, p, k, 1000, 'blocks');
  for shape = {'column', 'row'}
    x = randn (5000, 1);
    if strcmp (shape{1}, 'row')
      x = x.';
    end
    [whole, y] = kovrel_sos_filter (s0, x);
    s = s0;
    yb = zeros (size (x));
    at = 0;
    lengths = [0 1 1 0 2 3 1];
    while at < numel (x)
      if isempty (lengths)
        lengths = floor (300 * rand () .^ 3);
      end
      L = min (lengths(1), numel (x) - at);
      lengths(1) = [];
      [s, part] = kovrel_sos_filter (s, x(at+1:at+L));
      assert (numel (part) == L, 'block length kept');
      yb(at+1:at+L) = part;
      at = at + L;
    end
    [s, part] = kovrel_sos_filter (s, zeros (0, 1));
    assert (isempty (part), 'empty block');
    assert (isequal (yb, y), [shape{1} ': blocks give the bits of one call']);
    assert (isequal (s.state, whole.state), [shape{1} ': and the same state']);
  end
  % Empty state is rest; reset returns to rest.
  e = s0;
  e.state = [];
  [~, ye] = kovrel_sos_filter (e, x);
  assert (isequal (ye, y), 'empty state means rest');
  r = kovrel_sos_reset (whole);
  assert (isequal (r, s0), 'reset gives the structure at rest');
  [~, yr] = kovrel_sos_filter (r, x);
  assert (isequal (yr, y), 'after reset the signal starts anew');
  % Non-double data is filtered as its double values.
  [~, ys] = kovrel_sos_filter (s0, single ([1 2 3]));
  [~, yd] = kovrel_sos_filter (s0, [1 2 3]);
  assert (isa (ys, 'double') && isequal (ys, yd), 'single data');
end

function check_errors ()
  s = kovrel_sos_from_zpk ([-1; -1], [0.5; 0.4], 0.1);
  bad = @(field, value) setfield (s, field, value);
  cases = {
    'too few arguments',  {s},                          'kovrel:sos:usage'
    'not a structure',    {[1 2 1 1 0 0], 1:5},         'kovrel:sos:struct'
    'structure array',    {[s s], 1:5},                 'kovrel:sos:struct'
    'no state field',     {rmfield(s, 'state'), 1:5},   'kovrel:sos:struct'
    'no gain field',      {rmfield(s, 'gain'), 1:5},    'kovrel:sos:struct'
    'sos 5 columns',      {bad('sos', [1 0 0 1 0]), 1}, 'kovrel:sos:sections'
    'sos empty',          {bad('sos', zeros(0, 6)), 1}, 'kovrel:sos:sections'
    'sos single',         {bad('sos', single([1 0 0 1 0 0])), 1}, 'kovrel:sos:sections'
    'sos NaN',            {bad('sos', [1 NaN 0 1 0 0]), 1}, 'kovrel:sos:sections'
    'sos a0 = 2',         {bad('sos', [1 0 0 2 0 0]), 1}, 'kovrel:sos:sections'
    'gain vector',        {bad('gain', [1 2]), 1},      'kovrel:sos:gain'
    'gain Inf',           {bad('gain', Inf), 1},        'kovrel:sos:gain'
    'gain complex',       {bad('gain', 1i), 1},         'kovrel:sos:gain'
    'state 2 x 1',        {bad('state', [0; 0]), 1},    'kovrel:sos:state'
    'state NaN',          {bad('state', [NaN 0]), 1},   'kovrel:sos:state'
    'name number',        {bad('name', 3), 1},          'kovrel:sos:name'
    'fs negative',        {bad('fs', -1), 1},           'kovrel:sos:fs'
    'fs empty',           {bad('fs', []), 1},           'kovrel:sos:fs'
    'data complex',       {s, [1 1i]},                  'kovrel:sos:data'
    'data 3-D array',     {s, ones(2, 2, 2)},           'kovrel:sos:data'
    'data sparse matrix', {s, sparse(eye(3))},          'kovrel:sos:data'
    'data text',          {s, 'abc'},                   'kovrel:sos:data'
    'data cell',          {s, {1}},                     'kovrel:sos:data'
  };
  for c = 1:rows (cases)
    args = cases{c, 2};
    try
      [~, ~] = kovrel_sos_filter (args{:});
      id = '(no error)';
    catch err
      id = err.identifier;
      assert (strncmp (err.message, 'kovrel_sos_filter: ', 19), [cases{c, 1} ': names the function']);
    end
    assert (strcmp (id, cases{c, 3}), sprintf ('%s: identifier %s, expected %s', cases{c, 1}, id, cases{c, 3}));
  end
  % A NaN in the data goes through, as in filter; the state then is not
  % finite and the next block asks for a reset.
  [t, y] = kovrel_sos_filter (s, [1 NaN 1]);
  assert (isnan (y(2)) && isnan (y(3)), 'NaN goes through');
  try
    kovrel_sos_filter (t, 1);
    id = '';
  catch err
    id = err.identifier;
  end
  assert (strcmp (id, 'kovrel:sos:state'), 'NaN state refused');
  [~, y] = kovrel_sos_filter (kovrel_sos_reset (t), 1);
  assert (isfinite (y), 'reset mends it');
  % Reset checks the rest of the structure like the filter does.
  cases = {
    'reset no argument',  {},                             'kovrel:sos:usage'
    'reset a number',     {5},                            'kovrel:sos:struct'
    'reset bad sos',      {bad('sos', [1 0 0 2 0 0])},    'kovrel:sos:sections'
  };
  for c = 1:rows (cases)
    args = cases{c, 2};
    try
      kovrel_sos_reset (args{:});
      id = '(no error)';
    catch err
      id = err.identifier;
    end
    assert (strcmp (id, cases{c, 3}), sprintf ('%s: identifier %s, expected %s', cases{c, 1}, id, cases{c, 3}));
  end
end
