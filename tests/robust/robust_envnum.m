function v = robust_envnum(name, default)
% The number in environment variable NAME, or DEFAULT when it is unset.
  v = default;
  s = getenv(name);
  if ~isempty(s)
    v = str2double(s);
  end
end
