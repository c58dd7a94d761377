% The filter modules against Octave's own filter and the signal package's
% filtfilt with the same coefficients, medians of the same run: 10^7
% samples at 3, 5 and 11 taps, and 10^6 samples in blocks of 100 with the
% filter structure (or filter's state) passed back from block to block.
1;

function y = iir_once (flt, x)
  % One call; the data-size line it prints is captured, not shown.
  evalc ('[~, y] = kovrel_iirfilter (flt, x, numel (x));');
end

function y = filtfilt_once (flt, x)
  [~, y] = kovrel_filtfilt (flt, x, numel (x));
end

function iir_blocks (flt, x, len)
  evalc ('for at = 0:len:numel (x) - len, [flt, y] = kovrel_iirfilter (flt, x(at+1:at+len), len); end');
end

function filtfilt_blocks (flt, x, len, n)
  for at = 0:len:numel (x) - len
    [flt, y] = kovrel_filtfilt (flt, x(at+1:at+len), n);
  end
end

function filter_blocks (num, den, x, len)
  z = zeros (numel (den) - 1, 1);
  for at = 0:len:numel (x) - len
    [y, z] = filter (num, den, x(at+1:at+len), z);
  end
end

function flt = filter_struct (num, den)
  n = numel (den) - 1;
  flt = struct ('name', 'bench', 'fs', 1, 'ntaps', n + 1, 'a', num, 'b', den, ...
                'gain', 1, 'histin', zeros (1, n), 'histout', zeros (1, n));
end

pkg load signal
randn ('seed', 5);
x = randn (1e7, 1);
for ntaps = [3, 5, 11]
  [num, den] = butter (ntaps - 1, 0.1);
  flt = filter_struct (num, den);
  tag = sprintf ('%d taps, 10^7', ntaps);
  t_k = bench_median (@() iir_once (flt, x), 5);
  t_p = bench_median (@() filter (num, den, x), 5);
  bench_row ('filter', ['kovrel_iirfilter ' tag], t_k, 'filter', t_p);
  t_k = bench_median (@() filtfilt_once (flt, x), 5);
  t_p = bench_median (@() filtfilt (num, den, x), 5);
  bench_row ('filter', ['kovrel_filtfilt ' tag], t_k, 'filtfilt (signal)', t_p);
end

% What the host itself costs a module that returns 10^7 samples (its
% result is copied into a fresh array on the way back): one tap, a product
% per sample, against the cheapest Octave operation that makes a fresh
% array of that size.
one = struct ('name', 'one', 'fs', 1, 'ntaps', 1, 'a', 1, 'b', 1, 'gain', 1, ...
              'histin', zeros (1, 0), 'histout', zeros (1, 0));
t_k = bench_median (@() iir_once (one, x), 5);
t_p = bench_median (@() x + 1, 5);
bench_row ('filter', 'kovrel_iirfilter 1 tap (host floor)', t_k, 'x + 1 (a fresh array)', t_p);
[num, den] = butter (2, 0.1);

% Blocks of 100: per-call costs dominate.
xb = x(1:1e6);
flt = filter_struct (num, den);
t_p = bench_median (@() filter_blocks (num, den, xb, 100), 5);
t_k = bench_median (@() iir_blocks (flt, xb, 100), 5);
bench_row ('filter', 'kovrel_iirfilter 3 taps, 10^4 x 100', t_k, 'filter with state', t_p);
t_k = bench_median (@() filtfilt_blocks (flt, xb, 100, 100), 5);
bench_row ('filter', 'kovrel_filtfilt 3 taps, 10^4 x 100', t_k, 'filter with state', t_p);
% The same calls with no samples: the structure read and returned alone.
t_k = bench_median (@() filtfilt_blocks (flt, xb, 100, 0), 5);
bench_row ('filter', 'kovrel_filtfilt ndata 0 (host floor)', t_k, 'filter with state', t_p);
