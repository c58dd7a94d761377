% The cascade modules against the signal package's sosfilt and filtfilt and
% Octave's filter, medians of the same run: 10^7 samples through
% butter (2S, 0.1) as S = 2, 5 and 10 sections; the same in blocks of 1000
% with the structure (or filter's state) passed back, against filter on the
% equivalent transfer function; and the zero-phase run against filtfilt on
% that transfer function (at 20 poles the transfer function itself is
% unstable, which costs filter and filtfilt nothing in time).
1;

function sos_blocks (filt, x, len)
  for at = 0:len:numel (x) - len
    [filt, y] = kovrel_sosfilter (filt, x(at+1:at+len));
  end
end

function filter_blocks (num, den, x, len)
  z = zeros (numel (den) - 1, 1);
  for at = 0:len:numel (x) - len
    [y, z] = filter (num, den, x(at+1:at+len), z);
  end
end

function [filt, num, den] = design (S)
  % conjugate poles paired here: zp2sos of signal 1.4.3 returns rows with
  % a0 = 0 for some of these designs
  [z, p, k] = butter (2 * S, 0.1);
  z = cplxpair (z);
  p = cplxpair (p);
  sos = zeros (S, 6);
  num = k;
  den = 1;
  for s = 1:S
    sos(s, :) = [real(poly (z(2*s-1:2*s))), real(poly (p(2*s-1:2*s)))];
    num = conv (num, sos(s, 1:3));
    den = conv (den, sos(s, 4:6));
  end
  filt = struct ('name', 'bench', 'fs', 1, 'sos', sos, 'gain', k, 'state', []);
end

pkg load signal
randn ('seed', 5);
x = randn (1e7, 1);
for S = [2, 5, 10]
  [filt, num, den] = design (S);
  % sosfilt takes the gain folded into the first section
  sosg = filt.sos;
  sosg(1, 1:3) *= filt.gain;
  tag = sprintf ('%d sections, 10^7', S);
  t_k = bench_median (@() kovrel_sosfilter (filt, x), 5);
  t_p = bench_median (@() sosfilt (sosg, x), 3);
  bench_row ('sos', ['kovrel_sosfilter ' tag], t_k, 'sosfilt (signal)', t_p);
  t_k = bench_median (@() sos_blocks (filt, x, 1000), 5);
  t_p = bench_median (@() filter_blocks (num, den, x, 1000), 5);
  bench_row ('sos', sprintf ('kovrel_sosfilter %d sect., 10^4 x 1000', S), t_k, ...
             'filter with state (tf)', t_p);
  t_k = bench_median (@() kovrel_sosfiltfilt (filt, x), 5);
  t_p = bench_median (@() filtfilt (num, den, x), 3);
  bench_row ('sos', ['kovrel_sosfiltfilt ' tag], t_k, 'filtfilt (signal, tf)', t_p);
end
