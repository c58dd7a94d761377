function test_kovrel_cpsd_options ()
% The calls of kovrel_cpsd, kovrel_mscohere, kovrel_tfestimate and the new
% options of kovrel_lpsd: every refusal with its message and the function's
% name; names in any case; kovrel_lpsd at its defaults bit for bit what it
% computed over kovrel_lpsd_core before; the data forms; the NaN warning;
% quiet and verbose runs; the plots of calls without outputs; the examples
% of the help texts.

  warning ('off', 'backtrace');
  check_refusals ();
  check_defaults_unchanged ();
  check_forms ();
  check_nonfinite_and_output ();
  check_plots_and_examples ();
  printf ('test_kovrel_cpsd_options: all checks passed\n');
end

function check_refusals ()
  randn ('state', 50);
  x = randn (4096, 1);
  y = randn (4096, 1);
  bad = {
    @kovrel_cpsd,       {x, y},                          'kovrel_cpsd: usage'
    @kovrel_mscohere,   {x},                             'kovrel_mscohere: usage'
    @kovrel_tfestimate, {},                              'kovrel_tfestimate: usage'
    @kovrel_cpsd,       {x + 1i, y, 1},                  'kovrel_cpsd: the data x must be real numbers'
    @kovrel_mscohere,   {x, 'abc', 1},                   'kovrel_mscohere: the data y must be real numbers'
    @kovrel_tfestimate, {{1}, y, 1},                     'kovrel_tfestimate: the data x must be real numbers'
    @kovrel_cpsd,       {x, true(4096, 1), 1},          'kovrel_cpsd: the data y must be real numbers'
    @kovrel_cpsd,       {[], y, 1},                      'kovrel_cpsd: the data x must be a vector or a matrix'
    @kovrel_cpsd,       {ones(8, 8, 2), [], 1},         'kovrel_cpsd: the data x must be a vector or a matrix'
    @kovrel_tfestimate, {x, y(1:4000), 1},               'kovrel_tfestimate: x and y must hold the same number of samples (4096 and 4000)'
    @kovrel_cpsd,       {x, y, 0},                       'kovrel_cpsd: the sampling rate fs must be a positive'
    @kovrel_cpsd,       {x, y, 1, 'olap', 1},            'kovrel_cpsd: ''olap'' must be a fraction from 0 up to (not including) 1, or ''rov'''
    @kovrel_lpsd,       {x, 1, 'olap', -0.1},            'kovrel_lpsd: ''olap'' must be a fraction'
    @kovrel_lpsd,       {x, 1, 'olap', NaN},             'kovrel_lpsd: ''olap'' must be a fraction'
    @kovrel_lpsd,       {x, 1, 'olap', [0.1 0.2]},       'kovrel_lpsd: ''olap'' must be a fraction'
    @kovrel_mscohere,   {x, y, 1, 'olap', 'half'},       'kovrel_mscohere: ''olap'' must be a fraction'
    @kovrel_lpsd,       {x, 1, 'order', 3},              'kovrel_lpsd: ''order'' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola)'
    @kovrel_lpsd,       {x, 1, 'order', 0.5},            'kovrel_lpsd: ''order'' must be -1'
    @kovrel_tfestimate, {x, y, 1, 'order', 'line'},      'kovrel_tfestimate: ''order'' must be -1'
    @kovrel_lpsd,       {x, 1, 'average', 'mode'},       'kovrel_lpsd: ''average'' must be ''mean'' or ''median'''
    @kovrel_cpsd,       {x, y, 1, 'average', 2},         'kovrel_cpsd: ''average'' must be ''mean'' or ''median'''
    @kovrel_lpsd,       {x, 1, 'scaling', 'power'},      'kovrel_lpsd: ''scaling'' must be ''density'' or ''spectrum'' (power), or ''asd'''
    @kovrel_cpsd,       {x, y, 1, 'scaling', 'asd'},     'kovrel_cpsd: ''scaling'' ''asd'' applies to auto spectra'
    @kovrel_mscohere,   {x, y, 1, 'Jdess', 3},           'kovrel_mscohere: unknown option ''Jdess'''
    @kovrel_tfestimate, {x, y, 1, 'Jdes'},               'kovrel_tfestimate: options come in name-value pairs'
    @kovrel_tfestimate, {x, y, 1, 'window', 'Hann'},     'kovrel_tfestimate: unknown window ''Hann'''
    @kovrel_cpsd,       {x, y, 1, 'fmin', 0.3, 'fmax', 0.2}, 'kovrel_cpsd: fmin (0.3) must be below fmax (0.2)'
    @kovrel_mscohere,   {x, y, 1, 'fmax', 0.6},          'kovrel_mscohere: fmax (0.6) lies above the Nyquist frequency'
  };
  for c = 1:rows (bad)
    [fn, args, want] = bad{c, :};
    msg = '';
    try
      P = fn (args{:});
    catch err
      msg = err.message;
    end
    if ~strncmp (msg, want, numel (want))
      error ('bad case %d: got "%s", want "%s..."', c, msg, want);
    end
  end
  % Names and words in any case.
  [~, ~, info] = kovrel_cpsd (x, y, 1, 'OLAP', 'ROV', 'Average', 'MEDIAN', 'ORDER', 1, 'jdes', 20);
  assert (strcmp (info.average, 'median') && info.order == 1 && info.olap == info.window.rov / 100, ...
          'options in any case');
