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
% The filter structure has eight fields, read by name when it carries all
% eight names (in any order), otherwise by position:
%   name     text of at most 51 characters, carried only
%   fs       sampling rate, carried only (returned truncated to an integer)
%   ntaps    number of denominator coefficients, 1 .. 40
%   a        NUMERATOR coefficients (feed-forward), na values, na <= ntaps
%   b        DENOMINATOR coefficients (feedback), first ntaps values used;
%            the denominator is monic: b(1) is ignored and returned as 1
%            (with the warning kovrel:filter:nonMonicDenominator when it
%            is not 1)
%   gain     factor applied to every numerator coefficient
%   histin   input history, the na-1 most recent inputs, oldest first
%   histout  output history, the ntaps-1 most recent outputs, oldest first
%
% Note the naming: a is the numerator and b the denominator, the opposite
% of Octave's filter (b, a, x). A b(1) other than 1 is ignored with the
% warning kovrel:filter:nonMonicDenominator: divide a and b by b(1) first.
%
% One call, one whole signal. The backward pass of a block starts at that
% block's end, so a signal filtered block by block, with the returned
% structure passed on, is not the zero-phase filtered signal: every join
% shows a jump. The returned histories are those of the backward pass and
% are no starting state for the next block. Filter the whole signal in one
% call; for a signal too long for that, filter overlapping blocks (each
% overlap many time constants of the filter) and keep the middle of each.
%
% Edges. No samples are added at either end: with zero histories the
% forward pass starts from rest at the first sample, and the backward pass
% starts at the last sample from the forward pass's last inputs and
% outputs, not from a state matched to the data, so both ends show the
% filter's transient (a lowpass on data with an offset rises from zero).
% To keep the transients out of the result, extend the data at both ends
% by odd reflection over several time constants of the filter, filter,
% and drop the extension (x a column; for the 4th-order Butterworth of the
% example below, nr = 100 leaves the edges of a 3 Hz sine within 1e-4):
%   nr = 100;
%   xp = [2*x(1) - x(nr+1:-1:2); x; 2*x(end) - x(end-1:-1:end-nr)];
%   [~, yp] = kovrel_filtfilt (flt, xp, numel (xp));
%   y = yp(nr+1:end-nr);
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
