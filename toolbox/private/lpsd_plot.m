function lpsd_plot (f, y, scaling, window_name, N, sd, C, unit, lo, hi, conf)
% LPSD_PLOT  Log-log plot of a kovrel_lpsd result in the current axes.
%   LPSD_PLOT (F, Y, SCALING, WINDOW_NAME, N, SD) draws Y over F with a band
%   of one standard deviation SD around it (no band when SD is absent).
%   Frequencies are taken to be in hertz, the unit of the sampling rate.
%   Y and SD of several columns (C channels) draw a line and band each,
%   with a legend naming the channels.
%   UNIT names the calibrated unit in the label ('unit' when empty).
%   LPSD_PLOT (..., LO, HI, CONF) draws the confidence band from LO to HI
%   (at the level CONF) beneath each, lighter.

  cla;
  bands = [];
  names = {};
  if nargin >= 10 && ~isempty (lo)
    for c = 1:columns (y)
      hb = lpsd_band (f, lo(:,c), hi(:,c), y(:,c), true, [0.85 0.89 0.98]);
      hold on;
      if c == 1 && ~isempty (hb)
        bands(end+1) = hb;
        names{end+1} = sprintf ('%g %% confidence', 100 * conf);
      end
    end
  end
  if nargin >= 6 && ~isempty (sd)
    for c = 1:columns (y)
      hb = lpsd_band (f, y(:,c) - sd(:,c), y(:,c) + sd(:,c), y(:,c), true);
      hold on;
      if c == 1 && ~isempty (hb)
        bands(end+1) = hb;
        names{end+1} = '\pm 1 sd';
      end
    end
  end
  h = loglog (f, y, 'LineWidth', 1);
  if nargin >= 7 && C > 1
    legend (h, arrayfun (@(c) sprintf ('channel %d', c), 1:C, 'UniformOutput', false));
  elseif numel (bands) > 1
    legend ([h(:)', bands], [{'estimate'}, names]);
  end
  hold off;
  set (gca, 'xscale', 'log', 'yscale', 'log');
  grid on;
  xlabel ('Frequency [Hz]');
  if nargin < 8 || isempty (unit)
    unit = 'unit';
  end
  switch scaling
    case 'spectrum'
      ylabel (sprintf ('Power spectrum [%s^2]', unit));
    case 'asd'
      ylabel (sprintf ('Amplitude spectral density [%s/sqrt(Hz)]', unit));
    otherwise
      ylabel (sprintf ('Power spectral density [%s^2/Hz]', unit));
  end
  title (sprintf ('LPSD, %s window, %d samples, %d frequencies', ...
                  window_name, N, numel (f)));
  xlim ([f(1), f(end)]);
end
