function [R, plan, opts, ia, ib] = lpsd_cross (fname, x, y, fs, args, kind)
% LPSD_CROSS  Checked data and one pass of every pair, for the cross functions.
%   [R, PLAN, OPTS, IA, IB] = LPSD_CROSS (FNAME, X, Y, FS, ARGS) checks the
%   data of kovrel_cpsd, kovrel_mscohere or kovrel_tfestimate (FNAME), runs
%   the module over the columns of [X, Y] with every pair (lpsd_estimate),
%   and returns the channel numbers of X's columns (IA) and of Y's (IB),
%   so that R.P(:, IA, IB) is the block that relates X to Y.  An empty Y
%   relates the columns of X to each other: IB = IA.  A vector counts as
%   one column.  X and Y may be records on disk (kovrel_file), both of
%   them (or X alone with an empty Y): their channels take the place of
%   columns.

  if nargin < 4
    error ('kovrel:lpsd:usage', ...
           '%s: usage: [est, f, info] = %s (x, y, fs, name, value, ...)', fname, fname);
  end
  if lpsd_is_source (x) || lpsd_is_source (y)
    [Z, ia, ib] = on_disk (fname, x, y);
    [R, plan, opts] = estimate (fname, Z, fs, args, kind, ia, ib);
    return;
  end
  x = as_columns (fname, x, 'x');
  if isempty (y) && (isnumeric (y) || islogical (y))
    Z = x;
    ia = 1:size (x, 2);
    ib = ia;
  else
    y = as_columns (fname, y, 'y');
    if size (y, 1) ~= size (x, 1)
      error ('kovrel:lpsd:data', ...
             '%s: x and y must hold the same number of samples (%d and %d)', ...
             fname, size (x, 1), size (y, 1));
    end
    % The module reads a 1 x C row as one channel of C samples, so one
    % sample of several channels has no layout it takes.
    if size (x, 1) < 2
      error ('kovrel:lpsd:data', ...
             ['%s: x and y hold one sample each; cross spectra need at least 2 ' ...
              'samples'], fname);
    end
    Z = [x, y];
    ia = 1:size (x, 2);
    ib = size (x, 2) + (1:size (y, 2));
  end
  [R, plan, opts] = estimate (fname, Z, fs, args, kind, ia, ib);
end

% One estimate of the whole record, or with 'stretch' the estimate of each
% stretch (lpsd_stretches; R is then its struct, with R.kind).
function [R, plan, opts] = estimate (fname, Z, fs, args, kind, ia, ib)
  names = args(1:2:end);
  if any (cellfun (@(n) ischar (n) && strcmpi (n, 'stretch'), names))
    R = lpsd_stretches (fname, Z, fs, args, kind, ia, ib);
    plan = R.plan;
    opts = [];
    return;
  end
  [R, plan, opts] = lpsd_estimate (fname, Z, fs, args, 'all');
end

function v = as_columns (fname, v, name)
  if ~isnumeric (v) || ~isreal (v)
    error ('kovrel:lpsd:data', '%s: the data %s must be real numbers', fname, name);
  end
  if isempty (v) || ndims (v) > 2
    error ('kovrel:lpsd:data', ...
           '%s: the data %s must be a vector or a matrix of columns', fname, name);
  end
  if isvector (v)
    v = v(:);
  end
  % Refused before the copy: a sparse record of more samples than the
  % module counts would be filled out to gigabytes first.
  if size (v, 1) > 2147483647
    error ('kovrel:lpsd:data', ...
           '%s: the data %s have more than 2147483647 samples per channel (kovrel_file streams longer records)', ...
           fname, name);
  end
  if ~isa (v, 'double') || issparse (v)
    % A sparse matrix of few entries may stand for more samples than the
    % machine can hold once filled out. One beyond any machine's memory is
    % refused without the attempt: a failed allocation is an exception not
    % every allocator Octave runs on can raise (valgrind's aborts).
    if numel (v) > 2^37
      no_memory_for (fname, name, v);
    end
    try
      v = full (double (v));
    catch err
      if ~strcmp (err.identifier, 'Octave:bad-alloc')
        rethrow (err);
      end
      no_memory_for (fname, name, v);
    end
  end
end

function no_memory_for (fname, name, v)
  error ('kovrel:lpsd:memory', '%s: no memory for the data %s as a full %d x %d matrix', ...
         fname, name, size (v, 1), size (v, 2));
end

% Records on disk: the channels of x's sources, then those of y's.
function [Z, ia, ib] = on_disk (fname, x, y)
  if ~lpsd_is_source (x) || ~(isempty (y) && ~isstruct (y) || lpsd_is_source (y))
    error ('kovrel:lpsd:data', ...
           ['%s: x and y must both be records on disk (kovrel_file) or both be ' ...
            'data in memory'], fname);
  end
  [nx, cx] = lpsd_source_size (fname, x, 'x');
  ia = 1:cx;
  if isempty (y)
    Z = x(:)';
    ib = ia;
    return;
  end
  [ny, cy] = lpsd_source_size (fname, y, 'y');
  if ny ~= nx
    error ('kovrel:lpsd:data', ...
           '%s: x and y must hold the same number of samples (%d and %d)', fname, nx, ny);
  end
  if ~isequal (fieldnames (x), fieldnames (y))
    y = orderfields (y, x);
  end
  Z = [x(:)', y(:)'];
  ib = cx + (1:cy);
end
