function test_sos_modules ()
% kovrel_sosfilter and kovrel_sosfiltfilt through the host: every argument
% check with its message, shapes and carried fields, silence, blocks
% against one call, the signal package's sosfilt as oracle, and the
% zero-phase run against its definition assembled from kovrel_sosfilter.

  pkg load signal
  check_errors ();
  check_shapes_and_fields ();
  check_against_sosfilt ();
  check_zero_phase_definition ();
  printf ('test_sos_modules: all checks passed\n');
end

function f = cascade (order, wn)
% Sections of butter (order, wn), conjugate poles paired here (zp2sos of
% signal 1.4.3 returns rows with a0 = 0 for some designs).
  [z, p, k] = butter (order, wn);
  z = cplxpair (z);
  p = cplxpair (p);
  S = order / 2;
  sos = zeros (S, 6);
  for s = 1:S
    sos(s, :) = [real(poly (z(2*s-1:2*s))), real(poly (p(2*s-1:2*s)))];
  end
  f = struct ('name', 'bw', 'fs', 1000, 'sos', sos, 'gain', k, 'state', []);
end

function expect_error (fn, args, text, nout)
  if nargin < 4
    nout = 1;
  end
  try
    out = cell (1, nout);
    [out{:}] = fn (args{:});
  catch err
    assert (~isempty (strfind (err.message, text)), ...
            sprintf ('%s: got "%s", expected "%s"', func2str (fn), err.message, text));
    return;
  end
  error ('%s accepted a bad call, expected "%s"', func2str (fn), text);
end

