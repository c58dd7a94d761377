function sos_check (s, who)
% SOS_CHECK  Raise a clear error unless S is a usable section structure.
%   SOS_CHECK (S, WHO) checks what the cascade modules read, so that a
%   caller of the toolbox gets an error with an identifier and the name
%   of the function called.

  if ~(isstruct (s) && numel (s) == 1)
    error ('kovrel:sos:struct', ...
           '%s: the first argument must be a section structure (see kovrel_sos_from_zpk)', who);
  end
  need = {'name', 'fs', 'sos', 'gain', 'state'};
  for k = 1:numel (need)
    if ~isfield (s, need{k})
      error ('kovrel:sos:struct', ...
             '%s: the section structure has no field ''%s''', who, need{k});
    end
  end
  sos = s.sos;
  if ~(isa (sos, 'double') && isreal (sos) && ndims (sos) == 2 ...
       && size (sos, 2) == 6 && size (sos, 1) >= 1)
    error ('kovrel:sos:sections', ...
           '%s: sos must be a real S x 6 double matrix, S >= 1', who);
  end
  if any (~isfinite (sos(:)))
    error ('kovrel:sos:sections', '%s: sos must be finite', who);
  end
  if any (sos(:, 4) ~= 1)
    error ('kovrel:sos:sections', ...
           '%s: every section needs a0 = 1 (normalise with kovrel_sos_from_sos)', who);
  end
  g = s.gain;
  if ~(isa (g, 'double') && isreal (g) && numel (g) == 1 && isfinite (g))
    error ('kovrel:sos:gain', '%s: gain must be a finite real double scalar', who);
  end
  z = s.state;
  % An empty state of another class (struct ([]), {}) is no state at rest:
  % the module takes [] or the matrix, and isfinite takes numbers only.
  if ~(isa (z, 'double') && isreal (z) && ~issparse (z) && ndims (z) == 2 ...
       && (isempty (z) || isequal (size (z), [size(sos, 1), 2])))
    error ('kovrel:sos:state', ...
           '%s: state must be [] (at rest) or a real %d x 2 double matrix', who, size (sos, 1));
  end
  if any (~isfinite (z(:)))
    error ('kovrel:sos:state', ...
           '%s: state holds NaN or Inf (the filter saw a non-finite sample); reset it with kovrel_sos_reset', who);
  end
  if ~ischar (s.name)
    error ('kovrel:sos:name', '%s: name must be a character array', who);
  end
  fs = s.fs;
  if ~(isa (fs, 'double') && isreal (fs) && numel (fs) == 1 && isfinite (fs) && fs > 0)
    error ('kovrel:sos:fs', '%s: fs must be a positive finite double scalar', who);
  end
end
