function [why, cat] = robust_check(module, nout, args, expect, failed, outs, msg, txt)
% [why, cat] = robust_check(module, nout, args, expect, failed, outs, msg, txt)
%
% Judges one call. why is '' when the outcome is acceptable, otherwise a
% short reason. cat names the outcome: 'ok', 'error' (one of the module's
% own messages), 'noresult' (the window module's specified return without a
% result after makewin failed) or 'hostalloc' (the host refused an
% allocation and raised its own error).
%   failed: true when the call raised an error with message msg
%   outs:   the requested results of a call that returned
%   txt:    what the call printed (evalc)
  why = '';
  cat = 'ok';
  if failed
    [why, cat] = check_error(module, expect, msg, txt);
    return;
  end
  if any(strcmp(expect.kind, {'exact', 'fail'}))
    why = 'returned, but must fail';
    if strcmp(expect.kind, 'exact')
      why = [why ' with "' expect.text '"'];
    end
    return;
  end
  if nout == 0
    return;
  end
  switch module
    case 'kovrel_specwin'
      why = check_specwin(args, expect, outs);
    case 'kovrel_lpsd_core'
      why = check_lpsd(expect, outs);
    case 'kovrel_plan_core'
      if ischar(args{1}) && strcmp(args{1}, 'rms')
        % The RMS of a density: a real result, of a row per band or of
        % the density's size for the cumulative curve.
        if ~(isnumeric(outs{1}) && isreal(outs{1}))
          why = 'rms: not a real result';
        end
      elseif ischar(args{1})
        why = check_options(outs);
      else
        why = check_plan(expect, outs);
      end
    case 'kovrel_cpsd_core'
      why = check_cpsd(args, expect, outs);
    case 'kovrel_stream_core'
      if expect.sizes
        why = check_sizes(args, outs);
      else
        why = check_cpsd(args, expect, outs);
      end
    case {'kovrel_sosfilter', 'kovrel_sosfiltfilt'}
      why = check_cascade(module, args, expect, outs);
    case 'kovrel_mimo_core'
      why = check_mimo(args, outs);
    otherwise
      why = check_filter(expect, outs);
  end
end

function [why, cat] = check_error(module, expect, msg, txt)
  why = '';
  cat = 'error';
  prefix = [module ': '];
  if ~strncmp(msg, prefix, numel(prefix))
    % The window module's specified end after a failed makewin: it returns
    % without setting its result, and the host complains about that.
    if strcmp(module, 'kovrel_specwin') && ~isempty(strfind(txt, '* got -1 from makewin()')) ...
        && ~isempty(regexp(msg, 'undefined', 'once'))
      cat = 'noresult';
      if strcmp(expect.kind, 'success')
        why = ['failed, but must succeed: ' msg];
      end
      return;
    end
    why = ['error text not from the module: ' msg];
    return;
  end
  t = msg(numel(prefix) + 1:end);
  if ~isempty(t) && t(end) == "\n"
    t = t(1:end - 1);
  end
  if ~isempty(regexp(t, '^failed to allocate \d+ bytes of memory$', 'once'))
    cat = 'hostalloc';
    if strcmp(expect.kind, 'success')
      why = ['failed, but must succeed: ' msg];
    end
    return;
  end
  if strcmp(expect.kind, 'success')
    why = ['failed, but must succeed: ' msg];
    return;
  end
  if strcmp(expect.kind, 'exact') && ~strcmp(t, expect.text)
    why = sprintf('error "%s", expected "%s"', t, expect.text);
    return;
  end
  if any(t < 32 & t ~= 9 & t ~= 10) || any(t > 126)
    why = ['unprintable byte in error text: ' msg];
    return;
  end
  known = strncmp(t, '### ', 4) && numel(t) > 4;
  if any(strcmp(module, {'kovrel_iirfilter', 'kovrel_filtfilt'}))
    known = known || any(strcmp(t, {'Above field is empty!', ...
      ['the number of denominator coefficients must be greater than' blanks(17) ...
       'or equal to the number of numerator coefficients.']}));
  end
  if ~known
    why = ['unknown error text: ' msg];
  end
end

