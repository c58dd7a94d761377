function [M, plan, opts, R, ia, ib] = lpsd_mimo (fname, x, y, fs, args)
% LPSD_MIMO  Many inputs, one output at a time, for the 'mimo' forms.
%   [M, PLAN, OPTS, R, IA, IB] = LPSD_MIMO (FNAME, X, Y, FS, ARGS) runs
%   every pair of the columns of [X, Y] once (lpsd_cross) and forms, for
%   each column k of Y, the multiple-input estimates of Y(:, k) over all of
%   X's columns (kovrel_mimo_core): M(k).H, .coh, .pcoh, .contrib,
%   .residual, ... with their sds, .cond and .flags.  Flagged frequencies
%   draw warnings naming them.  X and Y may be records on disk.

  if isempty (y) && ~isstruct (y)
    error ('kovrel:lpsd:data', ...
           '%s: the ''mimo'' form needs the outputs y (X holds the inputs)', fname);
  end
  % The output's samples among the inputs' columns (compared as they are:
  % other kinds are lpsd_cross's to convert or refuse).
  if isa (x, 'double') && isa (y, 'double') && ~issparse (x) && ~issparse (y) ...
     && isreal (x) && isreal (y) && ndims (x) == 2 && isvector (y) && size (x, 1) == numel (y)
    same = find (all (bsxfun (@eq, x, y(:)), 1), 1);
    if ~isempty (same)
      error ('kovrel:lpsd:channels', ...
             '%s: the output y is also among the inputs (column %d of X): it would explain itself', ...
             fname, same);
    end
  end
  names = args(1:2:end);
  if any (cellfun (@(n) ischar (n) && strcmpi (n, 'stretch'), names))
    error ('kovrel:lpsd:stretch', ...
           '%s: the ''mimo'' form takes no ''stretch'': it estimates the whole record', fname);
  end
  [R, plan, opts, ia, ib] = lpsd_cross (fname, x, y, fs, args, 'cpsd');
  scaling = opts.scaling;
  for k = 1:numel (ib)
    mo = struct ('inputs', ia, 'output', ib(k), 'average', opts.average, 'scaling', scaling);
    try
      Mk = kovrel_mimo_core (R, mo);
    catch err
      msg = regexprep (err.message, '^### ', '');
      error (err.identifier, '%s: %s', fname, msg);
    end
    warn_flags (fname, plan.f, Mk.flags, numel (ia));
    M(k) = Mk;
  end
end

function warn_flags (fname, f, flags, q)
  says = {1, 'kovrel:lpsd:illConditioned', ...
          'the inputs'' matrix is badly conditioned (condition number above 1e8)'; ...
          2, 'kovrel:lpsd:singular', ...
          ['the inputs'' matrix is singular (fully coherent inputs, or one without ' ...
           'power); H, the partial coherences and the contributions are NaN there']; ...
          4, 'kovrel:lpsd:fewAverages', ...
          sprintf('there are fewer than q + 1 = %d effective averages; no error figures there', q + 1); ...
          8, 'kovrel:lpsd:undefined', ...
          'the spectral matrix holds NaN or Inf, or the output has no power'; ...
          16, 'kovrel:lpsd:indefinite', ...
          ['the multiple coherence exceeds 1: the spectral matrix is not positive ' ...
           'definite (the median''s cross powers need not form one)']};
  for s = 1:size (says, 1)
    hit = find (bitand (flags, says{s, 1}));
    if isempty (hit)
      continue;
    end
    shown = sprintf ('%.6g Hz, ', f(hit(1:min (5, end))));
    shown = shown(1:end-2);
    if numel (hit) > 5
      shown = sprintf ('%s and %d more', shown, numel (hit) - 5);
    end
    warning (says{s, 2}, '%s: at %d of %d frequencies (%s) %s', fname, numel (hit), ...
             numel (f), shown, says{s, 3});
  end
end
