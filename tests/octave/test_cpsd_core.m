function test_cpsd_core ()
% kovrel_cpsd_core from the prompt: bit for bit kovrel_lpsd_core at its own
% settings, the cross spectra against segments transformed by Octave's fft
% (with Octave's detrend), a known system's transfer function and
% coherence, the non-finite warning, and the argument errors.

  % One channel, no overlap, no detrend, mean: kovrel_lpsd_core bit for bit.
  randn ("state", 3); x = randn (20000, 1);
  L = [20000 5000.5 1000.3 700 99.7 10.5 1 20001];
  m = [1.5 10.25 100 333.3 20 2 0 4];
  f = m ./ L;
  wins = {{'Hanning', 100}, {'HFT248D', 100}, {'Kaiser', 180}, {'Flattop', 90}};
  for k = 1:numel (wins)
    evalc ('w = kovrel_specwin (wins{k}{1}, 64, wins{k}{2});');
    if ~any (strcmp (wins{k}{1}, {'Kaiser', 'Flattop'}))
      evalc ('w = kovrel_specwin (wins{k}{1}, 64);');
    end
    evalc ('[P, Pxx, enbw] = kovrel_lpsd_core (x, 250, f, [], m, L, w);');
    R = kovrel_cpsd_core (x, 250, m, L, w);
    assert (isequaln (R.P, P) && isequaln (R.Pxx, Pxx) && isequaln (R.enbw, enbw), ...
            [wins{k}{1} ': differs from kovrel_lpsd_core']);
    assert (isequal (R.K(1:end - 1), floor (20000 ./ R.n(1:end - 1))) && R.K(end) == 0);
  end

  % Every pair, overlap and detrending against Octave's fft on the same
  % segments and window samples: at an integer bin the single-bin transform
  % is one fft bin.
  rand ("state", 1);
  C = 3; N = 6000;
  X = randn (N, C) + [1:N]' * [0.001 -0.002 0.0005] + 5;
  X(:, 2) = X(:, 2) + 0.5 * X(:, 1);
  n = 512; bins = [3 40 100]; fs = 10;
  evalc ('w = kovrel_specwin (''Hanning'', n);');
  for order = [-1 0 1 2]
    for olap = [0 0.5 0.75]
      for average = {'mean', 'median'}
        opts = struct ('olap', olap, 'order', order, 'average', average{1}, 'pairs', 'all');
        R = kovrel_cpsd_core (X, fs, bins, n * ones (size (bins)), w, opts);
        D = max (1, round ((1 - olap) * n));
        K = floor ((N - n) / D) + 1;
        assert (all (R.K == K) && all (R.hop == D));
        F = zeros (K, numel (bins), C);
        for k = 1:K
          seg = X((k - 1) * D + (1:n), :);
          if order >= 0
            seg = detrend (seg, order);
          end
          Y = fft (seg .* w.win(:));
          F(k, :, :) = Y(bins + 1, :);
        end
        for a = 1:C
          for b = 1:C
            p = F(:, :, a) .* conj (F(:, :, b));
            if strcmp (average{1}, 'mean')
              S = mean (p, 1);
            else
              bias = 1 + sum (1 ./ (2 * (1:floor ((K - 1) / 2)) + 1) - 1 ./ (2 * (1:floor ((K - 1) / 2))));
              S = (median (real (p), 1) + 1i * median (imag (p), 1)) / bias;
            end
            want = 2 * S(:) / (fs * w.ws2);
            got = R.Pxx(:, a, b);
            scale = max (abs (R.Pxx(:, a, a)));
            assert (max (abs (got - want)) < 1e-10 * scale, ...
                    sprintf ('Pxx(%d,%d) order %d olap %g %s', a, b, order, olap, average{1}));
          end
        end
      end
    end
  end

  % A known system: y = filter (b, a, x) plus independent noise. |H| and the
  % phase within their error bars at 95 % of the frequencies or more, and a
  % noiseless memoryless relation has coherence 1.
  randn ("state", 7);
  N = 2^18; fs = 100;
  x = randn (N, 1);
  [bb, aa] = deal ([0.2 0.3 0.2], [1 -0.6 0.2]);
  y = filter (bb, aa, x) + 0.3 * randn (N, 1);
  nf = 200;
  fr = logspace (log10 (0.05), log10 (45), nf)';
  Lf = min (N / 20, max (64, 30 * fs ./ fr));
  mf = fr .* Lf / fs;
  evalc ('w = kovrel_specwin (''Hanning'', 64);');
  R = kovrel_cpsd_core ([x y], fs, mf, Lf, w, struct ('pairs', 'all', 'olap', 0.5, 'progress', false));
  Hw = freqz (bb, aa, fr, fs);
  H = R.H(:, 1, 2);
  % Errors in units of the stated sd: their spread near 1 (a sd off by a
  % factor sqrt(2) fails), and 95 % of them within 2.5 sd.
  zm = (abs (H) ./ abs (Hw) - 1) ./ R.H_sd(:, 1, 2);
  zp = angle (H ./ Hw) ./ R.H_sd(:, 1, 2);
  assert (abs (sqrt (mean (zm .^ 2)) - 1) < 0.2 && abs (sqrt (mean (zp .^ 2)) - 1) < 0.2, ...
          sprintf ('rms error of |H| %.3f, of the phase %.3f sd', sqrt (mean (zm .^ 2)), ...
                   sqrt (mean (zp .^ 2))));
  assert (mean (abs (zm) < 2.5) >= 0.95 && mean (abs (zp) < 2.5) >= 0.95, ...
          sprintf ('|H| within 2.5 sd at %.3f, phase at %.3f', mean (abs (zm) < 2.5), ...
                   mean (abs (zp) < 2.5)));
  snr = abs (Hw) .^ 2 ./ (0.3 ^ 2);
  cohok = abs (R.coh(:, 1, 2) - snr ./ (1 + snr)) < 2 * R.coh_sd(:, 1, 2) + 0.02;
  assert (mean (cohok) >= 0.95, sprintf ('coherence as the SNR predicts at %.3f', mean (cohok)));
  R = kovrel_cpsd_core ([x, -3 * x], fs, mf, Lf, w, struct ('pairs', 'all'));
  assert (max (abs (R.coh(:, 1, 2) - 1)) < 1e-12);
  assert (max (abs (R.H(:, 1, 2) + 3)) < 1e-12 && all (R.H_sd(:, 1, 2) < 1e-5));
  assert (isequal (R.H(:, 1, 1), ones (nf, 1)) && isequal (R.coh(:, 2, 2), ones (nf, 1)));

  % Non-finite samples: computed, counted, warned about with the count.
  x = randn (1000, 2); x(5, 1) = NaN; x(7, 2) = Inf; x(9, 2) = -Inf;
  lastwarn ('');
  warning ('off', 'kovrel:lpsd:nonfinite');
  R = kovrel_cpsd_core (x, 1, 10, 100, w);
  [msg, id] = lastwarn ();
  warning ('on', 'kovrel:lpsd:nonfinite');
  assert (strcmp (id, 'kovrel:lpsd:nonfinite') && ~isempty (strfind (msg, '3 of the 2000 samples')), msg);
  assert (R.nonfinite == 3 && all (isnan (R.P(:))));
  R = kovrel_cpsd_core (randn (1000, 1), 1, 10, 100, w);
  assert (R.nonfinite == 0);

  % A row vector is one channel; the auto layout is nf x C.
  R = kovrel_cpsd_core (randn (1, 1000), 1, [10 20], [100 100], w);
  assert (isequal (size (R.P), [2 1]) && isequal (size (R.sd), [2 1]));
  R = kovrel_cpsd_core (randn (1000, 4), 1, [10 20], [100 100], w);
  assert (isequal (size (R.P), [2 4]) && ~isfield (R, 'coh'));

  % [] for the options is the defaults.
  R = kovrel_cpsd_core (randn (1000, 2), 1, [10 20], [100 100], w, []);
  assert (isequal (size (R.P), [2 2]) && all (R.hop == 100));

  % With a scaling, the spectra as the m-functions publish them: the run at
  % a rate of 1, then the densities divided by fs and the bandwidths times
  % it (kovrel_lpsd's arithmetic, which kovrel_lpsd_core's differs from in
  % the last bit now and then), and the estimate's sd in that scaling.
  randn ("state", 11); X = randn (5000, 3); X(:, 2) = X(:, 2) + 0.7 * X(:, 1);
  mf = [3.5 10 40.25]; Lf = [1200.5 700 333];
  evalc ('w = kovrel_specwin (''HFT116D'', 64);');
  for fs = [1 1000 44100.7 0.37]
    for average = {'mean', 'median'}
      for sc = {'density', 'spectrum', 'asd'}
        o = struct ('olap', 0.5, 'average', average{1}, 'scaling', sc{1});
        base = kovrel_cpsd_core (X, 1, mf, Lf, w, rmfield (o, 'scaling'));
        R = kovrel_cpsd_core (X, fs, mf, Lf, w, o);
        Pd = base.Pxx / fs;
        asd = sqrt (Pd);
        switch sc{1}
          case 'density'
            sd = Pd .* base.sd;
          case 'spectrum'
            sd = base.P .* base.sd;
          otherwise
            sd = asd .* base.sd / 2;
        end
        assert (isequaln (R.Pxx, Pd) && isequaln (R.P, base.P) && ...
                isequaln (R.enbw, base.enbw * fs) && isequaln (R.ASD, asd) && ...
                isequaln (R.sd_est, sd) && isequaln (R.sd, base.sd), ...
                sprintf ('auto spectra, fs %g, %s, %s', fs, average{1}, sc{1}));
        if strcmp (sc{1}, 'asd')
          continue;
        end
        o.pairs = 'all';
        base = kovrel_cpsd_core (X, 1, mf, Lf, w, rmfield (o, 'scaling'));
        R = kovrel_cpsd_core (X, fs, mf, Lf, w, o);
        Q = base.Pxx / fs;
        if strcmp (sc{1}, 'spectrum')
          Q = base.P;
        end
        auto = zeros (numel (mf), 3);
        for a = 1:3
          auto(:, a) = real (Q(:, a, a));
        end
        sd = base.sd .* sqrt ((reshape (auto, [], 3, 1) .* reshape (auto, [], 1, 3) + abs (Q).^2) / 2);
        assert (isequaln (R.Pxx, base.Pxx / fs) && isequaln (R.sd_est, sd) && ...
                isequaln (R.H, base.H) && isequaln (R.coh_sd, base.coh_sd) && ...
                isequaln (R.H_sd_mag, abs (base.H) .* base.H_sd), ...
                sprintf ('every pair, fs %g, %s, %s', fs, average{1}, sc{1}));
      end
    end
  end
  % Without a scaling the results are kovrel_lpsd_core's, with no more fields.
  R = kovrel_cpsd_core (X, 250, mf, Lf, w);
  assert (~isfield (R, 'sd_est') && ~isfield (R, 'ASD'));

  % Errors: every bad argument gets its own message.
  d = randn (100, 2);
  bad = {
    {d},                                         'incorrect usage'
    {single(d), 1, 1, 10, w},                    'X must be a real, non-sparse double matrix'
    {complex(d), 1, 1, 10, w},                   'X must be a real, non-sparse double matrix'
    {ones(2, 2, 2), 1, 1, 10, w},                'X must be a real, non-sparse double matrix'
    {d, 0, 1, 10, w},                            'fs must be a positive finite scalar'
    {d, NaN, 1, 10, w},                          'fs must be a positive finite scalar'
    {d, [1 2], 1, 10, w},                        'fs must be a real numeric scalar'
    {d, 1, [1 2], 10, w},                        'm and L must have the same number'
    {d, 1, NaN, 10, w},                          'm(1) is not finite'
    {d, 1, 1, 0.2, w},                           'L(1) = 0.2 rounds to a segment length below 1'
    {d, 1, 1, Inf, w},                           'L(1) = inf is not a finite segment length'
    {d, 1, 1, 10, 5},                            'win must be a window structure'
    {d, 1, 1, 10, rmfield(w, 'win')},            'correct the input window structure.'
    {d, 1, 1, 10, setfield(w, 'psll', NaN)},     'psll) must be finite and within the signed 32-bit range'
    {d, 1, 1, 10, w, 5},                         'opts must be a 1 x 1 structure'
    {d, 1, 1, 10, w, struct('olap', 1)},         '''olap'' must be a fraction from 0 up to (not including) 1, or ''rov'' (got 1)'
    {d, 1, 1, 10, w, struct('olap', NaN)},       '''olap'' must be a fraction from 0 up to (not including) 1, or ''rov'' (got nan)'
    {d, 1, 1, 10, w, struct('olap', 'rov')},     '''olap'' must be the plan''s overlap fraction'
    {d, 1, 1, 10, w, struct('olap', true)},      '''olap'' must be a fraction from 0 up to (not including) 1, or ''rov'''
    {d, 1, 1, 10, w, struct('order', 3)},        '''order'' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola) (got 3)'
    {d, 1, 1, 10, w, struct('order', 0.5)},      '''order'' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola) (got 0.5)'
    {d, 1, 1, 10, w, struct('average', 'mode')}, '''average'' must be ''mean'' or ''median'' (got ''mode'')'
    {d, 1, 1, 10, w, struct('average', 1)},      '''average'' must be ''mean'' or ''median'''
    {d, 1, 1, 10, w, struct('pairs', 'some')},   'opts.pairs must be ''auto'''
    {d, 1, 1, 10, w, struct('progress', 2)},     'opts.progress must be true or false'
    {d, 1, 1, 10, w, struct('olp', 0.5)},        'opts has an unknown field ''olp'''
    {d, 1, 1, 10, w, struct('scaling', 'power')}, '''scaling'' must be ''density'' or ''spectrum'''
    {d, 1, 1, 10, w, struct('scaling', 2)},      '''scaling'' must be ''density'' or ''spectrum'''
    {d, 1, 1, 10, w, struct('scaling', 'asd', 'pairs', 'all')}, '''scaling'' ''asd'' applies to auto spectra (opts.pairs ''auto'')'
    {d, 1, 1, 10, setfield(w, 'name', 'Kaiser')}, 'Call to set_window failed'
  };
  for k = 1:rows (bad)
    try
      R = kovrel_cpsd_core (bad{k, 1}{:});
      error ('accepted: %s', bad{k, 2});
    catch err
      assert (~isempty (strfind (err.message, ['### ' bad{k, 2}])) || ...
              ~isempty (strfind (err.message, bad{k, 2})), ...
              sprintf ('expected "%s", got "%s"', bad{k, 2}, err.message));
    end
  end
  check_window_cause_on_stderr ();
  printf ('test_cpsd_core: all checks passed\n');
end

function check_window_cause_on_stderr ()
  % A window structure whose level no window meets: the gateways say why
  % on the process's standard error before their error (the window
  % library itself prints nothing), which only a child process shows.
  mexdir = fileparts (which ('kovrel_cpsd_core'));
  octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
  errfile = [tempname() '.txt'];
  script = sprintf (['addpath(''%s''); evalc(''w = kovrel_specwin(''''Kaiser'''', 64, 100);''); ' ...
                     'w.psll = 300; x = randn(1000, 1); ' ...
                     'try, kovrel_cpsd_core(x, 1, 1, 100, w); catch e, disp(e.message); end; ' ...
                     'try, evalc(''[P, Pxx, e] = kovrel_lpsd_core(x, 1, 0.01, [], 1, 100, w);''); ' ...
                     'catch e, disp(e.message); end'], mexdir);
  cmd = sprintf ('"%s" --norc --no-history --no-window-system --quiet --eval "%s" 2> "%s"', ...
                 octave, script, errfile);
  [status, out] = system (cmd);
  text = fileread (errfile);
  delete (errfile);
  assert (status == 0, out);
  cause = '### set_window:  Kaiser window requested PSLL outside range 25..250';
  assert (isequal (strfind (text, cause), [1, numel(cause) + 1]), text);
  assert (numel (strfind (out, 'Call to set_window failed.')) == 2, out);
end
