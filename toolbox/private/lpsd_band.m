function h = lpsd_band (f, lo, hi, y, logy, colour)
% LPSD_BAND  A shaded band from LO to HI over F in the current axes.
%   H = LPSD_BAND (F, LO, HI, Y, LOGY) fills the band in a light blue and
%   returns the patch; LPSD_BAND (..., COLOUR) in that colour.  On a logarithmic axis (LOGY true) the band cannot
%   reach zero: a lower edge at or below zero (few averages) is drawn at a
%   twentieth of the estimate Y.  Frequencies with a non-finite edge are
%   left out.

  f = f(:); lo = lo(:); hi = hi(:); y = abs (y(:));
  if logy
    low = lo <= y / 20;
    lo(low) = y(low) / 20;
  end
  ok = isfinite (lo) & isfinite (hi) & isfinite (f);
  f = f(ok); lo = lo(ok); hi = hi(ok);
  % patch refuses empty vertex lists (no finite edge: NaN estimates).
  if isempty (f)
    h = [];
    return;
  end
  if nargin < 6
    colour = [0.68 0.76 0.95];
  end
  h = patch ([f; flipud(f)], [lo; flipud(hi)], colour, ...
             'EdgeColor', 'none');
end
