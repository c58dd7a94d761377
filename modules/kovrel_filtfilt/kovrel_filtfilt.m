% KOVREL_FILTFILT  zero-phase IIR filtering of one block (forwards, then backwards)
%
%   [filter, dataout] = kovrel_filtfilt (filter, datain, ndata)
%
% Filters the first NDATA values of DATAIN with the IIR filter held in the
% filter structure FILTER, then filters the time-reversed result a second
% time with the same filter and reverses it back. The phase shifts cancel
% and the block sees the squared magnitude response |H|^2 (gain included).
% The block is not extended at either end: the forward pass starts from
% the structure's histories, and the backward pass from the histories that
% the forward pass leaves (its last inputs and its last outputs).
%
% Arguments
%   filter   the filter structure (below)
%   datain   real double array of samples, read in storage order
%   ndata    number of samples to filter, 0 .. numel(datain); truncated
%            toward zero
%
% Results
%   filter   a new 1 x 1 filter structure holding the histories of the
%            backward pass, and b(1) = 1
%   dataout  ndata x 1 column of zero-phase filtered samples
%
% The filter structure has eight fields, read by position:
%   name     text of at most 51 characters, carried only
%   fs       sampling rate, carried only (returned truncated to an integer)
%   ntaps    number of denominator coefficients, 1 .. 40
%   a        NUMERATOR coefficients (feed-forward), na values, na <= ntaps
%   b        DENOMINATOR coefficients (feedback), first ntaps values used;
%            the denominator is monic: b(1) is ignored and returned as 1
%   gain     factor applied to every numerator coefficient
%   histin   input history, the na-1 most recent inputs, oldest first
%   histout  output history, the ntaps-1 most recent outputs, oldest first
%
% Note the naming: a is the numerator and b the denominator, the opposite
% of Octave's filter (b, a, x).
%
% Example: zero-phase smoothing of a noisy sine, from rest
%   [num, den] = butter (4, 0.05);          % signal package
%   flt = struct ('name', 'smooth', 'fs', 1000, 'ntaps', 5, ...
%                 'a', num, 'b', den, 'gain', 1, ...
%                 'histin', zeros (1, 4), 'histout', zeros (1, 4));
%   t = (0:4999)' / 1000;
%   x = sin (2*pi*3*t) + 0.2 * randn (size (t));
%   [flt, y] = kovrel_filtfilt (flt, x, numel (x));
%   % y follows the sine without delay
%
% See also KOVREL_IIRFILTER.
