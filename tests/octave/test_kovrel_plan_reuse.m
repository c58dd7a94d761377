function test_kovrel_plan_reuse ()
% A plan made once and given to the estimates ('plan'): every output of
% kovrel_lpsd, kovrel_cpsd, kovrel_mscohere and kovrel_tfestimate equal,
% bit for bit, to what the same options give without it, for records in
% memory and on disk; a plan for other data, an option that would reshape
% it and a value that is no plan refused under kovrel:lpsd:plan in the
% engine's words (the ones Python and the command line print).

  check_same_results ();
  check_records_on_disk ();
  check_refusals ();
  check_edited_geometry ();
  printf ('test_kovrel_plan_reuse: all checks passed\n');
end

function check_same_results ()
  fs = 64;
  N = 12000;
  randn ('state', 3);
  x = randn (N, 1);
  y = filter ([0.5 0.3], [1 -0.4], x) + 0.3 * randn (N, 1);
  % Settings that shape the plan each their own way, and run options that
  % combine with a plan.
  cases = { {'Jdes', 40}, {}, ...
            {'window', 'kaiser', 'psll', 90.5, 'Jdes', 25, 'olap', 'ROV'}, ...
            {'window', 'Flattop', 'psll', 80, 'fmin', 0.2, 'fmax', 20, 'Jdes', 30}, ...
            {'window', 'Hanning', 'Kdes', 30, 'Kmin', 3, 'olap', 0.4, 'Jdes', 50} };
  run = { {}, {'order', 1, 'average', 'median'}, {'scaling', 'spectrum'} };
  for c = 1:numel (cases)
    plan = kovrel_lpsd_plan (N, fs, cases{c}{:});
    for r = 1:numel (run)
      with = [{'plan', plan}, run{r}];
      without = [cases{c}, run{r}];
      what = sprintf ('case %d, run options %d', c, r);
      [a, fa, ia] = kovrel_lpsd (x, fs, without{:});
      [b, fb, ib] = kovrel_lpsd (x, fs, with{:});
      same ({a, fa, ia}, {b, fb, ib}, ['kovrel_lpsd ' what]);
      if r == 3
        continue;   % no 'spectrum' for the coherence and the transfer function
      end
      fns = {@kovrel_cpsd, @kovrel_mscohere, @kovrel_tfestimate};
      for k = 1:numel (fns)
        [a, fa, ia] = fns{k} (x, y, fs, without{:});
        [b, fb, ib] = fns{k} (x, y, fs, with{:});
        same ({a, fa, ia}, {b, fb, ib}, [func2str(fns{k}) ' ' what]);
      end
      % The full matrix of the columns of one record.
      [a, fa] = kovrel_cpsd ([x, y], [], fs, without{:});
      [b, fb] = kovrel_cpsd ([x, y], [], fs, with{:});
      same ({a, fa}, {b, fb}, ['kovrel_cpsd matrix ' what]);
    end
  end
end