end

% Without overlap, detrending or median, kovrel_lpsd gives what it gave over
% kovrel_lpsd_core: the same plan, the module at fs = 1, the same scaling.
function check_defaults_unchanged ()
  randn ('state', 51);
  x = randn (30000, 1) + 0.3;
  cases = {
    1000,     {}
    2500 / 3, {'window', 'Kaiser', 'psll', 140.7, 'Jdes', 300}
    7,        {'window', 'Hanning', 'Kdes', 30, 'Jdes', 77}
  };
  for c = 1:rows (cases)
    [fs, opts] = cases{c, :};
    [Pxx, f, info] = kovrel_lpsd (x, fs, opts{:});
    P = kovrel_lpsd (x, fs, opts{:}, 'scaling', 'spectrum');
    plan = kovrel_lpsd_plan (numel (x), fs, opts{:});
    Pc = []; Pxx1 = []; enbw1 = [];
    evalc ('[Pc, Pxx1, enbw1] = kovrel_lpsd_core (x, 1, plan.f / fs, plan.rpp / fs, plan.m, plan.L, plan.window);');
    assert (isequal (Pxx, Pxx1 / fs) && isequal (P, Pc) && isequal (info.P, Pc) ...
            && isequal (info.enbw, enbw1 * fs), sprintf ('case %d: bit for bit as before', c));
    assert (isequal (f, plan.f) && isequal (info.navg, floor (numel (x) ./ plan.n)) ...
            && isequal (info.Keff, info.K) && isequal (info.sd_rel, 1 ./ sqrt (info.K)), ...
            sprintf ('case %d: plan, averages and sd', c));
    assert (info.olap == 0 && info.order == -1 && strcmp (info.average, 'mean'), 'defaults');
  end
end