function why = check_specwin(args, expect, outs)
  why = '';
  w = outs{1};
  if numel(args) == 0
    if ~(ischar(w) && isequal(size(w), [31 11]))
      why = sprintf('names list is %s %s, not 31x11 char', class(w), dims(w));
    end
    return;
  end
  names = {'name', 'alpha', 'psll', 'rov', 'nenbw', 'w3db', 'flatness', 'ws', ...
           'ws2', 'nfft', 'win'};
  if ~isstruct(w) || ~isequal(size(w), [1 1])
    why = sprintf('window is %s %s, not a 1x1 struct', class(w), dims(w));
    return;
  end
  if ~isequal(fieldnames(w).', names)
    why = ['window fields are ' strjoin(fieldnames(w).', ',')];
    return;
  end
  if ~(ischar(w.name) && size(w.name, 1) <= 1)
    why = 'window name is not a character row';
    return;
  end
  for i = 2:10
    v = w.(names{i});
    if ~(isa(v, 'double') && isreal(v) && isequal(size(v), [1 1]))
      why = sprintf('window field %s is %s %s, not a real double scalar', ...
                    names{i}, class(v), dims(v));
      return;
    end
  end
  n = expect.nfft;
  if isnan(n)
    n = w.nfft;
  end
  if ~(isa(w.win, 'double') && isreal(w.win) && isequal(size(w.win), [1 n]) && w.nfft == n)
    why = sprintf('win is %s %s with nfft %g, expected 1x%g', class(w.win), ...
                  dims(w.win), w.nfft, n);
    return;
  end
  % The sums and the measured bandwidth describe the samples returned.
  x = w.win;
  scale = max(1, sum(abs(x)));
  if ~(tol_equal(w.ws, sum(x), scale) && tol_equal(w.ws2, sum(x .^ 2), max(1, sum(x .^ 2))) ...
       && (tol_equal(w.nenbw, n * w.ws2 / w.ws ^ 2, abs(w.nenbw)) || ...
           (isnan(w.nenbw) && w.ws == 0)))
    why = sprintf('window %s of %d samples: ws %.17g, ws2 %.17g, nenbw %.17g disagree with win', ...
                  w.name, n, w.ws, w.ws2, w.nenbw);
    return;
  end
  switch expect.tkind
    case 'Kaiser'
      if ~strcmp(w.name, 'Kaiser')
        why = ['Kaiser request gave window ' w.name];
      end
    case {'Flattop', 'unknown'}
      if ~any(strcmp(w.name, {'HFT90D', 'HFT116D', 'HFT144D', 'HFT169D', ...
                              'HFT196D', 'HFT223D', 'HFT248D'}))
        why = ['flat-top search gave window ' w.name];
      end
  end
end

function why = check_lpsd(expect, outs)
  why = '';
  if numel(outs) ~= 3
    why = sprintf('%d results, not 3', numel(outs));
    return;
  end
  for i = 1:3
    v = outs{i};
    if ~(isa(v, 'double') && isreal(v) && ~issparse(v) && isequal(size(v), [expect.nf 1]))
      why = sprintf('result %d is %s %s, expected %dx1 double', i, class(v), dims(v), expect.nf);
      return;
    end
  end
  % P = Pxx enbw up to rounding, and P is a mean of squared magnitudes.
  [P, Pxx, enbw] = outs{:};
  ok = isfinite(P) & isfinite(Pxx) & isfinite(enbw) & P > 1e-280 & P < 1e280;
  rel = abs(P(ok) - Pxx(ok) .* enbw(ok)) ./ P(ok);
  if any(rel > 1e-12)
    [~, j] = max(rel);
    idx = find(ok);
    why = sprintf('P(%d) = %.17g differs from Pxx enbw = %.17g', idx(j), P(idx(j)), ...
                  Pxx(idx(j)) * enbw(idx(j)));
  elseif any(P < 0)
    why = sprintf('P(%d) is negative', find(P < 0, 1));
  end
end

function why = check_cpsd(args, expect, outs)
% A result structure of the documented layout; P = Pxx enbw; the full
% matrix Hermitian with a real non-negative diagonal.
  why = '';
  R = outs{1};
  if ~isstruct(R) || ~isequal(size(R), [1 1])
    why = 'result is not a 1x1 structure';
    return;
  end
  nf = numel(R.n);
  if isfield(expect, 'nf') && strcmp(expect.kind, 'success') && nf ~= expect.nf
    why = sprintf('%d frequencies, expected %d', nf, expect.nf);
    return;
  end
  for f = {'n', 'hop', 'K', 'Keff', 'ws', 'ws2', 'enbw', 'sd'}
    v = R.(f{1});
    if ~(isa(v, 'double') && isreal(v) && isequal(size(v), [nf 1]))
      why = sprintf('R.%s is %s %s, expected %dx1 double', f{1}, class(v), dims(v), nf);
      return;
    end
  end
  all = isfield(R, 'coh');
  P = R.P;
  Pxx = R.Pxx;
  C = size(P, 2);
  if all
    want = [nf C C];
  else
    want = [nf C];
  end
  sz = size(P);
  sz(end + 1:3) = 1;
  want(end + 1:3) = 1;
  if ~isequal(sz, want) || ~isequal(size(Pxx), size(P))
    why = sprintf('P is %s, Pxx %s', dims(P), dims(Pxx));
    return;
  end
  e = repmat(R.enbw, [1 C C]);
  e = e(:, 1:C, 1:(1 + (C - 1) * all));
  % Away from the ends of the range, where Pxx or enbw lose their digits.
  ok = isfinite(P) & isfinite(Pxx) & abs(P) > 1e-280 & abs(P) < 1e280 & ...
       abs(Pxx) > 1e-280 & abs(Pxx) < 1e280 & e > 1e-280 & e < 1e280;
  rel = abs(P(ok) - Pxx(ok) .* e(ok)) ./ abs(P(ok));
  if any(rel > 1e-12)
    why = 'P differs from Pxx enbw';
  elseif all
    for a = 1:C
      d = P(:, a, a);
      if any(imag(d) ~= 0) || any(real(d) < 0)
        why = 'diagonal not real and non-negative';
        return;
      end
      for b = 1:C
        if ~isequaln(P(:, a, b), conj(P(:, b, a)))
          why = 'P not Hermitian';
          return;
        end
      end
    end
  elseif any(P(:) < 0)
    why = 'negative auto spectrum';
  end
end

function why = check_mimo(args, outs)
% The results' sizes, flags of the documented bits, nothing NaN unflagged.
  why = '';
  M = outs{1};
  nf = numel(args{1}.K);
  q = numel(args{2}.inputs);
  if ~isstruct(M) || ~isequal(size(M.H), [nf q]) || ~isequal(size(M.coh), [nf 1]) ...
     || ~isequal(size(M.flags), [nf 1])
    why = 'results of the wrong form';
    return;
  end
  if any(M.flags ~= fix(M.flags) | M.flags < 0 | M.flags > 31)
    why = 'flags of no documented bit';
    return;
  end
  quiet = M.flags == 0;
  if any(~isfinite(M.coh(quiet))) || any(any(~isfinite(M.H(quiet, :))))
    why = 'NaN or Inf at an unflagged frequency';
  end
end

function why = check_sizes(args, outs)
% The size form: one element per source, whole numbers that fit the file.
  why = '';
  I = outs{1};
  src = args{1};
  if ~isstruct(I) || ~isequal(size(I), [1 numel(src)]) || ...
     ~isequal(fieldnames(I), {'N'; 'C'; 'channels'; 'fs'})
    why = 'the size form returned no 1 x S structure of N, C, channels, fs';
    return;
  end
  % Only a sound file has a rate of its own.
  for k = 1:numel(I)
    if ~(isempty(I(k).fs) || (isscalar(I(k).fs) && I(k).fs > 0 && ...
         strcmp(src(min(k, numel(src))).format, 'sound')))
      why = 'the size form told a rate for a file that is no sound file';
      return;
    end
  end
  for k = 1:numel(I)
    v = [I(k).N, I(k).C, I(k).channels];
    if ~(isa(v, 'double') && all(v >= 0) && all(v == fix(v)) && I(k).C >= 1)
      why = sprintf('the size form told N %g, C %g, channels %g', v);
      return;
    end
  end
end

function t = tol_equal(a, b, scale)
  t = abs(a - b) <= 1e-12 * scale || (isnan(a) && isnan(b)) || a == b;
end

function why = check_filter(expect, outs)
  why = '';
  names = {'name', 'fs', 'ntaps', 'a', 'b', 'gain', 'histin', 'histout'};
  F = outs{1};
  if ~isstruct(F) || ~isequal(size(F), [1 1])
    why = sprintf('filter is %s %s, not a 1x1 struct', class(F), dims(F));
    return;
  end
  if ~isequal(fieldnames(F).', names)
    why = ['filter fields are ' strjoin(fieldnames(F).', ',')];
    return;
  end
  if ~(ischar(F.name) && size(F.name, 1) <= 1)
    why = 'filter name is not a character row';
    return;
  end
  for i = 2:8
    v = F.(names{i});
    if ~(isa(v, 'double') && isreal(v) && ~issparse(v) && size(v, 1) <= 1 && ndims(v) == 2)
      why = sprintf('filter field %s is %s %s, not a real double row', names{i}, ...
                    class(v), dims(v));
      return;
    end
  end
  nt = F.ntaps;
  if ~(isscalar(nt) && isscalar(F.fs) && isscalar(F.gain) && nt >= 1 && nt <= 40 ...
       && numel(F.b) == nt && F.b(1) == 1 && numel(F.histout) == nt - 1 ...
       && numel(F.a) >= 1 && numel(F.a) <= nt && numel(F.histin) <= nt - 1)
    why = sprintf('filter sizes: ntaps %s, a %s, b %s (b(1) %s), histin %s, histout %s', ...
                  mat2str(nt), dims(F.a), dims(F.b), mat2str(F.b(1:min(1, end))), ...
                  dims(F.histin), dims(F.histout));
    return;
  end
  if strcmp(expect.kind, 'success') && ~(nt == expect.ntaps && numel(F.a) == expect.na ...
      && numel(F.histin) == expect.na - 1)
    why = sprintf('filter of %d taps, %d numerator values came back with ntaps %g, a %s, histin %s', ...
                  expect.ntaps, expect.na, nt, dims(F.a), dims(F.histin));
    return;
  end
  d = outs{2};
  n = expect.ndata;
  if isnan(n)
    n = size(d, 1);
  end
  if ~(isa(d, 'double') && isreal(d) && ~issparse(d) && isequal(size(d), [n 1]))
    why = sprintf('dataout is %s %s, expected %dx1 double', class(d), dims(d), n);
  end
end

function why = check_cascade(module, args, expect, outs)
% kovrel_sosfilter: the caller's structure with an S x 2 state, and y
% shaped like x; kovrel_sosfiltfilt: y shaped like x.
  why = '';
  dbl = @(v) isa(v, 'double') && isreal(v) && ~issparse(v);
  if strcmp(module, 'kovrel_sosfiltfilt')
    y = outs{1};
    if ~(dbl(y) && isequal(size(y), expect.xsize))
      why = sprintf('y is %s %s, expected %s', class(y), dims(y), mat2str(expect.xsize));
    end
    return;
  end
  F = outs{1};
  if ~(isstruct(F) && isequal(size(F), [1 1]))
    why = sprintf('filt is %s %s, not a 1x1 struct', class(F), dims(F));
    return;
  end
  if ~isequal(fieldnames(F), fieldnames(args{1}))
    why = ['filt fields are ' strjoin(fieldnames(F).', ',')];
    return;
  end
  S = rows(args{1}.sos);
  if ~(dbl(F.state) && isequal(size(F.state), [S 2]))
    why = sprintf('state is %s %s, expected %dx2', class(F.state), dims(F.state), S);
    return;
  end
  others = setdiff(fieldnames(F), {'state'});
  for i = 1:numel(others)
    same = same_value(F.(others{i}), args{1}.(others{i}));
    if ~same
      why = ['field ' others{i} ' not carried untouched'];
      return;
    end
  end
  if numel(outs) >= 2
    y = outs{2};
    if ~(dbl(y) && isequal(size(y), expect.xsize))
      why = sprintf('y is %s %s, expected %s', class(y), dims(y), mat2str(expect.xsize));
    end
  end
end

function t = same_value(a, b)
% Equal class, size and values, NaN matching NaN. isequaln makes a sparse
% array full, and Octave 7's isequal and isequaln fail on some structure
% arrays with character fields: sparse arrays are compared by their
% entries, and a failing comparison falls back to the printed values.
  if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b)) || issparse(a) ~= issparse(b)
    t = false;
  elseif issparse(a)
    [ia, ja, va] = find(a);
    [ib, jb, vb] = find(b);
    t = isequal(ia, ib) && isequal(ja, jb) && isequaln(va, vb);
  else
    try
      t = isequaln(a, b);
    catch
      t = strcmp(evalc('disp(a)'), evalc('disp(b)'));
    end
  end
end

function s = dims(v)
  s = strjoin(arrayfun(@(d) sprintf('%d', d), size(v), 'UniformOutput', false), 'x');
end

function why = check_options(outs)
% The options, checked: every option of the table once, words in its
% spelling, numbers as finite doubles.
  why = '';
  o = outs{1};
  names = {'window', 'psll', 'Jdes', 'Kdes', 'Kmin', 'fmin', 'fmax', 'olap', 'order', ...
           'average', 'scaling', 'stretch', 'step', 'percentiles', 'level', 'gaps', 'scale', 'unit', 'conf'};
  if ~isstruct(o) || ~isequal(size(o), [1 1]) || ~isequal(fieldnames(o).', names)
    why = 'options are not a 1x1 structure of the table''s options';
    return;
  end
  words = struct('average', {{'mean', 'median'}}, 'scaling', {{'density', 'spectrum', 'asd'}}, ...
                 'gaps', {{'propagate', 'skip'}});
  for f = {'average', 'scaling', 'gaps'}
    if ~any(strcmp(o.(f{1}), words.(f{1})))
      why = sprintf('option %s is not one of the table''s words', f{1});
      return;
    end
  end
  for f = {'Jdes', 'Kdes', 'Kmin', 'order', 'scale', 'conf'}
    v = o.(f{1});
    if ~(isa(v, 'double') && isscalar(v) && isfinite(v))
      why = sprintf('option %s is not a finite double', f{1});
      return;
    end
  end
  if ~(ischar(o.unit) && (isempty(o.unit) || rows(o.unit) == 1) && all(o.unit >= 32 & o.unit <= 126))
    why = 'option unit is not a printable text';
  end
  if ~(o.conf > 0 && o.conf < 1)
    why = 'option conf is not a level between 0 and 1';
  end
end

function why = check_plan(expect, outs)
% A plan: the documented fields, Jdes rows of finite columns, whole
% segment lengths within the record, at least one segment each.
  why = '';
  p = outs{1};
  cols = {'f', 'rdes', 'rpp', 'L', 'm', 'n', 'r', 'navg', 'hop'};
  scalars = {'ravg', 'rmin', 'N', 'fs', 'fmin', 'fmax', 'Jdes', 'Kdes', 'Kmin', 'olap', 'mainlobe'};
  if ~isstruct(p) || ~isequal(size(p), [1 1]) || ...
      ~isequal(fieldnames(p).', [cols, scalars, {'window', 'warnings'}])
    why = 'plan is not a 1x1 structure with the documented fields';
    return;
  end
  J = p.Jdes;
  if ~isnan(expect.nf) && J ~= expect.nf
    why = sprintf('plan of %g frequencies, expected %g', J, expect.nf);
    return;
  end
  for i = 1:numel(cols)
    v = p.(cols{i});
    if ~(isa(v, 'double') && isreal(v) && isequal(size(v), [J 1]) && all(isfinite(v)))
      why = sprintf('plan column %s is %s %s or not finite', cols{i}, class(v), dims(v));
      return;
    end
  end
  for i = 1:numel(scalars)
    v = p.(scalars{i});
    if ~(isa(v, 'double') && isreal(v) && isscalar(v) && isfinite(v))
      why = sprintf('plan scalar %s is not a finite real double', scalars{i});
      return;
    end
  end
  if ~(all(p.n >= 1 & p.n <= p.N & p.n == round(p.n)) && all(p.navg >= 1) && ...
       all(p.hop >= 1 & p.hop <= p.n) && p.fmin < p.fmax && p.fmax <= p.fs / 2 && ...
       all(diff(p.f) >= 0))
    why = 'plan segments, averages or range out of their bounds';
    return;
  end
  if ~(isstruct(p.window) && numel(fieldnames(p.window)) == 11 && numel(p.window.win) == 256)
    why = 'plan window is not a window structure of 256 samples';
  end
end
