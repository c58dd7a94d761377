function test_kovrel_lpsd_plan ()
% The frequency plan of kovrel_lpsd against the closed form of the LPSD
% method, written out here element by element, for a table of records and
% settings; the branches of r'' on both sides of their boundaries; the
% default range; and the plan kovrel_lpsd really runs.

  check_table ();
  check_branch_boundaries ();
  check_default_range ();
  check_plan_used_by_lpsd ();
  printf ('test_kovrel_lpsd_plan: all checks passed\n');
end

% One frequency at a time, straight from the equations.
function o = oracle (N, fs, J, Kdes, Kmin, fmin, fmax)
  g = log (fmax) - log (fmin);
  ravg = fs * Kdes / N;
  rmin = fs * Kmin / N;
  o.f = zeros (J, 1);
  o.rdes = o.f; o.rpp = o.f; o.branch = o.f;
  for j = 0:J-1
    fj = fmin * exp (j * g / (J - 1));
    rd = fj * (exp (g / (J - 1)) - 1);
    if rd >= ravg
      rr = rd; b = 1;
    elseif sqrt (ravg * rd) > rmin
      rr = sqrt (ravg * rd); b = 2;
    else
      rr = rmin; b = 3;
    end
    o.f(j+1) = fj; o.rdes(j+1) = rd; o.rpp(j+1) = rr; o.branch(j+1) = b;
  end
  o.L = fs ./ o.rpp;
  o.m = o.f ./ o.rpp;
  o.n = floor (o.L + 0.5);
  o.r = fs ./ o.n;
  o.navg = floor (N ./ o.n);
end

function check_close (got, want, tol, what)
  err = max (abs (got(:) - want(:)) ./ max (abs (want(:)), realmin));
  if ~(err <= tol)
    error ('%s: relative error %g exceeds %g', what, err, tol);
  end
end

function check_plan (p, o, label)
  check_close (p.f, o.f, 1e-13, [label ' f']);
  check_close (p.rdes, o.rdes, 1e-9, [label ' rdes']);
  check_close (p.rpp, o.rpp, 1e-9, [label ' rpp']);
  check_close (p.L, o.L, 1e-9, [label ' L']);
  check_close (p.m, o.m, 1e-9, [label ' m']);
  % Whole numbers: equal unless L sits within rounding of a half.
  near_half = abs (o.L - floor (o.L) - 0.5) < 1e-6 * o.L;
  assert (isequal (p.n(~near_half), o.n(~near_half)), [label ': n']);
  assert (isequal (p.navg(~near_half), o.navg(~near_half)), [label ': navg']);
  check_close (p.r(~near_half), o.r(~near_half), 1e-15, [label ' r']);
  assert (p.f(1) == p.fmin, [label ': f(1) is fmin']);
  check_close (p.f(end), p.fmax, 1e-13, [label ' f(end)']);
  assert (all (size (p.f) == [p.Jdes, 1]), [label ': column of Jdes']);
end

