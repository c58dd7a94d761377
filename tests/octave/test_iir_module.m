function test_iir_module ()
% kovrel_iirfilter through the host: the worked example and what a call
% prints, counts and shapes, block invariance with the returned structure
% passed back (also for a numerator shorter than the denominator), and
% Octave's own filter as an independent oracle for random stable filters.

  % The worked examples' b(1) is not 1 on purpose; the warning about it
  % (tested in test_iir_struct) would join the printed output compared here.
  state = warning ('off', 'kovrel:filter:nonMonicDenominator');
  restore = onCleanup (@() warning (state));
  check_worked_example ();
  check_counts_and_shapes ();
  check_block_invariance ();
  check_against_filter ();
end

function f = worked_filter ()
  f = struct ('name', 'test', 'fs', 16384, 'ntaps', 3, 'a', [1 2 3], ...
              'b', [7 0.5 0.25], 'gain', 1, 'histin', [10 20], 'histout', [100 200]);
end

function check_worked_example ()
  out = evalc ('[f, y] = kovrel_iirfilter (worked_filter (), [1 2 3 4 5], 5);');
  assert (strcmp (out, "*** input data size: 5\n"), ['printed: ' out]);
  assert (isequal (y, [-54; 41; 3; 4.25; 19.125]), 'worked example outputs');
  assert (isequal (f.histin, [4 5]) && isequal (f.histout, [4.25 19.125]), 'worked example histories');
  assert (isequal (f.b, [1 0.5 0.25]), 'b(1) comes back as 1');

  g = worked_filter ();
  g.gain = 2;
  evalc ('[f, y] = kovrel_iirfilter (g, [1 2 3 4 5], 5);');
  assert (isequal (y, [17; 69.5; -19; 24.125; 36.6875]), 'worked example with gain 2');
  assert (isequal (f.histout, [24.125 36.6875]), 'gain 2 histories');
end

function check_counts_and_shapes ()
  % ndata 5.9 filters 5 samples of a longer row and returns a column.
  out = evalc ('[f, y] = kovrel_iirfilter (worked_filter (), [1 2 3 4 5 6 7], 5.9);');
  assert (strcmp (out, "*** input data size: 5\n"), ['printed: ' out]);
  assert (isequal (y, [-54; 41; 3; 4.25; 19.125]), 'ndata 5.9 is 5, row in, column out');

  % ndata 0: the line with 0, a 0 x 1 result, histories unchanged.
  out = evalc ('[f, y] = kovrel_iirfilter (worked_filter (), [1 2 3], 0);');
  assert (strcmp (out, "*** input data size: 0\n"), ['printed: ' out]);
  assert (isequal (size (y), [0 1]), 'ndata 0 gives 0 x 1');
  assert (isequal (f.histin, [10 20]) && isequal (f.histout, [100 200]) && f.b(1) == 1, ...
          'ndata 0 leaves the histories');

  % Any b(1) filters as 1 and comes back as 1.
  ref = [];
  for lead = [1 0 -3 7 NaN Inf]
    g = worked_filter ();
    g.b(1) = lead;
    evalc ('[f, y] = kovrel_iirfilter (g, [1 2 3 4 5], 5);');
    if (isempty (ref))
      ref = y;
    end
    assert (isequal (y, ref) && f.b(1) == 1, sprintf ('b(1) = %g', lead));
  end

  % A missing field fails before anything is printed about the data.
  out = evalc ('try, [f, y] = kovrel_iirfilter (rmfield (worked_filter (), ''gain''), 1:5, 5); catch, end');
  assert (isempty (strfind (out, 'input data size')), 'no data line before the structure is good');

  % One tap: the samples scaled, 1 x 0 histories that are accepted back.
  one = struct ('name', 'one', 'fs', 1, 'ntaps', 1, 'a', 0.5, 'b', 1, 'gain', 3, ...
                'histin', zeros (1, 0), 'histout', zeros (1, 0));
  evalc ('[f, y] = kovrel_iirfilter (one, [2 4 -8], 3);');
  assert (isequal (y, [3; 6; -12]) && isequal (size (f.histin), [1 0]) && isequal (size (f.histout), [1 0]), ...
          'one tap');
  evalc ('[f, y] = kovrel_iirfilter (f, [2 4 -8], 3);');
  assert (isequal (y, [3; 6; -12]), 'one-tap structure passed back');
