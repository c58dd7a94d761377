function [b, a] = tf_check (b, a, who, id)
% TF_CHECK  The coefficients (b, a) as real double rows, or a clear error
% with the identifier ID.
  ok = @(v) isnumeric (v) && isreal (v) && isvector (v) && ~isempty (v);
  if ~(ok (b) && ok (a))
    error (id, '%s: b and a must be nonempty real vectors', who);
  end
  b = double (b(:)');
  a = double (a(:)');
  if any (~isfinite ([b a]))
    error (id, '%s: b and a must be finite', who);
  end
  if a(1) == 0
    error (id, '%s: a(1) must not be zero', who);
  end
end
