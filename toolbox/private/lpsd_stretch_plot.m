function lpsd_stretch_plot (S)
% LPSD_STRETCH_PLOT  The spectrogram of lpsd_stretches' result S (time on
%   x, log frequency on y, colour in dB of the amplitude spectral density
%   with a labelled colour bar) above the percentile bands over the
%   stretches around the median spectrum.

  f = S.f(:);
  lf = log (f);
  if numel (f) > 1
    mid = (lf(1:end-1) + lf(2:end)) / 2;
    fe = exp ([lf(1) - (mid(1) - lf(1)); mid; lf(end) + (lf(end) - mid(end))]);
  else
    fe = exp ([lf - 0.05; lf + 0.05]);
  end
  te = [S.t(:); S.t(end) + S.step / S.fs];
  est = S.estimate;
  pct = S.percentiles;
  if ~strcmp (S.kind, 'psd')
    % The first pair of a cross estimate.
    est = abs (est(:, :, 1, 1));
    pct = pct(:, :, 1, 1);
  end
  kind = S.scaling;
  if any (strcmp (S.kind, {'coherence', 'tfestimate'}))
    kind = S.kind;
  end
  switch kind
    case 'coherence'
      c = est;
      label = 'Magnitude-squared coherence';
    case 'tfestimate'
      c = 20 * log10 (est);
      label = '|H| [dB]';
    case 'asd'
      c = 20 * log10 (est);
      label = 'ASD [dB re 1 unit/sqrt(Hz)]';
    case 'density'
      c = 10 * log10 (est);
      label = 'ASD [dB re 1 unit/sqrt(Hz)]';
    otherwise
      c = 10 * log10 (est);
      label = 'Amplitude (rms per bin) [dB re 1 unit]';
  end
  % pcolor draws cell (i, j) from corner (i, j): pad the last row and column.
  cc = [c, c(:, end); c(end, :), c(end, end)].';
  subplot (2, 1, 1);
  h = pcolor (te, fe, cc);
  set (h, 'EdgeColor', 'none');
  set (gca, 'yscale', 'log');
  ylim ([fe(1), fe(end)]);
  xlabel ('Time from the record''s start [s]');
  ylabel ('Frequency [Hz]');
  cb = colorbar ();
  ylabel (cb, label);
  title (sprintf ('LPSD spectrogram: %d stretches of %g s every %g s, %s window', ...
                  S.count, S.stretch / S.fs, S.step / S.fs, S.window.name));
  subplot (2, 1, 2);
  [q, k] = sort (S.q);
  p = pct(k, :);
  lo = 1;
  hi = numel (q);
  while lo < hi
    lpsd_band (f, p(lo, :).', p(hi, :).', p(lo, :).', ~strcmp (kind, 'coherence'));
    hold on;
    lo = lo + 1;
    hi = hi - 1;
  end
  med = kovrel_cpsd_core ('percentiles', est.', 50);
  plot (f, med, 'LineWidth', 1);
  hold off;
  set (gca, 'xscale', 'log', 'yscale', ifelse_ (strcmp (kind, 'coherence'), 'linear', 'log'));
  grid on;
  xlim ([f(1), f(end)]);
  xlabel ('Frequency [Hz]');
  ylabel (struct ('density', 'Power spectral density [unit^2/Hz]', ...
                  'spectrum', 'Power spectrum [unit^2]', ...
                  'asd', 'Amplitude spectral density [unit/sqrt(Hz)]', ...
                  'coherence', 'Magnitude-squared coherence', 'tfestimate', '|H|').(kind));
  title (sprintf ('Median and %g to %g %% over the stretches', q(1), q(end)));
end

function v = ifelse_ (c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end
