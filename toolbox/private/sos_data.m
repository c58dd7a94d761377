function x = sos_data (x, who)
% SOS_DATA  The samples as a real double vector, or a clear error.
  if ~((isnumeric (x) || islogical (x)) && isreal (x))
    error ('kovrel:sos:data', '%s: the data x must be real numbers', who);
  end
  if ~isempty (x) && ~isvector (x)
    error ('kovrel:sos:data', '%s: the data x must be a vector', who);
  end
  if ~isa (x, 'double')
    x = double (x);
  end
end
