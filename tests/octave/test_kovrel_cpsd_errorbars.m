function test_kovrel_cpsd_errorbars ()
% The stated standard deviations against the spread measured over a
% thousand noise realisations, per frequency, within 10 %: spectra with
% mean and median averaging, with and without overlap (flat-top at its
% recommended overlap, where segments hardly correlate; Hanning at 75 %,
% where they do and Keff falls well below K); the coherence, the magnitude
% and the phase of the transfer function at a coherence of 0.5.
%
% The realisations run as the channels of one module call over the plan
% kovrel_lpsd uses; the one-call functions report the module's figures,
% which is checked first.

  warning ('off', 'backtrace');
  N = 8192;
  M = 1000;
  % The default fmin keeps every bin clear of the main lobe around DC, and
  % fmax keeps the segments at 50 samples or more: the powers are then
  % chi-squared with two degrees of freedom, which the stated figures assume.
  plan_opts = {'Jdes', 40, 'Kdes', 80, 'Kmin', 30, 'fmax', 0.2};
  check_info_reports_module (N, plan_opts);
  check_spectra (N, M, plan_opts);
  check_coherence_and_transfer (N, M, plan_opts);
  check_cross_spectrum (N, M, plan_opts);
  printf ('test_kovrel_cpsd_errorbars: all checks passed\n');
end

function R = core_on_plan (X, plan, olap, average, pairs)
  o = struct ('olap', olap, 'average', average, 'pairs', pairs);
  R = kovrel_cpsd_core (X, 1, plan.m, plan.L, plan.window, o);
end

