function test_kovrel_units ()
% Calibration and RMS through the m-functions: a power-of-two scale gives
% the uncalibrated spectra times its square bit for bit, a zeros-poles-gain
% response is divided out as a plain evaluation of k prod(s - z) / prod(s - p)
% gives it, per-channel responses scale a transfer function by their ratio,
% refusals name what is wrong, and the RMS of white noise and of a tone
% match the samples' own figures.

  randn ('state', 25);
  fs = 200;
  x = randn (2^16, 1);
  y = filter ([1 0.4], 1, x) + 0.05 * randn (size (x));
  [P, f, i] = kovrel_lpsd (x, fs, 'Jdes', 80);
  for scaling = {'density', 'spectrum', 'asd'}
    [A, ~, ia] = kovrel_lpsd (x, fs, 'Jdes', 80, 'scaling', scaling{1});
    [B, ~, ib] = kovrel_lpsd (x, fs, 'Jdes', 80, 'scaling', scaling{1}, 'scale', 0.25, ...
                              'unit', 'm/s');
    k = 0.25^(1 + ~strcmp (scaling{1}, 'asd'));
    assert (isequal (B, A * k) && isequal (ib.sd, ia.sd * k));
    assert (isequal (ib.Pxx, ia.Pxx / 16) && isequal (ib.ASD, ia.ASD / 4));
    assert (strcmp (ib.unit, 'm/s') && isempty (ia.unit));
  end

  r = struct ('z', [0 0], 'p', [-2*pi*(1+1i), -2*pi*(1-1i)], 'k', 3);
  P3 = kovrel_lpsd (x, fs, 'Jdes', 80, 'response', r, 'scale', 2);
  s = 2i * pi * f;
  h = r.k * (s - r.z(1)) .* (s - r.z(2)) ./ ((s - r.p(1)) .* (s - r.p(2)));
  assert (max (abs (P3 ./ (P * 4 ./ abs (h).^2) - 1)) < 1e-12);
  % A digital response, as freqz's unit circle gives it.
  rd = struct ('z', -1, 'p', 0.5, 'k', 0.25, 'digital', true);
  zz = exp (2i * pi * f / fs);
  hd = 0.25 * (zz + 1) ./ (zz - 0.5);
  P4 = kovrel_lpsd (x, fs, 'Jdes', 80, 'response', rd);
  assert (max (abs (P4 ./ (P ./ abs (hd).^2) - 1)) < 1e-12);
  % A table on the log axis: R = f^2 exactly between its octaves.
  tf = 2 .^ (-6:8);
  P5 = kovrel_lpsd (x, fs, 'Jdes', 80, 'response', struct ('f', tf, 'R', 1i * tf.^2));
  assert (max (abs (P5 ./ (P ./ f.^4) - 1)) < 1e-11);

  % Per channel: T from x to y by g_y / g_x, coherence unchanged.
  T = kovrel_tfestimate (x, y, fs, 'Jdes', 80);
  two = [struct('z', [], 'p', [], 'k', 2), struct('z', [], 'p', [], 'k', 8)];
  T2 = kovrel_tfestimate (x, y, fs, 'Jdes', 80, 'response', two);
  assert (max (abs (T2 ./ T - 0.25)) < 1e-14);
  assert (isequal (kovrel_mscohere (x, y, fs, 'Jdes', 80, 'response', two), ...
                   kovrel_mscohere (x, y, fs, 'Jdes', 80)) || ...
          max (abs (kovrel_mscohere (x, y, fs, 'Jdes', 80, 'response', two) ./ ...
                    kovrel_mscohere (x, y, fs, 'Jdes', 80) - 1)) < 1e-14);

  % Refusals: identifier and words.
  bad = {{'scale', 0}, 'kovrel:lpsd:scale', 'must be positive';
         {'unit', 'a,b'}, 'kovrel:lpsd:unit', 'unit name';
         {'response', struct('f', [1 2], 'R', [1 1])}, 'kovrel:lpsd:response', 'lies outside';
         {'response', struct('z', [], 'p', [], 'k', 0)}, 'kovrel:lpsd:response', 'gain k';
         {'response', struct('q', 1)}, 'kovrel:lpsd:response', 'z, p and k';
         {'response', 5}, 'kovrel:lpsd:response', 'structure';
         {'response', [two two]}, '', '4 responses for 2 channels'};
  for k = 1:rows (bad)
    try
      if k < rows (bad)
        kovrel_lpsd (x, fs, 'Jdes', 40, bad{k, 1}{:});
      else
        kovrel_tfestimate (x, y, fs, 'Jdes', 40, bad{k, 1}{:});
      end
      error ('accepted: %s', bad{k, 3});
    catch err
      assert (isempty (bad{k, 2}) || strcmp (err.identifier, bad{k, 2}), err.identifier);
      assert (! isempty (strfind (err.message, bad{k, 3})), err.message);
    end
  end

  % RMS: white noise over a band, from the samples' variance; a tone; the
  % cumulative curve falls to 0 at the top and starts at the full band.
  sn = 0.3;  n = 2^18;  t = (0:n-1)' / fs;
  w = sn * randn (n, 1);
  [Pw, fw] = kovrel_lpsd (w, fs, 'Jdes', 400);
  want = sqrt (var (w) * 2 * (60 - 2) / fs);
  assert (abs (kovrel_rms (fw, Pw, [2 60]) / want - 1) < 0.02);
  c = kovrel_rms (fw, Pw);
  assert (c(end) == 0 && all (diff (c) <= 0));
  assert (abs (c(1) / kovrel_rms (fw, Pw, [fw(1) fw(end)]) - 1) < 1e-12);
  tone = 2 * sin (2 * pi * 17.3 * t);
  [Pt, ft] = kovrel_lpsd (tone + 1e-3 * w, fs, 'Jdes', 400);
  assert (abs (kovrel_rms (ft, Pt, [10 30]) / sqrt (2) - 1) < 0.01);
  assert (isnan (kovrel_rms (fw, Pw, [200 300])));
  two_cols = kovrel_rms (fw, [Pw 4 * Pw], [2 60]);
  assert (size (two_cols, 2) == 2 && abs (two_cols(2) / two_cols(1) - 2) < 1e-12);
  try
    kovrel_rms (fw, Pw, [5 1]);
    error ('accepted a reversed band');
  catch err
    assert (strcmp (err.identifier, 'kovrel:lpsd:rms'));
  end
end
