function x = sos_data (x, who, columns)
% SOS_DATA  The samples as a real double vector, or a clear error.
  if ~((isnumeric (x) || islogical (x)) && isreal (x))
    error ('kovrel:sos:data', '%s: the data x must be real numbers', who);
  end
  % COLUMNS true: a matrix of channels (columns) is data too.
  if nargin > 2 && columns
    if ndims (x) > 2
      error ('kovrel:sos:data', '%s: the data x must be a vector or a matrix of columns', who);
    end
    if issparse (x) && ~isvector (x)
      % Made full, a sparse matrix can be far larger than the memory.
      error ('kovrel:sos:data', ...
             '%s: the data x must be a full matrix of columns (sparse only as a vector)', who);
    end
  elseif ~isempty (x) && ~isvector (x)
    error ('kovrel:sos:data', '%s: the data x must be a vector', who);
  end
  if ~isa (x, 'double')
    x = double (x);
  end
end
