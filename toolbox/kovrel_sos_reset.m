function s = kovrel_sos_reset (s)
% KOVREL_SOS_RESET  Put a section structure back to rest.
%   S = kovrel_sos_reset (S) returns S with its state set to zeros, so
%   that the next kovrel_sos_filter starts a new signal (also after a NaN
%   or Inf in the data has made the state non-finite).
%
%   Example:
%     s = kovrel_sos_from_sos ([1 1 0 1 -0.9 0]);
%     [s, y1] = kovrel_sos_filter (s, ones (1, 20));
%     s = kovrel_sos_reset (s);
%     [s, y2] = kovrel_sos_filter (s, ones (1, 20));   % y2 equals y1
%
%   See also kovrel_sos_filter.

  who = 'kovrel_sos_reset';
  if nargin ~= 1
    error ('kovrel:sos:usage', 'kovrel_sos_reset: usage: s = kovrel_sos_reset (s)');
  end
  % Any state goes, a non-finite one included: that is what a reset mends.
  if isstruct (s) && numel (s) == 1 && isfield (s, 'state')
    s.state = [];
  end
  sos_check (s, who);
  s.state = zeros (size (s.sos, 1), 2);
end
