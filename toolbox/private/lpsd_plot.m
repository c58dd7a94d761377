function lpsd_plot (f, y, scaling, window_name, N)
% LPSD_PLOT  Log-log plot of a kovrel_lpsd result in the current axes.
%   Frequencies are taken to be in hertz, the unit of the sampling rate.

  loglog (f, y, 'LineWidth', 1);
  grid on;
  xlabel ('Frequency [Hz]');
  if strcmp (scaling, 'spectrum')
    ylabel ('Power spectrum [unit^2]');
  else
    ylabel ('Power spectral density [unit^2/Hz]');
  end
  title (sprintf ('LPSD, %s window, %d samples, %d frequencies', ...
                  window_name, N, numel (f)));
  xlim ([f(1), f(end)]);
end