end

function [f, y] = filter_in_blocks (f, x, blocks)
  y = zeros (0, 1);
  at = 0;
  for len = blocks
    evalc ('[f, part] = kovrel_iirfilter (f, x(at+1:end), len);');
    y = [y; part];
    at = at + len;
  end
  assert (at == numel (x));
end

function r = same_bits (p, q)
  r = isequal (size (p), size (q)) && isequal (typecast (p(:), 'uint64'), typecast (q(:), 'uint64'));
end

function r = same_struct_bits (f, g)
  r = isequal (fieldnames (f), fieldnames (g));
  names = fieldnames (f);
  for k = 1:numel (names)
    p = f.(names{k});
    q = g.(names{k});
    if (ischar (p))
      r = r && strcmp (p, q);
    else
      r = r && same_bits (p, q);
    end
  end
end

function check_block_invariance ()
  x = sin (0.37 * (1:23)') + 0.1 * (1:23)';
  full = struct ('name', 'blocks', 'fs', 100, 'ntaps', 5, 'a', [0.2 0.3 -0.1 0.05 0.4], ...
                 'b', [1 -1.1 0.5 -0.1 0.02], 'gain', 0.9, 'histin', [1 -1 2 -2], ...
                 'histout', [0.5 0.25 -0.5 0.75]);
  % na < ntaps: a numerator of 3 values carries 2 input values.
  short = full;
  short.a = [0.2 0.3 -0.1];
  short.histin = [2 -2];
  cuts = {[7 5 11], [1 0 3 19], [2 2 2 2 2 2 2 2 2 2 3]};
  filters = {full, short};
  for fi = 1:numel (filters)
    [fw, yw] = filter_in_blocks (filters{fi}, x, 23);
    for c = 1:numel (cuts)
      [fb, yb] = filter_in_blocks (filters{fi}, x, cuts{c});
      assert (same_bits (yb, yw), sprintf ('filter %d, cut %d: outputs differ', fi, c));
      assert (same_struct_bits (fb, fw), sprintf ('filter %d, cut %d: structures differ', fi, c));
    end
    assert (numel (fw.histin) == numel (filters{fi}.a) - 1, 'histin keeps na-1 values');
  end
  % The short numerator's structure holds the latest inputs.
  [fw, ~] = filter_in_blocks (short, x, 23);
  assert (isequal (fw.histin, x(end-1:end)'), 'histin holds the na-1 latest inputs');
end

function [num, den] = random_stable_filter (ntaps, na, rmax)
  % Poles inside radius rmax, in conjugate pairs, so den is real and stable.
  n = ntaps - 1;
  p = zeros (n, 1);
  k = 1;
  while (k <= n)
    r = rmax * sqrt (rand ());
    if (k < n && rand () < 0.7)
      w = pi * rand ();
      p(k:k+1) = r * [exp(1i*w); exp(-1i*w)];
      k = k + 2;
    else
      p(k) = r * (2 * (rand () < 0.5) - 1);
      k = k + 1;
    end
  end
  den = real (poly (p));
  num = randn (1, na);
end

function check_against_filter ()
  % filter runs a transposed direct form, we the direct form, so the two
  % round differently; poles within radius 0.5 keep a 40-tap direct form
  % well enough conditioned that the two stay within 1e-12 of each other
  % (with poles out to 0.8 they part by up to 1e-10 at 26 taps).
  rand ('seed', 11);
  randn ('seed', 12);
  x = randn (2000, 1);
  for ntaps = 1:40
    for na = unique ([1, max(1, ntaps - 2), ntaps])
      [num, den] = random_stable_filter (ntaps, na, 0.5);
      gain = 0.5 + rand ();
      flt = struct ('name', 'oracle', 'fs', 1, 'ntaps', ntaps, 'a', num, 'b', den, ...
                    'gain', gain, 'histin', zeros (1, na - 1), 'histout', zeros (1, ntaps - 1));
      evalc ('[~, y] = kovrel_iirfilter (flt, x, numel (x));');
      want = filter (gain * num, [1, den(2:end)], x);
      err = max (abs (y - want)) / max (abs (want));
      assert (err <= 1e-12, sprintf ('ntaps %d, na %d: relative difference %g from filter', ntaps, na, err));
    end
  end
end
