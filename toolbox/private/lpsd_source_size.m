function [N, C, counts, rate] = lpsd_source_size (fname, src, name)
% LPSD_SOURCE_SIZE  Samples and channels of the records on disk SRC.
%   [N, C, COUNTS] = LPSD_SOURCE_SIZE (FNAME, SRC, NAME) asks the files of
%   the source array SRC (the data NAME of FNAME) for their size: N samples
%   per channel, which every element must share, C channels in all and
%   COUNTS(k) of them from SRC(k).
  I = kovrel_stream_core (src);
  N = I(1).N;
  counts = [I.C];
  C = sum (counts);
  % The rate of the sound files among the records ([] for none), which
  % must agree.
  rates = [I.fs];
  rate = [];
  if ~isempty (rates)
    rate = rates(1);
    if any (rates ~= rate)
      error ('kovrel:lpsd:data', ...
             '%s: the sound files of %s are sampled at different rates (%g and %g Hz)', ...
             fname, name, rate, rates(find (rates ~= rate, 1)));
    end
  end
  for k = 2:numel (I)
    if I(k).N ~= N
      error ('kovrel:lpsd:data', ...
             '%s: the records of %s must hold the same number of samples (%d and %d)', ...
             fname, name, N, I(k).N);
    end
  end
end
