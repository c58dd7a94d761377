function [s, y] = kovrel_sos_filter (s, x)
% KOVREL_SOS_FILTER  Filter one block with a cascade of second-order sections.
%   [S, Y] = kovrel_sos_filter (S, X) filters the real vector X with the
%   section structure S (kovrel_sos_from_zpk, kovrel_sos_from_tf or
%   kovrel_sos_from_sos) and returns the filtered samples Y, shaped like X,
%   and S with its state moved on by the block.  Given back on the next
%   call, S continues the signal: a signal cut into blocks of any lengths
%   (empty and one-sample blocks included) gives the same bits, output and
%   final state, as the whole signal in one call.
%
%   The cascade is gain * H1 * H2 * ... * HS, the gain applied to the
%   input, each section a transposed direct form II, evaluated in exactly
%   this order (v is the section's input, z2 its old value in z1's update):
%     y = b0*v + z1;   z1 = (b1*v + z2) - a1*y;   z2 = b2*v - a2*y
%   An empty state means the filter at rest; kovrel_sos_reset puts it
%   back to rest.  Nothing is printed.
%
%   Example: a design filtered in blocks of 1000 samples
%     [z, p, k] = butter (6, 0.02);           % Octave: pkg load signal
%     s = kovrel_sos_from_zpk (z, p, k, 1000);
%     x = randn (10000, 1);
%     y = zeros (size (x));
%     for i = 1:1000:numel (x)
%       [s, y(i:i+999)] = kovrel_sos_filter (s, x(i:i+999));
%     end
%     % y equals kovrel_sos_filter on all of x in one call, bit for bit
%
%   A matrix X filters each column as a channel of its own (as filter
%   does): each column's output is, bit for bit, what the column alone
%   gives.  S.state then holds a state per column, S x 2 x C, each column
%   starting from the state S had (from rest for an empty one); the next
%   block of C columns continues every channel.
%
%   See also kovrel_sos_filtfilt, kovrel_sos_reset, kovrel_sos_from_zpk.

  who = 'kovrel_sos_filter';
  if nargin ~= 2
    error ('kovrel:sos:usage', 'kovrel_sos_filter: usage: [s, y] = kovrel_sos_filter (s, x)');
  end
  if ~isvector (x) && ndims (x) == 2 && columns (x) > 1
    [s, y] = by_columns (s, x, who);
    return;
  end
  if ~isa (x, 'double')
    x = sos_data (x, who);
  end
  % The module checks everything it reads, and fast: a block of 1000
  % samples costs less than the m-code checks would.  When it refuses, the
  % m-code checks find the argument at fault and raise its identifier.
  try
    [s, y] = kovrel_sosfilter (s, x);
  catch err
    sos_check (s, who);
    sos_data (x, who);
    error ('kovrel:sos:module', '%s: %s', who, err.message);
  end
end

% The columns of X, each through the cascade from its own state.
function [s, y] = by_columns (s, x, who)
  % The structure as one channel sees it (a state per channel is checked
  % below), then the data.
  t = s;
  if isstruct (t) && isscalar (t) && isfield (t, 'state') && ndims (t.state) == 3
    t.state = [];
  end
  sos_check (t, who);
  x = sos_data (x, who, true);
  C = columns (x);
  z = [];
  if isfield (s, 'state')
    z = s.state;
  end
  if ~(isempty (z) || size (z, 3) == 1 || size (z, 3) == C) || ndims (z) > 3
    error ('kovrel:sos:state', ...
           '%s: the state holds %d channels (S x 2 x %d), x has %d columns', ...
           who, size (z, 3), size (z, 3), C);
  end
  y = zeros (size (x));
  states = [];
  for c = 1:C
    one = s;
    if size (z, 3) == C && C > 1
      one.state = z(:,:,c);
    end
    [one, y(:,c)] = kovrel_sos_filter (one, x(:,c));
    if isempty (states)
      states = zeros (rows (one.state), 2, C);
    end
    states(:,:,c) = one.state;
  end
  s.state = states;
end
