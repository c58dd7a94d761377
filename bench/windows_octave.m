% Windows through the module against Octave's own window functions, at
% 2^16 and 2^20 samples, medians of the same run.
pkg load signal
for n = [2^16, 2^20]
  tag = sprintf ('n=2^%d', round (log2 (n)));
  t_k = bench_median (@() specwin_quiet ('Hanning', n));
  t_p = bench_median (@() hanning (n));
  bench_row ('window', ['Hanning ' tag], t_k, 'hanning', t_p);
  t_k = bench_median (@() specwin_quiet ('HFT248D', n));
  t_p = bench_median (@() flattopwin (n));
  bench_row ('window', ['HFT248D ' tag], t_k, 'flattopwin (5 terms)', t_p);
  t_k = bench_median (@() specwin_quiet ('Kaiser', n, 200));
  beta = pi * 8.1;  % about the alpha of a 200 dB design
  t_p = bench_median (@() kaiser (n, beta));
  bench_row ('window', ['Kaiser 200 dB ' tag], t_k, 'kaiser', t_p);
end
