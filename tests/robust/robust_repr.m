function s = robust_repr(v, limit)
% s = robust_repr(v, limit)
%
% Octave source text that rebuilds v (class, shape and every value,
% including NaN, Inf and -0), for printing a call as a repro. Arrays of more
% than `limit` elements (default: no limit) are abbreviated, which makes
% the text a description instead of a repro.
  if nargin < 2
    limit = Inf;
  end
  sz = size(v);
  if isa(v, 'function_handle')
    s = func2str(v);
    if s(1) ~= '@'
      s = ['@' s];
    end
  elseif iscell(v)
    if isempty(v)
      s = sprintf('cell(%s)', dims(sz));
    else
      parts = cellfun(@(e) robust_repr(e, limit), v(:).', 'UniformOutput', false);
      s = reshaped(['{' strjoin(parts, ', ') '}'], sz);
    end
  elseif isstruct(v)
    fn = fieldnames(v);
    if isempty(fn)
      s = sprintf('repmat(struct(), %s)', dims(sz));
    elseif numel(v) == 1
      parts = cell(1, numel(fn));
      for i = 1:numel(fn)
        parts{i} = sprintf('''%s'', {%s}', fn{i}, robust_repr(v.(fn{i}), limit));
      end
      s = ['struct(' strjoin(parts, ', ') ')'];
    else
      c = struct2cell(v(:).');
      c = reshape(c, numel(fn), []);
      names = strjoin(cellfun(@(f) ['''' f ''''], fn.', 'UniformOutput', false), ', ');
      if isempty(c)
        body = sprintf('cell(%d, 0)', numel(fn));
      else
        cols = cell(1, size(c, 2));
        for j = 1:size(c, 2)
          cols{j} = strjoin(cellfun(@(e) robust_repr(e, limit), c(:, j).', ...
                                    'UniformOutput', false), '; ');
        end
        body = ['[{' strjoin(cols, '}, {') '}]'];
      end
      s = sprintf('reshape(cell2struct(%s, {%s}, 1), %s)', body, names, dims(sz));
    end
  elseif issparse(v)
    [i, j, x] = find(v);
    s = sprintf('sparse(%s, %s, %s, %d, %d)', numbers(i(:).', limit), ...
                numbers(j(:).', limit), robust_repr(full(x(:).'), limit), sz(1), sz(2));
  elseif ischar(v)
    if numel(v) > max(limit, 80)
      s = sprintf('repmat(''?'', %s) %% %d characters not shown', dims(sz), numel(v));
    elseif isempty(v)
      s = sprintf('char(zeros(%s))', dims(sz));
    elseif size(v, 1) == 1 && ndims(v) == 2 && all(v >= 32 & v <= 126)
      s = ['''' strrep(v, '''', '''''') ''''];
    else
      s = reshaped(sprintf('char(%s)', numbers(double(v(:).'), limit)), sz);
    end
  else
    cls = class(v);
    if isempty(v)
      if islogical(v)
        s = sprintf('false(%s)', dims(sz));
      else
        s = sprintf('zeros(%s, ''%s'')', dims(sz), cls);
      end
      if ~isreal(v)
        s = sprintf('complex(%s)', s);
      end
      return;
    end
    if isreal(v)
      body = numbers(v(:).', limit);
    else
      body = sprintf('complex(%s, %s)', numbers(real(v(:).'), limit), ...
                     numbers(imag(v(:).'), limit));
    end
    if islogical(v)
      body = sprintf('logical(%s)', body);
    elseif ~strcmp(cls, 'double')
      body = sprintf('%s(%s)', cls, body);
    end
    s = reshaped(body, sz);
  end
end

function s = numbers(x, limit)
  if numel(x) > limit
    s = sprintf('[%s ...] %% %d values, first shown', numbers(x(1:min(4, end)), Inf), numel(x));
    return;
  end
  if isinteger(x)
    parts = arrayfun(@(e) sprintf('%d', e), x, 'UniformOutput', false);
  else
    x = double(x);
    parts = cell(1, numel(x));
    for i = 1:numel(x)
      e = x(i);
      if isnan(e)
        parts{i} = 'NaN';
      elseif isinf(e)
        parts{i} = sprintf('%sInf', repmat('-', 1, e < 0));
      elseif e == 0 && 1 / e < 0
        parts{i} = '-0';
      else
        parts{i} = sprintf('%.17g', e);
      end
    end
  end
  if isscalar(x)
    s = parts{1};
  else
    s = ['[' strjoin(parts, ' ') ']'];
  end
end

function s = reshaped(body, sz)
  if numel(sz) == 2 && sz(1) == 1
    s = body;
  else
    s = sprintf('reshape(%s, %s)', body, dims(sz));
  end
end

function s = dims(sz)
  s = strjoin(arrayfun(@(d) sprintf('%d', d), sz, 'UniformOutput', false), ', ');
end
