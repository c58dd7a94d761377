function [mimo, args] = lpsd_mimo_flag (args)
% LPSD_MIMO_FLAG  The 'mimo' word of tfestimate and mscohere, first or last
%   among the name-value options, taken out of ARGS.
  mimo = false;
  if ~isempty (args) && ischar (args{1}) && strcmpi (args{1}, 'mimo')
    mimo = true;
    args(1) = [];
  elseif mod (numel (args), 2) == 1 && ischar (args{end}) && strcmpi (args{end}, 'mimo')
    mimo = true;
    args(end) = [];
  end
end
