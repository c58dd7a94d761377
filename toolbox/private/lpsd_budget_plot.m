function lpsd_budget_plot (plan, M, opts, output)
% LPSD_BUDGET_PLOT  The noise budget: the output's spectrum, each input's
%   projected contribution and the residual on one log-log plot, each with
%   a band of one standard deviation.
  f = plan.f;
  clf;
  ax = gca ();
  hold (ax, 'on');
  curves = [{M.Syy, M.Syy_sd, sprintf('output %d', output)}];
  for i = 1:size (M.contrib, 2)
    curves(end+1, :) = {M.contrib(:, i), M.contrib_sd(:, i), sprintf('input %d', i)};
  end
  curves(end+1, :) = {M.residual, M.residual_sd, 'residual (no input)'};
  for c = 1:size (curves, 1)
    v = curves{c, 1};
    s = curves{c, 2};
    lpsd_band (f, v - s, v + s, v, true);
  end
  h = [];
  for c = 1:size (curves, 1)
    h(end+1) = plot (ax, f, curves{c, 1}, 'LineWidth', 1);
  end
  hold (ax, 'off');
  set (ax, 'xscale', 'log', 'yscale', 'log');
  grid (ax, 'on');
  xlim (ax, [f(1), f(end)]);
  xlabel ('Frequency [Hz]');
  switch opts.scaling
    case 'spectrum'
      ylabel ('Power spectrum [unit^2]');
    case 'asd'
      ylabel ('Amplitude spectral density [unit/sqrt(Hz)]');
    otherwise
      ylabel ('Power spectral density [unit^2/Hz]');
  end
  title (sprintf ('Noise budget, LPSD, %s window, %d frequencies', plan.window.name, numel (f)));
  legend (h, curves(:, 3), 'location', 'southwest');
end
