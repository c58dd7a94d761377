% BENCH_MEDIAN  median wall time in seconds of REPS calls of the function handle F.
%   t = bench_median (f, reps) calls f once to warm up, then reps times.
function t = bench_median (f, reps)
  if nargin < 2
    reps = 7;
  end
  f ();
  ts = zeros (reps, 1);
  for i = 1:reps
    t0 = tic;
    f ();
    ts(i) = toc (t0);
  end
  t = median (ts);
end
