% KOVREL_SOSFILTER  filter one block of samples through a cascade of second-order sections
%
%   [filt, y] = kovrel_sosfilter (filt, x)
%
% Runs the samples X through the cascade of second-order sections held in
% the structure FILT, starting from the state FILT.state, and returns the
% filtered samples Y (shaped like X) and FILT with the state moved on.
% Given back on the next call, the returned structure continues the
% signal: a signal cut into blocks of any lengths (empty blocks included)
% gives the same bits, outputs and state, as one call over all of it.
% Prints nothing.
%
% Arguments
%   filt  1 x 1 structure, fields read by name (other fields are carried):
%     name   character array, carried only
%     fs     sampling rate, a positive finite scalar, carried only
%     sos    S x 6 real matrix, one section per row [b0 b1 b2 a0 a1 a2]
%            as tf2sos and zp2sos return it; every a0 must be exactly 1
%     gain   real finite scalar, applied once at the cascade's input
%     state  S x 2 real matrix, row s the state [z1 z2] of section s;
%            [] (or any empty array) means at rest
%   x     real double vector (row or column) or empty; NaN and Inf are
%         filtered like any value (the state then is no longer finite and
%         is refused on the next call until it is reset to [])
%
% Results
%   filt  the structure as given, with state the S x 2 state after the block
%   y     the filtered samples, same size as x
%
% Each section is the transposed direct form II, and every sample goes
% through exactly these double operations, in this order and grouping:
%   v = gain*x
%   for each section:  y = b0*v + z1
%                      z1 = (b1*v + z2) - a1*y
%                      z2 = b2*v - a2*y
%                      v = y
% so that y = gain * sosfilt (sos, x) of the signal package from rest, up
% to rounding. Unlike one transfer function of high order, the sections
% stay stable: butter (10, 0.01) as sections filters cleanly where
% filter (b, a, x) blows up.
%
% Example: a Butterworth low-pass, data in blocks of 1000 samples
%   pkg load signal
%   [z, p, k] = butter (4, 0.05);
%   z = cplxpair (z);  p = cplxpair (p);
%   sos = [real([poly(z(1:2)); poly(z(3:4))]), real([poly(p(1:2)); poly(p(3:4))])];
%   filt = struct ('name', 'lowpass', 'fs', 1000, 'sos', sos, 'gain', k, 'state', []);
%   x = randn (10000, 1);
%   y = zeros (size (x));
%   for at = 1:1000:numel (x)
%     [filt, y(at:at+999)] = kovrel_sosfilter (filt, x(at:at+999));
%   end
%   % y equals kovrel_sosfilter on all of x in one call, bit for bit
%
% See also KOVREL_SOSFILTFILT, KOVREL_IIRFILTER.
