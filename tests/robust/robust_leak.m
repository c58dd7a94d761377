function robust_leak()
% Placeholder until the resident-memory check lands.
  printf('robust: SKIP leak check not written yet\n');
  exit(77);
end
