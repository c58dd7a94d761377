function [R, plan, opts, ia, ib] = lpsd_cross (fname, x, y, fs, args)
% LPSD_CROSS  Checked data and one pass of every pair, for the cross functions.
%   [R, PLAN, OPTS, IA, IB] = LPSD_CROSS (FNAME, X, Y, FS, ARGS) checks the
%   data of kovrel_cpsd, kovrel_mscohere or kovrel_tfestimate (FNAME), runs
%   the module over the columns of [X, Y] with every pair (lpsd_estimate),
%   and returns the channel numbers of X's columns (IA) and of Y's (IB),
%   so that R.P(:, IA, IB) is the block that relates X to Y.  An empty Y
%   relates the columns of X to each other: IB = IA.  A vector counts as
%   one column.

  if nargin < 4
    error ('kovrel:lpsd:usage', ...
           '%s: usage: [est, f, info] = %s (x, y, fs, name, value, ...)', fname, fname);
  end
  x = as_columns (fname, x, 'x');
  if isempty (y)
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
    Z = [x, y];
    ia = 1:size (x, 2);
    ib = size (x, 2) + (1:size (y, 2));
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
  if ~isa (v, 'double') || issparse (v)
    v = full (double (v));
  end
end
