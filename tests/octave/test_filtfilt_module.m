function test_filtfilt_module ()
% kovrel_filtfilt through the host: the worked examples, counts and shapes,
% silence on success, and an oracle built from Octave's own filter and the
% signal package's filtic: a forward pass from rest, then the reversed
% forward result filtered from the state that filtic makes of the
% histories the forward pass leaves (its last raw inputs and its last
% outputs), reversed back.

  % The worked examples' b(1) is not 1 on purpose; the warning about it
  % (tested in test_iir_struct) would join the printed output compared here.
  state = warning ('off', 'kovrel:filter:nonMonicDenominator');
  restore = onCleanup (@() warning (state));
  pkg load signal
  check_worked_examples ();
  check_counts_and_shapes ();
  check_against_filter_and_filtic ();
end

function check_worked_examples ()
  fir = struct ('name', 'fir', 'fs', 1, 'ntaps', 2, 'a', [1 1], 'b', [1 0], 'gain', 1, ...
                'histin', 0, 'histout', 0);
  out = evalc ('[f, y] = kovrel_filtfilt (fir, [0 0 1 0 0], 5);');
  assert (isempty (out), ['a full numerator prints nothing: ' out]);
  assert (isequal (y, [0; 1; 2; 1; 0]), 'FIR impulse: symmetric, no shift');
  assert (f.histin == 0 && f.histout == 0, 'FIR impulse histories');

  flt = struct ('name', 'ex', 'fs', 1, 'ntaps', 3, 'a', [0.5 0.3 0.2], 'b', [1 -0.4 0.1], ...
                'gain', 2, 'histin', [1 2], 'histout', [3 4]);
  [f, y] = kovrel_filtfilt (flt, 1:6, 6);
  fwd = [3.9 4.56 6.034 8.5576 11.41964 14.312096];
  assert (max (abs (f.histin - fwd([2 1]))) <= 1e-14 * 5, 'histin holds the first forward outputs, latest first');
  assert (isequal (f.histout, y([2 1])'), 'histout holds the first outputs, latest first');
  assert (f.b(1) == 1, 'b(1) comes back as 1');
end

function check_counts_and_shapes ()
  flt = struct ('name', 'ex', 'fs', 1, 'ntaps', 3, 'a', [0.5 0.3 0.2], 'b', [9 -0.4 0.1], ...
                'gain', 2, 'histin', [1 2], 'histout', [3 4]);
  [f, y5] = kovrel_filtfilt (flt, 1:7, 5.9);
  assert (isequal (size (y5), [5 1]), 'ndata 5.9 filters 5 samples into a column');
  [~, y] = kovrel_filtfilt (flt, 1:5, 5);
  assert (isequal (y5, y), 'row in, column out; values beyond ndata unread');
  assert (f.b(1) == 1, 'b(1) comes back as 1 whatever came in');
  [f, y] = kovrel_filtfilt (flt, [], 0);
  assert (isequal (size (y), [0 1]) && isequal (f.histin, [1 2]) && isequal (f.histout, [3 4]), ...
          'ndata 0: 0 x 1 and histories unchanged');
  % The same input and record give the same bits.
  [f1, y1] = kovrel_filtfilt (flt, sin (1:50), 50);
  [f2, y2] = kovrel_filtfilt (flt, sin (1:50), 50);
  assert (isequal (y1, y2) && isequal (f1, f2), 'repeatable');
end

function y = oracle (num, den, gain, x)
  % The two passes with filter and filtic, from rest, with the numerator
  % padded to the denominator's length as the module pads it.
  n = numel (den) - 1;
  c = [gain * num, zeros(1, n + 1 - numel (num))];
  d = [1, den(2:end)];
  f = filter (c, d, x);
  r = flipud (f);
  if (n > 0)
    % filtic wants the past outputs and inputs latest first.
    zi = filtic (c, d, flipud (f(end-n+1:end)), flipud (x(end-n+1:end)));
    yb = filter (c, d, r, zi);
  else
    yb = filter (c, d, r);
  end
  y = flipud (yb);
end

function check_against_filter_and_filtic ()
  rand ('seed', 21);
  randn ('seed', 22);
  x = randn (1500, 1);
  for ntaps = [1:12, 16, 20, 25, 31, 40]
    for na = unique ([1, max(1, ntaps - 3), ntaps])
      n = ntaps - 1;
      % Poles within radius 0.5 (conjugate pairs and, for an odd order,
      % one real pole), see test_iir_module.
      m = floor (n / 2);
      pairs = 0.5 * sqrt (rand (m, 1)) .* exp (1i * pi * rand (m, 1));
      poles = [pairs; conj(pairs)];
      if (2 * m < n)
        poles(end+1) = 0.5 * (2 * rand () - 1);
      end
      den = real (poly (poles));
      num = randn (1, na);
      gain = 0.5 + rand ();
      flt = struct ('name', 'oracle', 'fs', 1, 'ntaps', ntaps, 'a', num, 'b', den, ...
                    'gain', gain, 'histin', zeros (1, na - 1), 'histout', zeros (1, n));
      evalc ('[~, y] = kovrel_filtfilt (flt, x, numel (x));');
      want = oracle (num, den, gain, x);
      err = max (abs (y - want)) / max (abs (want));
      assert (err <= 1e-12, sprintf ('ntaps %d, na %d: relative difference %g', ntaps, na, err));
    end
  end
end
