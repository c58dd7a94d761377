function test_sos_constructors ()
% The section structure from (b, a), from zeros-poles-gain and from an SOS
% matrix: the same design gives the same filter through each road, judged
% by the frequency response evaluated straight from the roots; the
% pairing's promises (real rows, a0 = 1, conjugates together, one
% first-order row for an odd order, the poles nearest the unit circle
% last, delays kept); and the errors and warnings of bad designs.

  pkg load signal;
  randn ('state', 14);
  check_same_filter ();
  check_pairing ();
  check_small_cases ();
  check_errors ();
  printf ('test_sos_constructors: all checks passed\n');
end

function H = response_sections (s, w)
  e1 = exp (-1i * w(:));
  e2 = e1 .^ 2;
  H = s.gain * ones (size (e1));
  for r = 1:size (s.sos, 1)
    c = s.sos(r, :);
    H = H .* (c(1) + c(2) * e1 + c(3) * e2) ./ (c(4) + c(5) * e1 + c(6) * e2);
  end
end

function H = response_roots (z, p, k, w)
% The response from the roots themselves, no pairing involved.
  e1 = exp (-1i * w(:));
  H = k * ones (size (e1));
  for q = z(:).'
    H = H .* (1 - q * e1);
  end
  for q = p(:).'
    H = H ./ (1 - q * e1);
  end
end

function check_same_filter ()
  % Designs whose (b, a) still hold their roots well: low orders.  The
  % zeros-poles road must agree with the roots to rounding; (b, a) loses
  % what polynomial rooting loses (multiple zeros at -1 or +1 spread to
  % eps^(1/m)), which is far above rounding in the sections but stays
  % small in the response.
  designs = {
    'butter 4 lowpass',    @() butter (4, 0.1)
    'butter 5 lowpass',    @() butter (5, 0.3)
    'cheby1 5 lowpass',    @() cheby1 (5, 1, 0.2)
    'cheby2 4 highpass',   @() cheby2 (4, 40, 0.25, 'high')
    'ellip 6 lowpass',     @() ellip (6, 0.5, 50, 0.3)
    'ellip 3 lowpass',     @() ellip (3, 1, 40, 0.15)
    'butter 3 bandpass',   @() butter (3, [0.1 0.3])
  };
  w = linspace (0, pi, 301);
  for d = 1:rows (designs)
    what = designs{d, 1};
    design = designs{d, 2};
    [z, p, k] = design ();
    [b, a] = design ();
    H0 = response_roots (z, p, k, w);
    scale = max (abs (H0));

    s1 = kovrel_sos_from_zpk (z, p, k);
    s2 = kovrel_sos_from_tf (b, a);
    % An SOS matrix made another way: the rows reversed, the gain spread
    % over the numerators, a0 scaled away from 1.
    S = size (s1.sos, 1);
    m = flipud (s1.sos);
    m(:, 1:3) = m(:, 1:3) * abs (s1.gain) ^ (1 / S);
    m(:, 4:6) = m(:, 4:6) * 3;
    s3 = kovrel_sos_from_sos (m, sign (s1.gain) * 3 ^ S);

    e1 = max (abs (response_sections (s1, w) - H0)) / scale;
    e2 = max (abs (response_sections (s2, w) - H0)) / scale;
    e3 = max (abs (response_sections (s3, w) - H0)) / scale;
    printf ('  %-20s response error: zpk %.1e, tf %.1e, sos %.1e\n', what, e1, e2, e3);
    assert (e1 < 1e-13, [what ': zpk road']);
    assert (e2 < 1e-11, [what ': tf road']);
    assert (e3 < 1e-13, [what ': sos road']);

    % Filtering agrees the same way (the modules run the rows given).
    x = randn (1000, 1);
    [~, y1] = kovrel_sos_filter (s1, x);
    [~, y2] = kovrel_sos_filter (s2, x);
    [~, y3] = kovrel_sos_filter (s3, x);
    assert (max (abs (y2 - y1)) < 1e-11 * max (abs (y1)), [what ': tf filters as zpk']);
    assert (max (abs (y3 - y1)) < 1e-12 * max (abs (y1)), [what ': sos filters as zpk']);

    % tf2sos where the signal package's sections are usable.
    [m, g] = tf2sos (b, a);
    if all (m(:, 4) ~= 0)
      s4 = kovrel_sos_from_sos (m, g);
      e4 = max (abs (response_sections (s4, w) - H0)) / scale;
      assert (e4 < 1e-9, [what ': tf2sos road']);
    end
  end
end

