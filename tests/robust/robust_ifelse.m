function r = robust_ifelse(c, a, b)
% A when C holds, else B (both already evaluated).
  if c
    r = a;
  else
    r = b;
  end
end
