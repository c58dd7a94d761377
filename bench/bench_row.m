% BENCH_ROW  print one row of the benchmark table: our median, the peer's median and their ratio.
%   bench_row (group, what, t_ours, peer, t_peer)
%   The ratio is t_peer / t_ours: above 1 means kovrel is faster.
function bench_row (group, what, t_ours, peer, t_peer)
  printf ('%-8s | %-34s | %10.3f ms | %-28s | %10.3f ms | %7.2fx\n', ...
          group, what, 1e3 * t_ours, peer, 1e3 * t_peer, t_peer / t_ours);
end
