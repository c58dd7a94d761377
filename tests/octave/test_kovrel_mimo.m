function test_kovrel_mimo ()
% The 'mimo' forms and the noise projection: one input is the ordinary
% estimate bit for bit; several are a plain solve of kovrel_cpsd's own
% matrix per frequency (MATLAB's layouts: T(:, output, input), C(:, output));
% a record on disk gives the numbers of its samples in memory bit for bit;
% bad input is refused in words, singular inputs are warned about by
% frequency.

  warning ('off', 'backtrace');
  randn ('state', 4);
  fs = 1000;
  N = 2^15;
  s = randn (N, 3);
  X = [s(:, 1), 0.6 * s(:, 1) + s(:, 2), 0.3 * s(:, 2) + s(:, 3)];
  y = filter ([1 0.5], 1, X(:, 1)) + filter ([0.3 0.4 0.2], 1, X(:, 2)) ...
      - 0.2 * X(:, 3) + 0.5 * randn (N, 1);
  y2 = filter (1, [1 -0.5], X(:, 3)) + randn (N, 1);
  check_one_input (X(:, 2), y, fs);
  check_several_inputs (X, [y, y2], fs);
  check_on_disk (X, y, fs);
  check_bad_input (X, y, fs);
  check_plots (X, [y, y2], fs);
  printf ('test_kovrel_mimo: all checks passed\n');
end

function check_one_input (x, y, fs)
  for opts = {{}, {'olap', 'rov', 'order', 1}, {'average', 'median'}}
    o = opts{1};
    [T, f, ti] = kovrel_tfestimate (x, y, fs, 'Jdes', 60, o{:});
    [Tm, fm, tm] = kovrel_tfestimate (x, y, fs, 'mimo', 'Jdes', 60, o{:});
    assert (isequal (T, Tm) && isequal (f, fm));
    assert (isequal (ti.sd_mag, tm.sd_mag) && isequal (ti.sd_phase, tm.sd_phase));
    [C, f, ci] = kovrel_mscohere (x, y, fs, 'Jdes', 60, o{:});
    [Cm, f, cm] = kovrel_mscohere (x, y, fs, 'Jdes', 60, o{:}, 'mimo');
    assert (isequal (C, Cm) && isequal (ci.sd, cm.sd));
    assert (isequal (cm.pcoh, C));
  end
end

function check_several_inputs (X, Y, fs)
  q = size (X, 2);
  [T, f, info] = kovrel_tfestimate (X, Y, fs, 'mimo', 'Jdes', 40, 'olap', 'rov');
  assert (isequal (size (T), [numel(f), 2, q]));
  [C, f, ci] = kovrel_mscohere (X, Y, fs, 'mimo', 'Jdes', 40, 'olap', 'rov');
  assert (isequal (size (C), [numel(f), 2]) && isequal (size (ci.pcoh), [numel(f), q, 2]));
  [P, f, pi_] = kovrel_noise_projection (X, Y(:, 1), fs, 'Jdes', 40, 'olap', 'rov');
  S = kovrel_cpsd ([X, Y], [], fs, 'Jdes', 40, 'olap', 'rov');
  for k = 1:2
    for j = 1:numel (f)
      Z = conj (squeeze (S(j, [1:q, q + k], [1:q, q + k])));   % <conj(z_a) z_b>
      G = Z(1:q, 1:q);
      g = Z(1:q, q + 1);
      H = G \ g;
      assert (max (abs (squeeze (T(j, k, :)) - H)) <= 1e-12 * max (abs (H)));
      coh = real (g' * H) / real (Z(end, end));
      assert (abs (C(j, k) - coh) <= 1e-12);
      B = inv (Z);
      for i = 1:q
        p = abs (B(i, end))^2 / real (B(i, i) * B(end, end));
        assert (abs (ci.pcoh(j, i, k) - p) <= 1e-11);
      end
      if k == 1
        assert (max (abs (P(j, :)' - abs (H).^2 .* real (diag (G)))) <= 1e-12 * max (P(j, :)));
        assert (abs (pi_.residual(j) - (1 - coh) * real (Z(end, end))) <= 1e-10 * pi_.Syy(j));
        d = 1 ./ sqrt (real (diag (G)));
        assert (abs (pi_.cond(j) - cond (d .* G .* d.', 1)) <= 1e-11 * pi_.cond(j));
      end
    end
  end
  assert (all (info.flags(:) == 0));
end

function check_on_disk (X, y, fs)
  names = {[tempname() '.f64'], [tempname() '.f64']};
  cleanup = onCleanup (@() cellfun (@delete, names));
  data = {X, y};
  for k = 1:2
    fid = fopen (names{k}, 'w');
    fwrite (fid, data{k}', 'double');
    fclose (fid);
  end
  xs = kovrel_file (names{1}, 'Format', 'double', 'Channels', 3);
  ys = kovrel_file (names{2}, 'Format', 'double');
  [P, f, info] = kovrel_noise_projection (X, y, fs, 'Jdes', 40, 'scaling', 'asd');
  [Pd, fd, infod] = kovrel_noise_projection (xs, ys, fs, 'Jdes', 40, 'scaling', 'asd');
  assert (isequal (P, Pd) && isequal (f, fd));
  for name = {'residual', 'residual_sd', 'H', 'coh', 'pcoh', 'sd', 'cond', 'Syy'}
    assert (isequal (info.(name{1}), infod.(name{1})), name{1});
  end
  [T, f] = kovrel_tfestimate (X, y, fs, 'mimo', 'Jdes', 40);
  assert (isequal (T, kovrel_tfestimate (xs, ys, fs, 'mimo', 'Jdes', 40)));
end

function check_bad_input (X, y, fs)
  expect_error (@() kovrel_tfestimate (X, y(1:end-1), fs, 'mimo'), 'kovrel:lpsd:data', ...
                'same number of samples');
  expect_error (@() kovrel_noise_projection (X, X(:, 2), fs), 'kovrel:lpsd:channels', ...
                'column 2 of X');
  expect_error (@() kovrel_mscohere (X, [], fs, 'mimo'), 'kovrel:lpsd:data', 'needs the outputs');
  expect_error (@() kovrel_noise_projection (X, [y y], fs), 'kovrel:lpsd:data', 'one channel');
  randn ('state', 9);
  expect_error (@() kovrel_noise_projection (randn (3000, 7), randn (3000, 1), fs, 'Kdes', 4), ...
                'kovrel:lpsd:averages', '7 inputs need more than 7');
  p = kovrel_lpsd_plan (rows (X), fs, 'Jdes', 5);
  R = kovrel_cpsd_core ([X, y], fs, p.m, p.L, p.window, ...
                        struct ('pairs', 'all', 'scaling', 'density', 'progress', false));
  expect_error (@() kovrel_mimo_core (R, struct ('inputs', [1 4], 'output', 4)), ...
                'kovrel:lpsd:channels', 'also among the inputs');
  expect_error (@() kovrel_mimo_core (R, struct ('inputs', [1 5], 'output', 4)), ...
                'kovrel:lpsd:channels', 'input channel 5 is not one');
  expect_error (@() kovrel_mimo_core (struct ('K', 1), struct ('inputs', 1, 'output', 2)), ...
                '', 'R.P must be');
  % Fully coherent inputs: a warning naming the frequencies, NaN where
  % nothing is determined, the multiple coherence of the one input.
  lastwarn ('');
  [P, f, info] = kovrel_noise_projection ([X(:, 1), -2 * X(:, 1)], y, fs, 'Jdes', 30);
  [msg, id] = lastwarn ();
  assert (strcmp (id, 'kovrel:lpsd:singular') && ~isempty (strfind (msg, ' Hz')), msg);
  assert (all (isnan (P(:))) && all (isinf (info.cond)) && all (bitand (info.flags, 2)));
  C1 = kovrel_mscohere (X(:, 1), y, fs, 'Jdes', 30);
  assert (max (abs (info.coh - C1)) < 1e-10);
end

function check_plots (X, Y, fs)
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    % The noise budget: the output, each input and the residual, each with
    % its band, on log axes.
    kovrel_noise_projection (X, Y(:, 1), fs, 'Jdes', 40, 'scaling', 'asd');
    ax = gca ();
    assert (strcmp (get (ax, 'xscale'), 'log') && strcmp (get (ax, 'yscale'), 'log'));
    assert (numel (findobj (ax, 'type', 'line')) == size (X, 2) + 2);
    assert (numel (findobj (ax, 'type', 'patch')) == size (X, 2) + 2);
    assert (~isempty (strfind (get (get (ax, 'ylabel'), 'string'), 'sqrt(Hz)')));
    [P, f, info] = kovrel_noise_projection (X, Y(:, 1), fs, 'Jdes', 40, 'scaling', 'asd');
    lines = findobj (ax, 'type', 'line');
    ys = get (lines, 'ydata');
    assert (any (cellfun (@(v) isequal (v(:), info.residual), ys)), 'the residual is drawn');
    % The 'mimo' forms draw a curve per input and output pair.
    clf;
    kovrel_tfestimate (X, Y, fs, 'mimo', 'Jdes', 40);
    kovrel_mscohere (X, Y, fs, 'mimo', 'Jdes', 40);
    assert (numel (findobj (gca (), 'type', 'line')) == size (Y, 2));
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
end

function expect_error (f, id, words)
  try
    f ();
  catch err
    assert (isempty (id) || strcmp (err.identifier, id), [err.identifier ': ' err.message]);
    assert (~isempty (strfind (err.message, words)), err.message);
    return;
  end
  error ('no error: %s', words);
end
