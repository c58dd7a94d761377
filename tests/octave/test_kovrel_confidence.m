function test_kovrel_confidence ()
% The confidence limits of the m-functions: the spectra's chi-squared
% interval against Octave's own gammaincinv, the coverage of the true
% density at few averages measured over generated records, the transfer
% function's circle against its closed form, the coherence's limits
% around the estimate, the option's refusals in the table's words, and
% the plots' bands.

  randn ('state', 77);
  fs = 50;
  x = randn (4000, 1);
  y = filter ([0.5 0.25], 1, x) + 0.3 * randn (4000, 1);

  % Table of cases: scaling, level.
  cases = {'density', 0.95; 'spectrum', 0.5; 'asd', 0.99};
  for k = 1:rows (cases)
    [P, f, info] = kovrel_lpsd (x, fs, 'Jdes', 40, 'Kdes', 6, 'scaling', cases{k, 1}, ...
                                'conf', cases{k, 2});
    nu = 2 * info.Keff;
    a = 1 - cases{k, 2};
    lo = nu ./ (2 * gammaincinv (1 - a / 2, nu / 2));
    hi = nu ./ (2 * gammaincinv (a / 2, nu / 2));
    if strcmp (cases{k, 1}, 'asd')
      lo = sqrt (lo);  hi = sqrt (hi);
    end
    assert (info.conf, cases{k, 2});
    assert (info.lo, P .* lo, -1e-9);
    assert (info.hi, P .* hi, -1e-9);
  end

  % Coverage: white noise of variance 1 reads 2 / fs; at K <= 8 each tail
  % of the 95 % interval holds 2.5 % of the records.
  truth = 2 / fs;
  low = 0;  high = 0;  count = 0;
  for r = 1:150
    [~, ~, info] = kovrel_lpsd (randn (2048, 1), fs, 'Jdes', 20, 'Kdes', 6, ...
                                'window', 'Hanning');
    few = info.K <= 8;
    low += sum (info.lo(few) > truth);
    high += sum (info.hi(few) < truth);
    count += sum (few);
  end
  bound = 4.5 * sqrt (count * 0.025 * 0.975) + 1;
  assert (abs (low - 0.025 * count) <= bound && abs (high - 0.025 * count) <= bound, ...
          sprintf ('coverage: %d low, %d high of %d', low, high, count));

  [T, f, info] = kovrel_tfestimate (x, y, fs, 'Jdes', 40, 'conf', 0.9);
  rho = sqrt (((0.1) .^ (-1 ./ (info.Keff - 1)) - 1) .* (1 - info.coh) ./ info.coh);
  assert (info.mag_hi, abs (T) .* (1 + rho), -1e-12);
  assert (info.mag_lo, abs (T) .* max (0, 1 - rho), -1e-12);
  assert (info.phase_hi - angle (T), asin (min (rho, 1)), 1e-12);
  assert (info.sd_rel, sqrt ((1 - info.coh) ./ (2 * info.coh .* (info.Keff - 2))), -1e-12);

  [C, f, info] = kovrel_mscohere (x, y, fs, 'Jdes', 40);
  assert (all (info.lo <= info.hi) && all (info.lo >= 0) && all (info.hi <= 1));
  assert (all (info.lo <= C + 1e-12));

  % Refusals in the table's words, under its identifier.
  for v = {0, 1, NaN, 'x', [0.5 0.6]}
    try
      kovrel_lpsd (x, fs, 'conf', v{1});
      error ('conf %s was taken', disp (v{1}));
    catch err
      assert (err.identifier, 'kovrel:lpsd:conf');
      assert (strncmp (err.message, 'kovrel_lpsd: ''conf'' must be', 27), err.message);
    end
  end

  % The plots: a confidence band and an sd band.
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    kovrel_mscohere (x, y, fs, 'Jdes', 40);
    assert (numel (findobj (gca (), 'type', 'patch')), 2);
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
end
