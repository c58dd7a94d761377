function test_iir_from_tf ()
% kovrel_iir_from_tf: the structure kovrel_iirfilter reads, from (b, a) in
% Octave's order; it filters as filter (b, a, x) does, in one call and in
% blocks, for designs of every length the structure holds; its fields;
% and the errors.

  pkg load signal;
  randn ('state', 4);
  check_filters_as_filter ();
  check_fields ();
  check_errors ();
  printf ('test_iir_from_tf: all checks passed\n');
end

function check_filters_as_filter ()
  cases = {
    'butter 2',             @() butter (2, 0.1)
    'cheby1 4 highpass',    @() cheby1 (4, 1, 0.3, 'high')
    'ellip 3',              @() ellip (3, 0.5, 40, 0.2)
    'numerator longer',     @() deal ([0.2 0.3 0.1 0.05 0.02], [2 -0.6])
    'denominator longer',   @() deal (0.5, [1 -0.5 0.3 -0.1])
    'a gain',               @() deal (3, 2)
    'FIR of 40 taps',       @() deal (fir1 (39, 0.2), 1)
    'delay',                @() deal ([0 0 1], [1 -0.9])
  };
  x = randn (3000, 1);
  for c = 1:rows (cases)
    what = cases{c, 1};
    [b, a] = cases{c, 2} ();
    f = kovrel_iir_from_tf (b, a, 1000, what);
    want = filter (b, a, x);
    evalc ('[g, y] = kovrel_iirfilter (f, x, numel (x));');
    e = max (abs (y - want)) / max (abs (want));
    assert (e < 1e-13, sprintf ('%s: %.2e from filter', what, e));
    % In blocks, the structure as the module returns it carries on.
    yb = zeros (size (x));
    h = f;
    at = 0;
    for L = [1 0 7 1000 1992]
      evalc ('[h, part] = kovrel_iirfilter (h, x(at+1:at+L), L);');
      yb(at+1:at+L) = part;
      at = at + L;
    end
    assert (isequal (yb, y), [what ': blocks as one call']);
    % kovrel_filtfilt reads the same structure.
    evalc ('[~, yz] = kovrel_filtfilt (f, x, numel (x));');
    assert (all (isfinite (yz)), [what ': kovrel_filtfilt reads it']);
  end
end

function check_fields ()
  f = kovrel_iir_from_tf ([1 2 1], [4 -2 0.5 0.25], 16384, 'test');
  assert (isequal (fieldnames (f)', {'name', 'fs', 'ntaps', 'a', 'b', 'gain', 'histin', 'histout'}), ...
          'the eight fields in order');
  assert (strcmp (f.name, 'test') && f.fs == 16384 && f.ntaps == 4 && f.gain == 1, 'scalars');
  assert (isequal (f.a, [0.25 0.5 0.25 0]), 'numerator in a, over a(1), padded');
  assert (isequal (f.b, [1 -0.5 0.125 0.0625]), 'denominator in b, monic');
  assert (isequal (f.histin, zeros (1, 3)) && isequal (f.histout, zeros (1, 3)), 'at rest');
  f = kovrel_iir_from_tf (5, 1);
  assert (f.ntaps == 1 && isequal (size (f.histin), [1 0]) && strcmp (f.name, 'iir') && f.fs == 1, ...
          'a gain: one tap, empty histories, defaults');
  evalc ('[~, y] = kovrel_iirfilter (f, [1 2], 2);');
  assert (isequal (y, [5; 10]), 'a gain filters');
end

function check_errors ()
  cases = {
    'one argument',       {[1 2]},                          'kovrel:iir:usage'
    'a(1) zero',          {[1 2], [0 1]},                   'kovrel:iir:tf'
    'complex',            {[1 1i], 1},                      'kovrel:iir:tf'
    'empty',              {[], 1},                          'kovrel:iir:tf'
    'Inf',                {[1 Inf], 1},                     'kovrel:iir:tf'
    'order 40',           {ones(1, 41), 1},                 'kovrel:iir:order'
    'fs zero',            {1, 1, 0},                        'kovrel:iir:fs'
    'fs too large',       {1, 1, 2^31},                     'kovrel:iir:fs'
    'name empty',         {1, 1, 1, ''},                    'kovrel:iir:name'
    'name 52 characters', {1, 1, 1, repmat('x', 1, 52)},    'kovrel:iir:name'
    'name number',        {1, 1, 1, 7},                     'kovrel:iir:name'
  };
  for c = 1:rows (cases)
    args = cases{c, 2};
    try
      kovrel_iir_from_tf (args{:});
      id = '(no error)';
    catch err
      id = err.identifier;
      assert (strncmp (err.message, 'kovrel_iir_from_tf: ', 20), [cases{c, 1} ': names the function']);
    end
    assert (strcmp (id, cases{c, 3}), sprintf ('%s: identifier %s, expected %s', cases{c, 1}, id, cases{c, 3}));
  end
end