function check_errors ()
  f = cascade (4, 0.1);
  x = randn (10, 1);
  sf = @kovrel_sosfilter;
  ff = @kovrel_sosfiltfilt;
  % {function, arguments, expected text}
  cases = {
    sf, {f}, '### Incorrect number of input arguments'
    sf, {f, x, 1}, '### Incorrect number of input arguments'
    ff, {f}, '### Incorrect number of input arguments'
    ff, {f, x, struct(), 1}, '### Incorrect number of input arguments'
    sf, {[f f], x}, '### filt must be a 1x1 structure'
    sf, {1, x}, '### filt must be a 1x1 structure'
    sf, {rmfield(f, 'sos'), x}, '### filt has no field ''sos'''
    sf, {rmfield(f, 'state'), x}, '### filt has no field ''state'''
    sf, {rmfield(f, 'name'), x}, '### filt has no field ''name'''
    sf, {setfield(f, 'name', 5), x}, '### filt.name must be a character array'
    sf, {setfield(f, 'fs', 'a'), x}, '### filt.fs must be a real double scalar'
    sf, {setfield(f, 'fs', NaN), x}, '### filt.fs must be finite'
    sf, {setfield(f, 'fs', -1), x}, '### filt.fs must be positive'
    sf, {setfield(f, 'fs', [1 2]), x}, '### filt.fs must be a real double scalar'
    sf, {setfield(f, 'sos', f.sos(:, 1:5)), x}, '### filt.sos must be a real double matrix of S rows and 6 columns'
    sf, {setfield(f, 'sos', zeros(0, 6)), x}, '### filt.sos must be a real double matrix'
    sf, {setfield(f, 'sos', single(f.sos)), x}, '### filt.sos must be a real double matrix'
    sf, {setfield(f, 'sos', complex(f.sos, 0)), x}, '### filt.sos must be a real double matrix'
    sf, {setfield(f, 'sos', sparse(f.sos)), x}, '### filt.sos must be a real double matrix'
    sf, {setfield(f, 'sos', [f.sos(1, :); NaN(1, 6)]), x}, '### filt.sos must hold finite values only'
    sf, {setfield(f, 'sos', [f.sos(1, :); 1 2 3 Inf 1 1]), x}, '### filt.sos must hold finite values only'
    sf, {setfield(f, 'sos', [f.sos(1, :); 1 2 1 0 0.5 0.2]), x}, '### filt.sos row 2 has a0 = 0; every row must have a0 = 1'
    sf, {setfield(f, 'sos', [1 2 1 (1 + eps) 0.5 0.2]), x}, 'row 1 has a0 = 1.0000000000000002'
    sf, {setfield(f, 'gain', []), x}, '### filt.gain must be a real double scalar'
    sf, {setfield(f, 'gain', Inf), x}, '### filt.gain must be finite'
    sf, {setfield(f, 'gain', int8(1)), x}, '### filt.gain must be a real double scalar'
    sf, {setfield(f, 'state', zeros(2, 3)), x}, '### filt.state must be 2 x 2 (one row per section) or empty, not 2 x 3'
    sf, {setfield(f, 'state', zeros(1, 2)), x}, 'not 1 x 2'
    sf, {setfield(f, 'state', [0 0; NaN 0]), x}, '### filt.state holds NaN or Inf'
    sf, {setfield(f, 'state', 'ab'), x}, '### filt.state must be a real double matrix'
    sf, {f, single(x)}, '### x must be a real double vector'
    sf, {f, x + 1i}, '### x must be a real double vector'
    sf, {f, sparse(x)}, '### x must be a real double vector'
    sf, {f, {x}}, '### x must be a real double vector'
    sf, {f, ones(3, 4)}, '### x must be a vector (one row or one column)'
    sf, {f, ones(1, 1, 3)}, '### x must be a vector (one row or one column)'
    ff, {f, x, 5}, '### opts must be a 1x1 structure'
    ff, {f, x, struct('padtyp', 'odd')}, '### opts has an unknown field ''padtyp'' (padtype, padlen)'
    ff, {f, x, struct('padtype', 'even')}, '### opts.padtype must be ''odd'' or ''none'''
    ff, {f, x, struct('padtype', 3)}, '### opts.padtype must be ''odd'' or ''none'''
    ff, {f, x, struct('padtype', repmat('odd', 1, 20))}, '### opts.padtype must be'
    ff, {f, x, struct('padlen', -1)}, '### opts.padlen must be a whole number >= 0, or []'
    ff, {f, x, struct('padlen', 2.5)}, '### opts.padlen must be a whole number'
    ff, {f, x, struct('padlen', NaN)}, '### opts.padlen must be a whole number'
    ff, {f, x, struct('padlen', Inf)}, '### opts.padlen must be a whole number'
    ff, {f, x, struct('padlen', int32(3))}, '### opts.padlen must be a whole number'
    ff, {f, x, struct('padlen', [1 2])}, '### opts.padlen must be a whole number'
    ff, {f, x, struct('padtype', 'none', 'padlen', 4)}, '### opts.padlen applies to padtype ''odd'' only'
    ff, {setfield(f, 'sos', [1 0 0 1 -1 0]), x}, '### the cascade has no steady state'
    ff, {setfield(f, 'sos', zeros(2, 6)), x}, '### filt.sos row 1 has a0 = 0'
    ff, {f, ones(2, 2)}, '### x must be a vector'
  };
  for i = 1:rows (cases)
    expect_error (cases{i, 1}, cases{i, 2}, cases{i, 3});
  end
  expect_error (sf, {f, x}, '### Incorrect number of output arguments', 3);
  expect_error (ff, {f, x}, '### Incorrect number of output arguments', 2);
end

