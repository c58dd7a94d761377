% KOVREL_IIRFILTER  filter one block of samples with an IIR filter, carrying its history
%
%   [filter, dataout] = kovrel_iirfilter (filter, datain, ndata)
%
% Runs the IIR filter held in the filter structure FILTER once over the
% first NDATA values of DATAIN and returns the filtered samples together
% with the structure as it stands after the block. Given back on the next
% call, the returned structure continues the signal: a signal cut into
% consecutive blocks gives the same bits as when filtered in one call.
% Prints "*** input data size: N" on each call.
%
% Arguments
%   filter   the filter structure (below)
%   datain   real double array of samples, read in storage order
%   ndata    number of samples to filter, 0 .. numel(datain); truncated
%            toward zero
%
% Results
%   filter   a new 1 x 1 filter structure with the histories moved on and
%            b(1) = 1
%   dataout  ndata x 1 column of filtered samples
%
% The filter structure has eight fields, read by name when it carries all
% eight names (in any order), otherwise by position:
%   name     text of at most 51 characters, carried only
%   fs       sampling rate, carried only (returned truncated to an integer)
%   ntaps    number of denominator coefficients, 1 .. 40
%   a        NUMERATOR coefficients (feed-forward), na values, na <= ntaps;
%            a shorter numerator acts as one padded with zeros
%   b        DENOMINATOR coefficients (feedback), first ntaps values used;
%            the denominator is monic: b(1) is ignored and returned as 1
%            (with the warning kovrel:filter:nonMonicDenominator when it
%            is not 1)
%   gain     factor applied to every numerator coefficient
%   histin   input history, the na-1 most recent inputs, oldest first
%   histout  output history, the ntaps-1 most recent outputs, oldest first
%
% Note the naming: a is the numerator and b the denominator, the opposite
% of Octave's filter (b, a, x). The filter is
%   y(j) = sum_{k=0}^{n} gain*a(k+1)*x(j-k) - sum_{k=1}^{n} b(k+1)*y(j-k)
% with n = ntaps-1, which equals filter (gain*a, [1, b(2:end)], x) from rest.
% All-zero histories mean the filter is at rest.
%
% Example: a second-order low-pass, filtered in blocks of 1000 samples
%   [num, den] = butter (2, 0.1);           % signal package
%   flt = struct ('name', 'lowpass', 'fs', 16384, 'ntaps', 3, ...
%                 'a', num, 'b', den, 'gain', 1, ...
%                 'histin', [0 0], 'histout', [0 0]);
%   x = randn (10000, 1);
%   y = zeros (size (x));
%   for k = 1:1000:numel (x)
%     [flt, y(k:k+999)] = kovrel_iirfilter (flt, x(k:k+999), 1000);
%   end
%   % y equals kovrel_iirfilter on all of x in one call, bit for bit
%
% See also KOVREL_FILTFILT.
