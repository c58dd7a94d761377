function test_kovrel_lpsd_calibration ()
% Calibration through the one call: a sinusoid of known amplitude plus white
% noise of known density, analysed with a catalogue window, a flat-top
% search, a Kaiser window and the default; the amplitude and the density
% are recovered within stated tolerances, the scatter of the density matches
% the number of averages, and a plain-Octave evaluation of a few frequencies
% matches the results, with a non-integer sampling rate.

  randn ('state', 20240611);
  N = 2^18;
  fs = 2500 / 3;                 % not an integer: the module alone would truncate it
  A = 1;                         % amplitude, power A^2/2 = 0.5
  s = 1e-2;                      % noise standard deviation
  density = 2 * s^2 / fs;        % one-sided density of the noise
  t = (0:N-1)' / fs;
  noise = s * randn (N, 1);

  % window options, expected name, on a planned frequency?, amplitude tolerance
  %   Flat-top windows read the amplitude wherever the tone falls (flatness
  %   at most 0.0028 dB, i.e. 3.2e-4 in amplitude); the others only on a
  %   planned frequency.  The noise adds a random error of about 5e-5.
  cases = {
    {},                                'HFT116D', false, 5e-4
    {'window', 'Flattop', 'psll', 150}, 'HFT169D', false, 5e-4
    {'window', 'Nuttall4c'},           'Nuttall4c', true, 3e-4
    {'window', 'Kaiser', 'psll', 140.7}, 'Kaiser', true, 3e-4
  };
  for c = 1:rows (cases)
    [opts, wname, onbin, tol] = cases{c, :};
    plan = kovrel_lpsd_plan (N, fs, opts{:});
    if onbin
      [~, k0] = min (abs (plan.f - 0.15 * fs));
      f0 = plan.f(k0);
    else
      f0 = 0.15 * fs * 1.0013;   % off the planned frequencies
    end
    x = A * sin (2 * pi * f0 * t + 0.3) + noise;
    [Pxx, f, info] = kovrel_lpsd (x, fs, opts{:});
    assert (strcmp (info.window.name, wname), sprintf ('case %d: window %s', c, info.window.name));
    if strcmp (wname, 'Kaiser')
      % The LPSD module designs for the whole dB below the level.
      assert (info.window.psll == 140, 'Kaiser level truncated as the module does');
    end

    % Amplitude: the largest power near the tone.
    near = abs (f - f0) < 2 * info.r;
    [pk, k] = max (info.P .* near);
    Ahat = sqrt (2 * pk);
    printf ('  %-9s amplitude %.6f (want %g, rel. error %.1e, tol %.0e) at %.3f Hz\n', ...
            wname, Ahat, A, Ahat / A - 1, tol, f(k));
    assert (abs (Ahat / A - 1) < tol, sprintf ('case %d: amplitude %.6g', c, Ahat));
    assert (abs (f(k) - f0) <= info.rpp(k), sprintf ('case %d: tone at %g', c, f(k)));

    % Density: frequencies with many averages, far from the tone and its
    % leakage, both below and above it.
    far = info.navg >= 50 & (f < f0 / 2 | f > 1.5 * f0);
    ratio = Pxx(far) / density;
    printf ('            density %.4g (want %.4g, rel. error %.1e over %d frequencies)\n', ...
            mean (Pxx(far)), density, mean (ratio) - 1, sum (far));
    assert (sum (far) > 200, 'enough noise frequencies');
    assert (abs (mean (ratio) - 1) < 0.02, sprintf ('case %d: density off by %g', c, mean (ratio) - 1));
    % Each estimate averages navg independent segments: chi-square with
    % 2 navg degrees of freedom, relative standard deviation 1/sqrt(navg).
    z = (ratio - 1) .* sqrt (info.navg(far));
    assert (std (z) > 0.85 && std (z) < 1.15, sprintf ('case %d: scatter %g', c, std (z)));

    % The other scaling returns P, and P = Pxx enbw.
    Ps = kovrel_lpsd (x, fs, opts{:}, 'scaling', 'spectrum');
    assert (isequal (Ps, info.P), 'spectrum scaling');
    assert (max (abs (info.P ./ (info.Pxx .* info.enbw) - 1)) < 1e-13, 'P = Pxx enbw');
    assert (max (abs (info.r - fs ./ info.L)) == 0 && isequal (info.navg, floor (N ./ info.L)), ...
            'resolution and averages from the rounded length');

    % Plain evaluation of three frequencies: window from the module at the
    % segment length, segments by reshape, single-bin transform, average.
    for k = round ([0.1, 0.5, 0.9] * numel (f))
      n = info.L(k);
      na = floor (N / n);
      wopts = {info.window.name, n};
      if strcmp (info.window.name, 'Kaiser')
        wopts{3} = info.window.psll;
      end
      evalc ('w = kovrel_specwin (wopts{:});');
      seg = reshape (x(1:na * n), n, na);
      e = (w.win(:) .* exp (-1i * 2 * pi * info.m(k) / (fs / info.rpp(k)) * (0:n-1)')).';
      S = e * seg;
      P = 2 * mean (abs (S).^2) / w.ws^2;
      assert (abs (info.P(k) / P - 1) < 1e-10, sprintf ('case %d: P(%d) vs plain', c, k));
      assert (abs (Pxx(k) / (2 * mean (abs (S).^2) / (fs * w.ws2)) - 1) < 1e-10, 'Pxx vs plain');
      assert (abs (info.enbw(k) / (fs * w.ws2 / w.ws^2) - 1) < 1e-12, 'enbw vs plain');
    end
  end
  printf ('test_kovrel_lpsd_calibration: all checks passed\n');
end
