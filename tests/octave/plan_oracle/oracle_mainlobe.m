function B = oracle_mainlobe (w)
% ORACLE_MAINLOBE  Half-width of a window's main lobe in bins.
%   B = ORACLE_MAINLOBE (W) is the distance from DC to the first minimum of
%   the window's amplitude response that lies more than 6 dB below its
%   peak, measured on a 32-fold zero-padded transform (1/32 bin steps).
%   Flat-top windows may rise slightly next to DC, which is why a minimum
%   counts only once the response has fallen well off the top.

  pad = 32;
  w = w(:);
  n = numel (w);
  W = abs (fft (w, pad * n));
  W = W(1:floor (pad * n / 2) + 1);
  k = find (W(1:end-1) < W(1) / 2 & diff (W) > 0, 1);
  if isempty (k)
    B = n / 2;
  else
    B = (k - 1) / pad;
  end
end