function check_forms ()
  fs = 20;
  N = 12000;
  randn ('state', 52);
  X = randn (N, 3);
  X(:, 2) = X(:, 2) + filter (1, [1 -0.7], X(:, 1));
  opts = {'Jdes', 60, 'olap', 0.5, 'order', 0};
  [P, f, info] = kovrel_lpsd (X(:, 1), fs, opts{:});
  [Pxx, f2, xinfo] = kovrel_cpsd (X(:, 1), X(:, 1), fs, opts{:});
  assert (isequal (f, f2) && max (abs (Pxx - P) ./ P) < 1e-12, 'cpsd (x, x) is lpsd (x)');
  assert (isequal (xinfo.K, info.K) && isequal (xinfo.Keff, info.Keff), 'the same plan');
  assert (max (abs (kovrel_mscohere (X(:, 1), X(:, 1), fs, opts{:}) - 1)) < 1e-12, 'coherence with itself');
  assert (max (abs (kovrel_tfestimate (X(:, 1), X(:, 1), fs, opts{:}) - 1)) < 1e-12, 'transfer to itself');
  % Rows, other classes and a scaled copy.
  Pr = kovrel_cpsd (X(:, 1)', single (X(:, 2)), fs, opts{:});
  Pc = kovrel_cpsd (X(:, 1), double (single (X(:, 2))), fs, opts{:});
  assert (isequal (Pr, Pc), 'row and single data');
  assert (isequal (kovrel_cpsd (sparse (X(:, 1)), X(:, 2), fs, opts{:}), ...
                   kovrel_cpsd (X(:, 1), X(:, 2), fs, opts{:})), 'sparse data');
  assert (isequal (kovrel_lpsd (sparse (X(:, 1)), fs, opts{:}), P), 'sparse data, one record');
  Ps = kovrel_cpsd (X(:, 1), X(:, 2), fs, opts{:}, 'scaling', 'spectrum');
  [Pd, ~, dinfo] = kovrel_cpsd (X(:, 1), X(:, 2), fs, opts{:});
  assert (max (abs (Ps - Pd .* dinfo.enbw) ./ abs (Ps)) < 1e-12 && isequal (dinfo.P, Ps), 'spectrum scaling');
  % Layouts: nf x C x C for one matrix, nf x Cx x Cy for two, one pass.
  [T, ~, tinfo] = kovrel_tfestimate (X, [], fs, opts{:});
  assert (isequal (size (T), [60 3 3]) && isequal (size (tinfo.sd_rel), [60 3 3]), 'layout of one matrix');
  T12 = kovrel_tfestimate (X(:, 1), X(:, 2), fs, opts{:});
  assert (max (abs (T(:, 1, 2) - T12) ./ abs (T12)) < 1e-12, 'T(:, a, b) from a to b');
  T2 = kovrel_tfestimate (X(:, 1:2), X(:, 2:3), fs, opts{:});
  assert (isequal (size (T2), [60 2 2]) && max (abs (T2(:, 1, 1) - T12) ./ abs (T12)) < 1e-12, ...
          'layout of two matrices');
  C = kovrel_mscohere (X, [], fs, opts{:});
  assert (max (max (abs (C(:, [1 5 9]) - 1))) < 1e-12 && isequal (C(:, 1, 2), C(:, 2, 1)), ...
          'coherence matrix: 1 on the diagonal, symmetric');
  Pm = kovrel_cpsd (X, [], fs, opts{:});
  assert (max (abs (Pm(:, 2, 1) - conj (Pm(:, 1, 2)))) == 0, 'cross matrix Hermitian');
  fields = {'r', 'L', 'navg', 'K', 'hop', 'Keff', 'enbw', 'm', 'rpp', 'window', 'olap', ...
            'order', 'average', 'nonfinite', 'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin', 'N', ...
            'fs', 'scaling', 'P', 'Pxx', 'coh', 'sd', 'Sx', 'Sy'};
  assert (all (isfield (dinfo, fields)), 'info of kovrel_cpsd');
  assert (all (isfield (tinfo, {'sd_rel', 'sd_mag', 'sd_phase', 'coh'})), 'info of kovrel_tfestimate');
  assert (isequal (info.hop, max (1, round (0.5 * info.L))) ...
          && isequal (info.K, floor ((N - info.L) ./ info.hop) + 1), 'hop and K in info');
end

function check_nonfinite_and_output ()
  randn ('state', 53);
  x = randn (5000, 1);
  y = randn (5000, 1);
  x([10 2000 2001]) = [NaN Inf -Inf];
  lastwarn ('');
  out = evalc ('[P, f, info] = kovrel_cpsd (x, y, 1, ''Jdes'', 20);');
  [msg, id] = lastwarn ();
  assert (strcmp (id, 'kovrel:lpsd:nonfinite') ...
          && strncmp (msg, 'kovrel_cpsd: 3 of the 10000 data samples are NaN or Inf', 55), ...
          ['warning: ' msg]);
  assert (info.nonfinite == 3 && all (isnan (P)), 'NaN where the segments hold them');
  lastwarn ('');
  P = kovrel_lpsd (y, 1, 'Jdes', 20);
  assert (isempty (lastwarn ()) && all (isfinite (P)), 'no warning for finite data');

  % Quiet by default; verbose begins with the line it always had.
  for fn = {@kovrel_cpsd, @kovrel_mscohere, @kovrel_tfestimate}
    out = evalc ('P = fn{1} (y, y, 1, ''Jdes'', 50);');
    assert (isempty (out), ['quiet run printed: ' out]);
  end
  out = evalc ('P = kovrel_lpsd (y, 1, ''Jdes'', 50, ''olap'', ''rov'', ''verbose'', true);');
  assert (strncmp (out, '*** nx = 5000, nf = 50', 22), ['verbose run: ' out]);
end

function check_plots_and_examples ()
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off');
  unwind_protect
    randn ('state', 54);
    x = randn (20000, 1);
    y = filter ([0.2 0.1], [1 -0.8], x) + 0.1 * randn (20000, 1);
    fs = 1000;
    kovrel_lpsd (x, fs, 'Jdes', 50, 'scaling', 'asd', 'olap', 'rov');
    ax = gca ();
    % The confidence band and the band of one sd.
    assert (strcmp (get (ax, 'yscale'), 'log') && numel (findobj (ax, 'type', 'patch')) == 2, ...
            'lpsd: log axes, a confidence band and an sd band');
    assert (~isempty (strfind (get (get (ax, 'ylabel'), 'string'), 'sqrt(Hz)')), 'ASD label');

    clf;
    kovrel_cpsd (x, y, fs, 'Jdes', 50);
    ax = gca ();
    assert (strcmp (get (ax, 'xscale'), 'log') && strcmp (get (ax, 'yscale'), 'log'), 'cpsd: log-log');
    assert (numel (findobj (ax, 'type', 'line')) == 1 && numel (findobj (ax, 'type', 'patch')) == 1, ...
            'cpsd: one curve with its band');

    clf;
    kovrel_mscohere ([x y x + y], [], fs, 'Jdes', 50);
    ax = gca ();
    assert (strcmp (get (ax, 'xscale'), 'log') && strcmp (get (ax, 'yscale'), 'linear'), 'coherence axes');
    assert (numel (findobj (ax, 'type', 'line')) == 3, 'coherence: the three pairs of three channels');
    yl = get (ax, 'ylim');
    assert (yl(1) == 0 && yl(2) >= 1, 'coherence from 0 to 1');

    clf;
    kovrel_tfestimate (x, y, fs, 'Jdes', 50);
    axs = findobj (h, 'type', 'axes');
    assert (numel (axs) == 2, 'Bode plot: two axes');
    labels = cellfun (@(a) get (get (a, 'ylabel'), 'string'), num2cell (axs), 'UniformOutput', false);
    mag = axs(strcmp (labels, '|H|'));
    ph = axs(~cellfun (@isempty, strfind (labels, 'deg')));
    assert (numel (mag) == 1 && numel (ph) == 1, 'magnitude and phase axes');
    assert (strcmp (get (mag, 'yscale'), 'log') && strcmp (get (ph, 'yscale'), 'linear'), 'Bode axes');
    assert (numel (findobj (ph, 'type', 'patch')) == 2 && numel (findobj (mag, 'type', 'patch')) == 2, ...
            'Bode: confidence and sd bands');

    % The examples in the help texts run as written.
    for name = {'kovrel_cpsd', 'kovrel_mscohere', 'kovrel_tfestimate', 'kovrel_lpsd'}
      clf;
      txt = help (name{1});
      ex = regexp (txt, 'Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
      assert (~isempty (ex), [name{1} ': help has an example']);
      out = evalc (ex{1});
      printf ('  example of %s: %s', name{1}, out);
    end
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
end