function check_shapes_and_fields ()
  f = cascade (4, 0.1);
  f.order = 4;                                  % carried untouched
  x = randn (1, 300);
  out = evalc ('[g, y] = kovrel_sosfilter (f, x);');
  assert (isempty (out), ['kovrel_sosfilter prints: ' out]);
  assert (isequal (size (y), size (x)), 'row in, row out');
  assert (isequal (fieldnames (g), fieldnames (f)) && g.order == 4 && strcmp (g.name, 'bw') ...
          && g.fs == 1000 && isequal (g.sos, f.sos) && g.gain == f.gain, 'fields carried');
  assert (isequal (size (g.state), [2 2]), 'state is S x 2');
  [~, yc] = kovrel_sosfilter (f, x.');
  assert (isequal (yc, y.'), 'a column gives the same values as a row');
  [g0, y0] = kovrel_sosfilter (f, zeros (0, 3));
  assert (isequal (size (y0), [0 3]) && isequal (g0.state, zeros (2, 2)), 'empty block');
  g1 = kovrel_sosfilter (f, x);
  assert (isequal (g1.state, g.state), 'one result: the structure');
  [~, y1] = kovrel_sosfilter (setfield (f, 'state', zeros (0, 2)), x);
  assert (isequal (y1, y), 'any empty state is rest');
  out = evalc ('z = kovrel_sosfiltfilt (rmfield (f, ''state''), x);');
  assert (isempty (out) && isequal (size (z), size (x)), 'zero phase needs no state, prints nothing');
  assert (isempty (kovrel_sosfiltfilt (f, [])), 'empty zero-phase run');
  assert (isequal (kovrel_sosfiltfilt (f, x, []), z), 'opts [] is the default');
  assert (isequal (kovrel_sosfiltfilt (f, x, struct ('padtype', 'ODD')), z), 'padtype in any case');
  assert (isequal (kovrel_sosfiltfilt (f, x, struct ('padlen', [])), z), 'padlen [] is the default');
  assert (isequal (kovrel_sosfiltfilt (f, x, struct ('padlen', 1e300)), ...
                   kovrel_sosfiltfilt (f, x, struct ('padlen', 299))), 'padlen capped at n - 1');
  assert (isfinite (kovrel_sosfiltfilt (f, 5)), 'one sample');
  % Non-finite samples are filtered, and the state they leave is refused.
  [g, y] = kovrel_sosfilter (f, [1 NaN 2]);
  assert (isnan (y(3)) && any (isnan (g.state(:))), 'NaN is filtered');
  expect_error (@kovrel_sosfilter, {g, 1}, '### filt.state holds NaN or Inf');
end

function check_against_sosfilt ()
  randn ('state', 3);
  x = randn (50000, 1);
  for d = {{4, 0.1}, {10, 0.02}, {20, 0.3}}
    f = cascade (d{1}{:});
    [g, y] = kovrel_sosfilter (f, x);
    ref = f.gain * sosfilt (f.sos, x);
    assert (max (abs (y - ref)) <= 1e-10 * max (abs (ref)), ...
            sprintf ('butter (%d, %g) against sosfilt', d{1}{:}));
    % blocks of random lengths, empty and single samples among them
    cuts = cumsum ([0, 0, 1, 1, 0, 7, 1000, 0, 1, 23456, 3]);
    h = f;
    yb = zeros (size (x));
    for i = 1:numel (cuts)
      a = cuts(i) + 1;
      b = min (numel (x), cuts(min (i + 1, end)));
      if i == numel (cuts)
        b = numel (x);
      end
      [h, yb(a:b)] = kovrel_sosfilter (h, x(a:b));
    end
    assert (isequal (yb, y) && isequal (h.state, g.state), 'blocks give one call''s bits');
  end
end

function check_zero_phase_definition ()
  randn ('state', 4);
  f = cascade (6, 0.05);
  x = 2 + sin (2 * pi * (0:1999)' / 700) + 0.1 * randn (2000, 1);
  % steady state of the cascade for the constant input 1, as documented
  S = rows (f.sos);
  zi = zeros (S, 2);
  u = f.gain;
  for s = 1:S
    b = f.sos(s, 1:3);
    a = f.sos(s, 5:6);
    y = ((b(1) + b(2)) + b(3)) / ((1 + a(1)) + a(2)) * u;
    zi(s, 2) = b(3) * u - a(2) * y;
    zi(s, 1) = (b(2) * u + zi(s, 2)) - a(1) * y;
    u = y;
  end
  n = numel (x);
  for p = [0, 5, 40, n - 1]
    e = [2 * x(1) - x(p+1:-1:2); x; 2 * x(n) - x(n-1:-1:n-p)];
    [~, r] = kovrel_sosfilter (setfield (f, 'state', zi * e(1)), e);
    r = flipud (r);
    [~, r] = kovrel_sosfilter (setfield (f, 'state', zi * r(1)), r);
    want = flipud (r(p+1:p+n));
    got = kovrel_sosfiltfilt (f, x, struct ('padlen', p));
    assert (isequal (got, want), sprintf ('padlen %d: the documented run', p));
  end
  [~, r] = kovrel_sosfilter (f, x);
  [~, r] = kovrel_sosfilter (f, flipud (r));
  assert (isequal (kovrel_sosfiltfilt (f, x, struct ('padtype', 'none')), flipud (r)), ...
          'padtype none: both passes from rest');
  % away from the edges the signal package's filtfilt agrees
  [b, a] = butter (6, 0.05);
  ref = filtfilt (b, a, x);
  got = kovrel_sosfiltfilt (f, x);
  mid = 400:1600;
  assert (max (abs (got(mid) - ref(mid))) < 1e-6, 'middle agrees with filtfilt');
end
