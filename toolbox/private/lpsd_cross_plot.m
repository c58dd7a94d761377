function lpsd_cross_plot (kind, plan, est, sd, sd_phase, opts, ia, ib, lim)
% LPSD_CROSS_PLOT  The no-output plots of the cross functions.
%   KIND 'cpsd': |EST| log-log with a band of SD; 'coherence': EST over a
%   logarithmic frequency axis, 0 to 1, with a band of SD; 'transfer': a
%   Bode plot, |EST| with a band of SD above, the phase in degrees with a
%   band of SD_PHASE (radians) below.  EST is nf x Ca x Cb (the pairs of the
%   channels IA and IB); one curve per pair, the diagonal of a channel
%   with itself left out.  LIM, when given, holds the confidence limits
%   (lo, hi; for 'transfer' also phase_lo, phase_hi in radians), drawn as
%   a lighter band beneath the band of SD.  Frequencies are taken to be in
%   hertz.

  f = plan.f;
  if nargin < 9
    lim = [];
  end
  [pairs, labels] = pair_list (ia, ib);
  clf;
  switch kind
    case 'transfer'
      ax1 = subplot (2, 1, 1);
      h = draw (ax1, f, est, sd, pairs, true, @abs, part (lim, 'lo', 'hi', 1));
      ylabel ('|H|');
      title (sprintf ('Transfer function, LPSD, %s window, %d frequencies', ...
                      plan.window.name, numel (f)));
      legend_if (h, labels);
      ax2 = subplot (2, 1, 2);
      deg = 180 / pi;
      draw (ax2, f, est, sd_phase * deg, pairs, false, @(z) angle (z) * deg, ...
            part (lim, 'phase_lo', 'phase_hi', deg));
      ylabel ('Phase [deg]');
      xlabel ('Frequency [Hz]');
    case 'coherence'
      ax = gca ();
      h = draw (ax, f, est, sd, pairs, false, @real, part (lim, 'lo', 'hi', 1));
      ylim (ax, [0 1.05]);
      ylabel ('Magnitude-squared coherence');
      xlabel ('Frequency [Hz]');
      title (sprintf ('Coherence, LPSD, %s window, %d frequencies', ...
                      plan.window.name, numel (f)));
      legend_if (h, labels);
    otherwise
      ax = gca ();
      h = draw (ax, f, est, sd, pairs, true, @abs);
      xlabel ('Frequency [Hz]');
      % One calibration's unit for every channel, where one is given.
      u = 'unit_x unit_y';
      if isfield (opts, 'unit') && ~isempty (opts.unit)
        u = sprintf ('%s^2', opts.unit);
      end
      if strcmp (opts.scaling, 'spectrum')
        ylabel (sprintf ('|Cross power spectrum| [%s]', u));
      else
        ylabel (sprintf ('|Cross power spectral density| [%s/Hz]', u));
      end
      title (sprintf ('Cross spectrum, LPSD, %s window, %d frequencies', ...
                      plan.window.name, numel (f)));
      legend_if (h, labels);
  end
end

function h = draw (ax, f, est, sd, pairs, logy, value, lim)
  if nargin < 8
    lim = [];
  end
  axes (ax);
  cla (ax);
  hold (ax, 'on');
  for p = 1:size (pairs, 1)
    if isempty (lim)
      break;
    end
    v = value (est(:, pairs(p, 1), pairs(p, 2)));
    lpsd_band (f, lim.lo(:, pairs(p, 1), pairs(p, 2)), lim.hi(:, pairs(p, 1), pairs(p, 2)), ...
               v, logy, [0.85 0.89 0.98]);
  end
  for p = 1:size (pairs, 1)
    z = est(:, pairs(p, 1), pairs(p, 2));
    v = value (z);
    if logy
      v = abs (v);
    end
    s = sd(:, pairs(p, 1), pairs(p, 2));
    lpsd_band (f, v - s, v + s, v, logy);
  end
  h = [];
  for p = 1:size (pairs, 1)
    v = value (est(:, pairs(p, 1), pairs(p, 2)));
    h(end+1) = plot (ax, f, v, 'LineWidth', 1);
  end
  hold (ax, 'off');
  set (ax, 'xscale', 'log');
  if logy
    set (ax, 'yscale', 'log');
  end
  grid (ax, 'on');
  xlim (ax, [f(1), f(end)]);
end

% The limits LO and HI of LIM (times SCALE) as a structure for draw, or [].
function p = part (lim, lo, hi, scale)
  if isempty (lim)
    p = [];
  else
    p = struct ('lo', lim.(lo) * scale, 'hi', lim.(hi) * scale);
  end
end

% Every pair of a channel with another; for one matrix X (IA = IB) each
% unordered pair once.
function [pairs, labels] = pair_list (ia, ib)
  pairs = zeros (0, 2);
  labels = {};
  same = isequal (ia, ib);
  for a = 1:numel (ia)
    for b = 1:numel (ib)
      if same && b <= a && numel (ia) > 1
        continue;
      end
      pairs(end+1, :) = [a, b];
      labels{end+1} = sprintf ('%d-%d', a, b);
    end
  end
end

function legend_if (h, labels)
  if numel (labels) > 1
    legend (h, labels{:});
  end
end