function check_records_on_disk ()
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() confirm_recursive_rmdir (false) || rmdir (dir, 's'));
  fs = 100;
  N = 9000;
  randn ('state', 5);
  X = randn (N, 2);
  name = fullfile (dir, 'two.bin');
  fid = fopen (name, 'w');
  fwrite (fid, X', 'float64', 0, 'ieee-le');
  fclose (fid);
  src = kovrel_file (name, 'Format', 'float64', 'Channels', 2);
  plan = kovrel_lpsd_plan (N, fs, 'Jdes', 35, 'olap', 'rov');
  [a, fa, ia] = kovrel_cpsd (src, [], fs, 'Jdes', 35, 'olap', 'rov');
  [b, fb, ib] = kovrel_cpsd (src, [], fs, 'plan', plan);
  same ({a, fa, ia}, {b, fb, ib}, 'kovrel_cpsd over a record on disk');
  % And the same plan over the record in memory.
  [c, fc] = kovrel_cpsd (X, [], fs, 'plan', plan);
  same ({a, fa}, {c, fc}, 'kovrel_cpsd, disk and memory');
  one = kovrel_file (name, 'Format', 'float64', 'Channels', 2, 'Select', 2);
  [a, fa] = kovrel_lpsd (one, fs, 'plan', plan);
  [b, fb] = kovrel_lpsd (X(:, 2), fs, 'Jdes', 35, 'olap', 'rov');
  same ({a, fa}, {b, fb}, 'kovrel_lpsd over a record on disk');
  clear cleanup;
end

function check_refusals ()
  plan = kovrel_lpsd_plan (1000, 10, 'Jdes', 20);
  x = randn (1000, 1);
  cases = {
    @() kovrel_lpsd (x(1:999), 10, 'plan', plan), ...
      'the plan is for N = 1000 samples at fs = 10, the data have N = 999 samples at fs = 10'
    @() kovrel_lpsd (x, 20, 'plan', plan), ...
      'the plan is for N = 1000 samples at fs = 10, the data have N = 1000 samples at fs = 20'
    @() kovrel_cpsd (x, x, 10 + 1e-14, 'plan', plan), ...
      'at fs = 10, the data have N = 1000 samples at fs = 10.000000000000011'
    @() kovrel_tfestimate (x, x, 10, 'plan', plan, 'jdes', 20), ...
      '''Jdes'' shapes the plan and cannot be given together with a plan'
    @() kovrel_mscohere (x, x, 10, 'Window', 'HFT116D', 'plan', plan), ...
      '''window'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'olap', 0), '''olap'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'fmin', []), '''fmin'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'psll', 100), '''psll'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'Kdes', 10), '''Kdes'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'kmin', 1), '''Kmin'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', plan, 'fmax', 2), '''fmax'' shapes the plan'
    @() kovrel_lpsd (x, 10, 'plan', 42), '''plan'' must be a plan of kovrel_lpsd_plan'
    @() kovrel_lpsd (x, 10, 'plan', rmfield (plan, 'm')), '''plan'' must be a plan'
    @() kovrel_lpsd (x, 10, 'plan', [plan, plan]), '''plan'' must be a plan'
    @() kovrel_lpsd (x, 10, 'plan', setfield (plan, 'N', 'many')), 'the plan''s N and fs must'
    @() kovrel_lpsd_plan (1000, 10, 'plan', plan), 'kovrel_lpsd_plan makes a plan'
  };
  for k = 1:rows (cases)
    try
      cases{k, 1} ();
      error ('test:plan', 'case %d was accepted: %s', k, cases{k, 2});
    catch err
      assert (strcmp (err.identifier, 'kovrel:lpsd:plan'), ...
              'case %d: identifier %s (%s)', k, err.identifier, err.message);
      assert (~isempty (strfind (err.message, cases{k, 2})), ...
              'case %d: message %s', k, err.message);
      assert (isempty (strfind (err.message, '###')), 'case %d: %s', k, err.message);
    end
  end
  % Options that act on the run combine with a plan.
  kovrel_lpsd (x, 10, 'plan', plan, 'order', 0, 'average', 'MEDIAN', 'scaling', 'asd', ...
               'verbose', false);
end

% Every output, and every field of the info structures, the same bits.
function same (a, b, what)
  for k = 1:numel (a)
    if isstruct (a{k})
      names = fieldnames (a{k});
      assert (isequal (names, fieldnames (b{k})), '%s: info fields differ', what);
      for n = 1:numel (names)
        same_value (a{k}.(names{n}), b{k}.(names{n}), sprintf ('%s: info.%s', what, names{n}));
      end
    else
      same_value (a{k}, b{k}, sprintf ('%s: output %d', what, k));
    end
  end
end

function same_value (u, v, what)
  if isstruct (u)
    same ({u}, {v}, what);
  elseif isnumeric (u) && ~isempty (u)
    assert (isequal (size (u), size (v)) && isequal (class (u), class (v)), '%s: shape', what);
    bu = typecast (real (u(:)), 'uint64');
    bv = typecast (real (v(:)), 'uint64');
    assert (isequal (bu, bv), '%s: bits differ', what);
    if iscomplex (u) || iscomplex (v)
      assert (isequal (typecast (imag (u(:)), 'uint64'), typecast (imag (v(:)), 'uint64')), ...
              '%s: imaginary bits differ', what);
    end
  else
    assert (isequal (u, v), '%s differs', what);
  end
