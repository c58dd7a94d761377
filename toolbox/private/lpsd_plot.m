function lpsd_plot (f, y, scaling, window_name, N, sd, C)
% LPSD_PLOT  Log-log plot of a kovrel_lpsd result in the current axes.
%   LPSD_PLOT (F, Y, SCALING, WINDOW_NAME, N, SD) draws Y over F with a band
%   of one standard deviation SD around it (no band when SD is absent).
%   Frequencies are taken to be in hertz, the unit of the sampling rate.
%   Y and SD of several columns (C channels) draw a line and band each,
%   with a legend naming the channels.

  cla;
  if nargin >= 6 && ~isempty (sd)
    for c = 1:columns (y)
      lpsd_band (f, y(:,c) - sd(:,c), y(:,c) + sd(:,c), y(:,c), true);
      hold on;
    end
  end
  h = loglog (f, y, 'LineWidth', 1);
  if nargin >= 7 && C > 1
    legend (h, arrayfun (@(c) sprintf ('channel %d', c), 1:C, 'UniformOutput', false));
  end
  hold off;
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