function check_info_reports_module (N, plan_opts)
  randn ('state', 30);
  x = randn (N, 1);
  y = x + randn (N, 1);
  opts = [plan_opts, {'olap', 'rov', 'average', 'median'}];
  [P, ~, info] = kovrel_lpsd (x, 1, opts{:});
  plan = kovrel_lpsd_plan (N, 1, opts{:});
  R = core_on_plan (x, plan, info.olap, 'median', 'auto');
  assert (isequal (info.sd_rel, R.sd) && isequal (info.Keff, R.Keff) ...
          && isequal (info.sd, P .* R.sd), 'kovrel_lpsd reports the module''s sd');
  Pa = kovrel_lpsd (x, 1, opts{:}, 'scaling', 'asd');
  [~, ~, ia] = kovrel_lpsd (x, 1, opts{:}, 'scaling', 'asd');
  assert (isequal (Pa, sqrt (P)) && isequal (ia.sd, Pa .* R.sd / 2), '''asd'' and its sd');
  [~, ~, ti] = kovrel_tfestimate (x, y, 1, opts{:});
  R2 = core_on_plan ([x y], plan, info.olap, 'median', 'all');
  assert (isequal (ti.sd_rel, R2.H_sd(:, 1, 2)), 'kovrel_tfestimate reports the module''s sd');
  [~, ~, ci] = kovrel_mscohere (x, y, 1, opts{:});
  assert (isequal (ci.sd, R2.coh_sd(:, 1, 2)), 'kovrel_mscohere reports the module''s sd');
end

function check_ratio (measured, stated, what)
  ratio = measured(:) ./ stated(:);
  printf ('    %-34s measured / stated sd: %.3f .. %.3f\n', what, min (ratio), max (ratio));
  assert (all (abs (ratio - 1) < 0.10), sprintf ('%s: spread %.3f .. %.3f of the stated sd', ...
                                                  what, min (ratio), max (ratio)));
end

function check_spectra (N, M, plan_opts)
  randn ('state', 31);
  X = randn (N, M);
  % window, overlap, averaging
  cases = {
    'HFT116D', 0,     'mean'
    'HFT116D', 'rov', 'mean'
    'HFT116D', 0,     'median'
    'HFT116D', 'rov', 'median'
    'Hanning', 0.75,  'mean'
    'Hanning', 0.75,  'median'
  };
  for c = 1:rows (cases)
    [wname, olap, average] = cases{c, :};
    plan = kovrel_lpsd_plan (N, 1, plan_opts{:}, 'window', wname, 'olap', olap);
    R = core_on_plan (X, plan, plan.olap, average, 'auto');
    printf ('  %s, overlap %.3f, %s: K %d..%d, Keff %.1f..%.1f\n', wname, plan.olap, ...
            average, min (R.K), max (R.K), min (R.Keff), max (R.Keff));
    P = R.Pxx;
    % Unit white noise at fs = 1: a one-sided density of 2.
    bias = mean (P, 2) / 2 - 1;
    printf ('    bias %.4f .. %.4f (scatter of the mean %.4f)\n', min (bias), max (bias), ...
            max (R.sd) / sqrt (M));
    if strcmp (average, 'mean') || plan.olap == 0
      assert (all (abs (bias) < 4 * R.sd / sqrt (M)), sprintf ('case %d: biased by %g', c, max (abs (bias))));
    else
      % The median's bias correction b(K) holds for independent segments;
      % where they overlap heavily (Keff half of K) a little bias remains.
      assert (all (abs (bias) < 0.05), sprintf ('case %d: biased by %g', c, max (abs (bias))));
    end
    check_ratio (std (P, 0, 2) ./ mean (P, 2), R.sd, 'spectrum');
  end
end

function check_coherence_and_transfer (N, M, plan_opts)
  % y = x + n, n as strong as x: coherence 0.5, H = 1.  The formulas are
  % first-order (large Keff) results: at 30 averages the phase spreads some
  % 10 % wider than stated; from about 60 they hold to a few per cent.
  plan_opts = [plan_opts, {'Kmin', 60, 'Kdes', 120}];
  g2 = 0.5;
  batch = 50;
  for olap = {0, 0.75}
    plan = kovrel_lpsd_plan (N, 1, plan_opts{:}, 'window', 'Hanning', 'olap', olap{1});
    nf = numel (plan.f);
    C = zeros (nf, M); H = C; Csd = C; Hsd = C;
    randn ('state', 32);
    for first = 1:batch:M
      x = randn (N, batch);
      y = x + randn (N, batch);
      R = core_on_plan ([x y], plan, plan.olap, 'mean', 'all');
      for k = 1:batch
        C(:, first + k - 1) = R.coh(:, k, batch + k);
        H(:, first + k - 1) = R.H(:, k, batch + k);
        Csd(:, first + k - 1) = R.coh_sd(:, k, batch + k);
        Hsd(:, first + k - 1) = R.H_sd(:, k, batch + k);
      end
    end
    printf ('  Hanning, overlap %.2f: K %d..%d, Keff %.1f..%.1f, coherence %.3f..%.3f\n', ...
            plan.olap, min (R.K), max (R.K), min (R.Keff), max (R.Keff), ...
            min (mean (C, 2)), max (mean (C, 2)));
    % The formulas hold for the true coherence; the estimates scatter
    % around it by about 1/Keff, so the stated sd is taken at the median.
    check_ratio (std (C, 0, 2), median (Csd, 2), 'coherence');
    check_ratio (std (abs (H), 0, 2), median (Hsd, 2), '|H| (relative, H = 1)');
    check_ratio (std (angle (H), 0, 2), median (Hsd, 2), 'phase of H [rad]');
    assert (all (abs (mean (C, 2) - g2) < 2 ./ R.Keff + 0.01), 'coherence near 0.5');
  end
end

% |Pxy| through kovrel_cpsd itself, its info.sd, at coherences 0.5 and 0.08:
% batches of records as the columns of X and Y, the pairs (k, k) taken.
function check_cross_spectrum (N, M, plan_opts)
  opts = [plan_opts, {'Kmin', 60, 'Kdes', 120, 'window', 'Hanning', 'olap', 0.5}];
  batch = 50;
  for g = [1 0.3]
    randn ('state', 33);
    P = []; S = [];
    for first = 1:batch:M
      x = randn (N, batch);
      y = g * x + randn (N, batch);
      [Pxy, ~, info] = kovrel_cpsd (x, y, 1, opts{:});
      for k = 1:batch
        P(:, end + 1) = Pxy(:, k, k);
        S(:, end + 1) = info.sd(:, k, k);
      end
    end
    printf ('  cross spectrum at coherence %.2f, overlap %.2f:\n', g^2 / (g^2 + 1), info.olap);
    check_ratio (std (abs (P), 0, 2), median (S, 2), '|Pxy|');
  end
end