end

% A plan whose n, hop or navg was changed by hand is refused by the
% estimator before any work, in memory and on disk; the modules' opts that
% carry the geometry refuse what no plan holds, naming the field.
function check_edited_geometry ()
  N = 3000;
  fs = 10;
  plan = kovrel_lpsd_plan (N, fs, 'Jdes', 20, 'olap', 0.5);
  randn ('state', 7);
  X = randn (N, 2);
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() confirm_recursive_rmdir (false) || rmdir (dir, 's'));
  name = fullfile (dir, 'two.bin');
  fid = fopen (name, 'w');
  fwrite (fid, X', 'float64', 0, 'ieee-le');
  fclose (fid);
  src = kovrel_file (name, 'Format', 'float64', 'Channels', 2);
  edits = { 'navg', 4, 1, 'count of L(4) does not follow from its L and the plan''s olap'
            'n', 1, -1, 'count of L(1) does not follow'
            'hop', 20, 1, 'count of L(20) does not follow'
            'navg', 8, 0.5, 'opts.navg(8) = ' };
  calls = { @(p) kovrel_lpsd (X(:, 1), fs, 'plan', p), ...
            @(p) kovrel_cpsd (X(:, 1), X(:, 2), fs, 'plan', p), ...
            @(p) kovrel_cpsd (src, [], fs, 'plan', p) };
  for e = 1:rows (edits)
    p = plan;
    p.(edits{e, 1})(edits{e, 2}) += edits{e, 3};
    for c = 1:numel (calls)
      try
        calls{c} (p);
        error ('test:plan', 'edit %d, call %d was run', e, c);
      catch err
        assert (~isempty (strfind (err.message, ['### the segment length, hop or ' ...
                                                 edits{e, 4}])) || ...
                ~isempty (strfind (err.message, ['### ' edits{e, 4}])), ...
                'edit %d, call %d: %s', e, c, err.message);
      end
    end
  end
  w = plan.window;
  g = {'n', plan.n, 'hop', plan.hop, 'navg', plan.navg};
  opts = { struct('n', plan.n), 'give all three or none'
           struct(g{1:4}), 'give all three or none'
           struct(g{1:2}, 'hop', plan.hop(1:3), g{5:6}), 'opts.hop must be a real double vector of one value per frequency (20)'
           struct(g{1:4}, 'navg', int64(plan.navg)), 'opts.navg must be a real double vector'
           struct(g{1:4}, 'navg', -plan.navg), 'opts.navg(1) = -'
           struct(g{1:4}, 'navg', plan.navg + Inf), 'opts.navg(1) = inf is not a whole number from 0 to 2^53'
           struct(g{1:2}, 'hop', [plan.hop(1:19); 2^53 + 2], g{5:6}), 'opts.hop(20) = 9.0072e+15 is not a whole number'
           struct(g{1:4}, 'navg', reshape([plan.navg; plan.navg], 20, 2)), 'opts.navg must be a real double vector' };
  for k = 1:rows (opts)
    for module = {@kovrel_cpsd_core, @kovrel_stream_core}
      try
        if isequal (module{1}, @kovrel_cpsd_core)
          module{1} (X, fs, plan.m, plan.L, w, opts{k, 1});
        else
          module{1} (src, fs, plan.m, plan.L, w, opts{k, 1});
        end
        error ('test:plan', 'opts %d was taken by %s', k, func2str (module{1}));
      catch err
        assert (~isempty (strfind (err.message, '### ')) && ...
                ~isempty (strfind (err.message, opts{k, 2})), ...
                'opts %d, %s: %s', k, func2str (module{1}), err.message);
      end
    end
  end
  % The plan's own geometry runs as the geometry derived from L does.
  a = kovrel_cpsd_core (X, fs, plan.m, plan.L, w, struct ('olap', 0.5, g{:}));
  b = kovrel_cpsd_core (X, fs, plan.m, plan.L, w, struct ('olap', 0.5));
  assert (isequal (a, b) && isequal (a.K, plan.navg) && isequal (a.hop, plan.hop));
  clear cleanup;
end
