function t = lpsd_is_source (x)
% LPSD_IS_SOURCE  True for a record on disk as kovrel_file describes it.
  t = isstruct (x) && ~isempty (x) && isfield (x, 'source') ...
      && all (cellfun (@(s) ischar (s) && strcmp (s, 'kovrel_file'), {x.source}));
end