function check_pairing ()
  designs = {
    'butter 7',            @() butter (7, 0.2),               7
    'ellip 9',             @() ellip (9, 0.5, 60, 0.1),       9
    'cheby1 4 bandstop',   @() cheby1 (4, 1, [0.2 0.4], 'stop'), 8
    'butter 20 at 2e-4',   @() butter (20, 2e-4),             20
  };
  for d = 1:rows (designs)
    what = designs{d, 1};
    [z, p, k] = designs{d, 2} ();
    n = designs{d, 3};
    s = kovrel_sos_from_zpk (z, p, k, 48000, what);
    assert (isequal (fieldnames (s)', {'name', 'fs', 'sos', 'gain', 'state'}), [what ': fields']);
    assert (strcmp (s.name, what) && s.fs == 48000 && s.gain == k, [what ': carried']);
    S = ceil (n / 2);
    assert (isequal (size (s.sos), [S 6]) && isreal (s.sos), [what ': S real rows']);
    assert (isequal (s.state, zeros (S, 2)), [what ': at rest']);
    assert (all (s.sos(:, 4) == 1), [what ': a0 = 1']);
    first = find (s.sos(:, 3) == 0 & s.sos(:, 6) == 0);
    assert (numel (first) == mod (n, 2), [what ': first-order rows']);
    % The poles of every row are the design's, each pole used once.
    pr = [];
    radius = zeros (S, 1);
    for r = 1:S
      if any (r == first)
        q = -s.sos(r, 5);
      else
        q = roots (s.sos(r, 4:6));
      end
      pr = [pr; q];
      radius(r) = max (abs (q));
    end
    assert (numel (pr) == n, [what ': pole count']);
    assert (max (min (abs (pr - p(:).'), [], 1)) < 1e-9 * max (1, max (abs (p))), [what ': every pole placed']);
    assert (radius(end) == max (radius) && max (abs (p)) - radius(end) < 1e-12, ...
            [what ': poles nearest the unit circle last']);
  end

  % The zeros go with the nearest poles: for an elliptic low-pass the
  % zero pair nearest the pass band (smallest angle) sits with the pole
  % pair nearest the unit circle.
  [z, p, k] = ellip (6, 0.5, 60, 0.2);
  s = kovrel_sos_from_zpk (z, p, k);
  ang = zeros (3, 1);
  for r = 1:3
    ang(r) = min (abs (angle (roots (s.sos(r, 1:3)))));
  end
  assert (ang(3) == min (ang), 'elliptic zeros with their poles');
  [~, ia] = sort (ang, 'descend');
  assert (isequal (ia(:)', 1:3), 'zeros move inwards with the poles');
end

function check_small_cases ()
  tol = 8 * eps;
  % Two real poles and a double zero: one row, the polynomials themselves.
  s = kovrel_sos_from_tf ([2 4 2], [1 -0.5 0.06]);
  assert (size (s.sos, 1) == 1 && s.gain == 2, 'one row, gain b(1)');
  assert (max (abs (s.sos - [1 2 1 1 -0.5 0.06])) < tol, 'one row');
  % Leading zeros of b are a delay; the impulse response shows it.
  cases = {
    [0 0 3],      [1 -0.5]
    [0 1 -0.25],  [2 -1 0.3]
    [0 0 0 1],    1
    [1 0.5 0.3 0.1 0.05], [1 -0.4]
    0,            [1 -0.9]
  };
  x = [1, zeros(1, 15)];
  for c = 1:rows (cases)
    [b, a] = cases{c, :};
    s = kovrel_sos_from_tf (b, a);
    [~, y] = kovrel_sos_filter (s, x);
    want = filter (b, a, x);
    assert (isequal (size (y), size (x)), 'row in, row out');
    assert (max (abs (y - want)) < 1e-14, sprintf ('tf case %d: impulse response', c));
  end
  % More zeros than poles through zpk: an FIR filter, as filter (k*poly (z), poly (p)).
  z = [0.5; 0.5; -1; 0.3 + 0.4i; 0.3 - 0.4i];
  s = kovrel_sos_from_zpk (z, [], 0.7);
  [~, y] = kovrel_sos_filter (s, x);
  assert (max (abs (y - filter (0.7 * poly (z), 1, x))) < 1e-14, 'FIR from zeros');
  assert (size (s.sos, 1) == 3, 'five zeros, three rows');
  % No roots at all: a gain.
  s = kovrel_sos_from_zpk ([], [], 4);
  assert (isequal (s.sos, [1 0 0 1 0 0]) && s.gain == 4, 'a gain alone');
  % Conjugates that differ by rounding pair up.
  p = [0.9 * exp(1i * 0.3); 0.9 * exp(-1i * 0.3) * (1 + 1e-15)];
  s = kovrel_sos_from_zpk ([], p, 1);
  assert (abs (s.sos(5) + 1.8 * cos (0.3)) < 1e-14, 'near conjugates');
end

function check_errors ()
  good = [1 2 1 1 -0.5 0.06];
  cases = {
    'from_tf no a',          @() kovrel_sos_from_tf ([1 2]),                 'kovrel:sos:usage'
    'from_tf a(1) zero',     @() kovrel_sos_from_tf ([1 2], [0 1]),          'kovrel:sos:tf'
    'from_tf empty b',       @() kovrel_sos_from_tf ([], [1 2]),             'kovrel:sos:tf'
    'from_tf complex',       @() kovrel_sos_from_tf ([1 1i], [1 0.5]),       'kovrel:sos:tf'
    'from_tf NaN',           @() kovrel_sos_from_tf ([1 NaN], [1 0.5]),      'kovrel:sos:tf'
    'from_tf matrix',        @() kovrel_sos_from_tf (eye (2), [1 0.5]),      'kovrel:sos:tf'
    'from_tf text',          @() kovrel_sos_from_tf ('ab', [1 0.5]),         'kovrel:sos:tf'
    'fs zero',               @() kovrel_sos_from_tf (1, [1 0.5], 0),         'kovrel:sos:fs'
    'fs text',               @() kovrel_sos_from_tf (1, [1 0.5], '1'),       'kovrel:sos:fs'
    'name number',           @() kovrel_sos_from_tf (1, [1 0.5], 1, 5),      'kovrel:sos:name'
    'too many',              @() kovrel_sos_from_tf (1, [1 0.5], 1, 'x', 2), 'kovrel:sos:usage'
    'from_tf order 1001',    @() kovrel_sos_from_tf (1, ones (1, 1002)),     'kovrel:sos:order'
    'zpk 1001 poles',        @() kovrel_sos_from_zpk ([], zeros (1001, 1), 1), 'kovrel:sos:order'
    'zpk two args',          @() kovrel_sos_from_zpk ([], []),               'kovrel:sos:usage'
    'zpk unpaired',          @() kovrel_sos_from_zpk ([], [0.5i], 1),        'kovrel:sos:conjugate'
    'zpk far partner',       @() kovrel_sos_from_zpk ([], [0.5i; -0.4i], 1), 'kovrel:sos:conjugate'
    'zpk Inf pole',          @() kovrel_sos_from_zpk ([], [Inf], 1),         'kovrel:sos:roots'
    'zpk NaN zero',          @() kovrel_sos_from_zpk ([NaN], [0.5], 1),      'kovrel:sos:roots'
    'zpk gain vector',       @() kovrel_sos_from_zpk ([], [0.5], [1 2]),     'kovrel:sos:gain'
    'zpk complex gain',      @() kovrel_sos_from_zpk ([], [0.5], 1i),        'kovrel:sos:gain'
    'zpk matrix',            @() kovrel_sos_from_zpk (eye (2), [0.5], 1),    'kovrel:sos:roots'
    'sos five columns',      @() kovrel_sos_from_sos (good(1:5)),            'kovrel:sos:sections'
    'sos empty',             @() kovrel_sos_from_sos (zeros (0, 6)),         'kovrel:sos:sections'
    'sos a0 zero',           @() kovrel_sos_from_sos ([good; 0 1 1 0 0 1]),  'kovrel:sos:sections'
    'sos Inf',               @() kovrel_sos_from_sos ([1 Inf 0 1 0 0]),      'kovrel:sos:sections'
    'sos complex',           @() kovrel_sos_from_sos (good * 1i),            'kovrel:sos:sections'
    'sos gain NaN',          @() kovrel_sos_from_sos (good, NaN),            'kovrel:sos:gain'
  };
  for c = 1:rows (cases)
    try
      cases{c, 2} ();
      id = '(no error)';
    catch err
      id = err.identifier;
      assert (strncmp (err.message, 'kovrel_sos_from_', 16), [cases{c, 1} ': message names the function']);
    end
    assert (strcmp (id, cases{c, 3}), sprintf ('%s: identifier %s, expected %s', cases{c, 1}, id, cases{c, 3}));
  end

  % The trap of the issue: butter (10, 0.01) as (b, a) has lost its
  % poles; the constructor says so.  The same design as zeros-poles-gain
  % gives no warning.
  [b, a] = butter (10, 0.01);
  [z, p, k] = butter (10, 0.01);
  state = warning ('query', 'kovrel:sos:unstable');
  warning ('error', 'kovrel:sos:unstable');
  cleanup = onCleanup (@() warning (state.state, 'kovrel:sos:unstable'));
  try
    kovrel_sos_from_tf (b, a);
    id = '(no warning)';
  catch err
    id = err.identifier;
  end
  assert (strcmp (id, 'kovrel:sos:unstable'), 'unstable (b, a) warns');
  kovrel_sos_from_zpk (z, p, k);   % stable: no warning, so no error here
end