function check_table ()
  % Several rows reach below one bin on purpose (the branch of r_min).
  warning ('off', 'kovrel:lpsd:fmin', 'local');
  % N, fs, Jdes, Kdes, Kmin, fmin, fmax, expected count per branch (r', geo, rmin)
  %   or [] when the mixture is not the point of the row.
  cases = {
    1e6,   1,      1000, 100, 2,  2e-6,  0.45,  [];         % all three branches
    2^20,  16384,  500,  100, 2,  1,     8000,  [];
    1e6,   10,     1000, 1,   1,  0.1,   4,     [1000 0 0];  % r' everywhere
    1e4,   1,      100,  100, 50, 0.01,  0.02,  [0 0 100];   % r_min everywhere
    1e6,   1,      200,  100, 2,  1e-4,  1e-3,  [0 200 0];   % geometric mean everywhere
    3e5,   2500/3, 777,  30,  3,  0.2,   400,   [];          % non-integer fs
    1e5,   0.5,    300,  100, 2,  1e-4,  0.24,  [];          % fs below one
    5e5,   1e4,    2,    100, 2,  1000,  2000,  [2 0 0];     % the least Jdes
    1e7,   1,      3000, 250, 7,  3e-6,  0.49,  [];
  };
  for c = 1:rows (cases)
    [N, fs, J, Kd, Km, f0, f1, counts] = cases{c, :};
    label = sprintf ('case %d (N=%g fs=%g Jdes=%d)', c, N, fs, J);
    p = kovrel_lpsd_plan (N, fs, 'Jdes', J, 'Kdes', Kd, 'Kmin', Km, ...
                          'fmin', f0, 'fmax', f1);
    o = oracle (N, fs, J, Kd, Km, f0, f1);
    check_plan (p, o, label);
    check_close (p.ravg, fs * Kd / N, 1e-15, [label ' ravg']);
    check_close (p.rmin, fs * Km / N, 1e-15, [label ' rmin']);
    if ~isempty (counts)
      got = [sum(o.branch == 1), sum(o.branch == 2), sum(o.branch == 3)];
      assert (isequal (got, counts), ...
              sprintf ('%s: branch counts %s, want %s', label, mat2str (got), ...
                       mat2str (counts)));
    elseif c == 1
      assert (all (histc (o.branch, 1:3) > 0), [label ': all branches']);
    end
    % r'' is continuous and never falls, and neither does f / r'' (the bin).
    assert (all (diff (p.rpp) >= 0), [label ': r'''' non-decreasing']);
    assert (all (diff (p.m) >= -1e-9 * p.m(2:end)), [label ': m non-decreasing']);
    assert (all (p.rpp >= p.rmin * (1 - 1e-15)), [label ': r'''' >= r_min']);
  end
end

% Put r_avg and r_min just above and just below a chosen frequency's
% r' and geometric mean, and see that frequency switch formula.
function check_branch_boundaries ()
  warning ('off', 'kovrel:lpsd:fmin', 'local');
  N = 2^20; fs = 1; J = 400; f0 = 1e-5; f1 = 0.4; k = 200;
  base = kovrel_lpsd_plan (N, fs, 'Jdes', J, 'Kdes', 1, 'Kmin', 1, ...
                           'fmin', f0, 'fmax', f1);
  rk = base.rdes(k);
  for delta = [-1e-6, 1e-6]
    % r_avg = r'_k (1 + delta): below the boundary r'_k is kept, above it
    % the frequency takes the geometric mean (r_min kept well under it).
    Kdes = rk * (1 + delta) * N / fs;
    p = kovrel_lpsd_plan (N, fs, 'Jdes', J, 'Kdes', Kdes, 'Kmin', 1, ...
                          'fmin', f0, 'fmax', f1);
    geo = sqrt (p.ravg * p.rdes(k));
    if delta < 0
      check_close (p.rpp(k), p.rdes(k), 1e-15, 'r'' kept at r'' >= r_avg');
      assert (abs (p.rpp(k) / geo - 1) > 1e-7, 'r'' branch distinct');
      check_close (p.rpp(k+1), p.rdes(k+1), 1e-15, 'r'' kept above');
      assert (abs (p.rpp(k-1) - p.rdes(k-1)) > 1e-9 * p.rdes(k-1), 'geo below');
    else
      check_close (p.rpp(k), geo, 1e-15, 'geometric mean at r'' < r_avg');
      assert (abs (p.rpp(k) / p.rdes(k) - 1) > 1e-7, 'geo branch distinct');
    end
    check_plan (p, oracle (N, fs, J, Kdes, 1, f0, f1), 'r_avg boundary');
  end

  % r_min = geometric mean of frequency k times (1 + delta).
  Kdes = 50 * rk * N / fs;              % every r' below r_avg
  for delta = [-1e-6, 1e-6]
    ravg = fs * Kdes / N;
    Kmin = sqrt (ravg * rk) * (1 + delta) * N / fs;
    p = kovrel_lpsd_plan (N, fs, 'Jdes', J, 'Kdes', Kdes, 'Kmin', Kmin, ...
                          'fmin', f0, 'fmax', f1);
    geo = sqrt (p.ravg * p.rdes(k));
    if delta < 0
      check_close (p.rpp(k), geo, 1e-15, 'geometric mean above r_min');
      assert (p.rpp(k-1) == p.rmin, 'r_min just below');
    else
      assert (p.rpp(k) == p.rmin, 'r_min where the mean does not exceed it');
      check_close (p.rpp(k+1), sqrt (p.ravg * p.rdes(k+1)), 1e-15, 'mean just above');
    end
    check_plan (p, oracle (N, fs, J, Kdes, Kmin, f0, f1), 'r_min boundary');
  end
end

% The default ends keep DC and the mirror image at fs - fmax out of the
% main lobe of the lowest and the highest frequency.
function check_default_range ()
  rows_ = {1e6, 1, {}; 2^18, 1000, {}; 1e5, 2.5, {'window', 'Hanning'}; ...
           1e6, 48000, {'window', 'Kaiser', 'psll', 200}; ...
           3e4, 1, {'Kdes', 20, 'Kmin', 4, 'Jdes', 300}};
  for c = 1:rows (rows_)
    [N, fs, extra] = rows_{c, :};
    p = kovrel_lpsd_plan (N, fs, extra{:});
    B = p.mainlobe;
    label = sprintf ('default range %d', c);
    assert (p.m(1) >= B * (1 - 1e-9), sprintf ('%s: m(1) = %g < B = %g', label, p.m(1), B));
    assert (p.m(1) <= B * (1 + 1e-9), sprintf ('%s: fmin higher than needed', label));
    gap = (fs - 2 * p.fmax) / p.rpp(end);
    assert (abs (gap - B) <= 1e-9 * B, sprintf ('%s: image %g bins away, B = %g', label, gap, B));
    assert (p.fmax < fs / 2, [label ': fmax below fs/2']);
    check_plan (p, oracle (N, fs, p.Jdes, p.Kdes, p.Kmin, p.fmin, p.fmax), label);
  end
  p = kovrel_lpsd_plan (1e6, 1);
  assert (strcmp (p.window.name, 'HFT116D'), 'default window');
  assert (abs (p.mainlobe - 6) < 1 / 32 + eps, 'HFT116D first null at 6 bins');
  r = kovrel_lpsd_plan (1e6, 1, 'window', 'Rectangular');
  assert (abs (r.mainlobe - 1) < 1 / 32 + eps, 'rectangular first null at 1 bin');
  % Only one end given: the other is still the default one.
  q = kovrel_lpsd_plan (1e6, 1, 'fmin', 1e-3);
  assert (q.fmin == 1e-3 && abs ((1 - 2 * q.fmax) / q.rpp(end) - 6) < 1e-6, 'fmin given');
  q = kovrel_lpsd_plan (1e6, 1, 'fmax', 0.1);
  assert (q.fmax == 0.1 && abs (q.m(1) - 6) < 1e-6, 'fmax given');
  % A log step coarser than the main lobe: the default range narrows until
  % the lowest frequency is again B of its own bins above 0 Hz, and says so.
  lastwarn ('');
  q = [];
  evalc ('q = kovrel_lpsd_plan (1e6, 1, ''Jdes'', 10);');
  [~, id] = lastwarn ();
  assert (strcmp (id, 'kovrel:lpsd:range'), 'coarse plan warns of the narrowed range');
  assert (abs (q.m(1) / q.mainlobe - 1) < 1e-9, 'coarse plan: m(1) = B');
  assert (abs ((1 - 2 * q.fmax) / q.rpp(end) / q.mainlobe - 1) < 1e-9, 'coarse plan: image B bins away');
end

function check_plan_used_by_lpsd ()
  randn ('state', 3);
  x = randn (20000, 1);
  for fs = [1, 2.5, 1000]
    [Pxx, f, info] = kovrel_lpsd (x, fs, 'Jdes', 50);
    p = kovrel_lpsd_plan (numel (x), fs, 'Jdes', 50);
    assert (isequal (f, p.f) && isequal (info.L, p.n) && isequal (info.navg, p.navg) ...
            && isequal (info.r, p.r) && isequal (info.m, p.m), 'lpsd runs its plan');
    assert (isequal (size (Pxx), [50 1]), 'one value per frequency');
  end
end
