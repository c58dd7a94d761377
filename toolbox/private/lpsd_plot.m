function lpsd_plot (f, y, scaling, window_name, N, sd, lo, hi, conf)
% LPSD_PLOT  Log-log plot of a kovrel_lpsd result in the current axes.
%   LPSD_PLOT (F, Y, SCALING, WINDOW_NAME, N, SD) draws Y over F with a band
%   of one standard deviation SD around it (no band when SD is absent).
%   LPSD_PLOT (..., LO, HI, CONF) draws the confidence band from LO to HI
%   (at the level CONF) beneath it, lighter.  Frequencies are taken to be
%   in hertz, the unit of the sampling rate.

  cla;
  bands = [];
  names = {};
  if nargin >= 8 && ~isempty (lo)
    h = lpsd_band (f, lo, hi, y, true, [0.85 0.89 0.98]);
    hold on;
    if ~isempty (h)
      bands(end+1) = h;
      names{end+1} = sprintf ('%g %% confidence', 100 * conf);
    end
  end
  if nargin >= 6 && ~isempty (sd)
    h = lpsd_band (f, y - sd, y + sd, y, true);
    hold on;
    if ~isempty (h)
      bands(end+1) = h;
      names{end+1} = '\pm 1 sd';
    end
  end
  h = loglog (f, y, 'LineWidth', 1);
  hold off;
  if numel (bands) > 1
    legend ([h, bands], [{'estimate'}, names]);
  end
  set (gca, 'xscale', 'log', 'yscale', 'log');
  grid on;
  xlabel ('Frequency [Hz]');
  switch scaling
    case 'spectrum'
      ylabel ('Power spectrum [unit^2]');
    case 'asd'
      ylabel ('Amplitude spectral density [unit/sqrt(Hz)]');
    otherwise
      ylabel ('Power spectral density [unit^2/Hz]');
  end
  title (sprintf ('LPSD, %s window, %d samples, %d frequencies', ...
                  window_name, N, numel (f)));
  xlim ([f(1), f(end)]);
end
