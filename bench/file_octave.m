% kovrel_lpsd over a record on disk (kovrel_file, streamed) against the same
% call on the samples in memory: 2^26 samples of white noise, the default
% plan, fs = 1, as float64 and as int16 files in the temporary directory,
% each read once before the timings so that they are in the page cache.
% Beside them the read rates: the stream's (bytes of the file over its
% whole run) and a plain sequential fread of the file in 8 MB blocks.
% Medians of three runs; the ratio is the in-memory time over the file's
% (the issue asks for at least 0.9). KOVREL_BENCH_FILE_N sets another
% record length for a run by hand.
N = 2^26;
if ~isempty (getenv ('KOVREL_BENCH_FILE_N'))
  N = str2double (getenv ('KOVREL_BENCH_FILE_N'));
end
reps = 3;
randn ('state', 4321);
x = randn (N, 1);
xi = round (3000 * x);
dir = tempname ();
mkdir (dir);

% fn is called for a result: kovrel_lpsd without one would plot.
function t = median_time (fn, reps)
  t = zeros (1, reps);
  for r = 1:reps
    t0 = tic;
    v = fn ();
    t(r) = toc (t0);
  end
  t = median (t);
end

function done = read_all (name)
  done = true;
  fid = fopen (name, 'r');
  while true
    [~, n] = fread (fid, 2^20, 'double=>double');
    if n < 2^20
      break;
    end
  end
  fclose (fid);
end

function t = plain_read (name, reps)
  t = median_time (@() read_all (name), reps);
end

cases = {'float64', x, 8; 'int16', xi, 2};
for c = 1:rows (cases)
  [type, data, width] = cases{c, :};
  name = fullfile (dir, ['record.' type]);
  fid = fopen (name, 'w');
  fwrite (fid, data, type);
  fclose (fid);
  bytes = N * width;
  src = kovrel_file (name, 'Format', type);
  plain_read (name, 1);                       % into the page cache
  t_mem = median_time (@() kovrel_lpsd (data, 1), reps);
  t_file = median_time (@() kovrel_lpsd (src, 1), reps);
  bench_row ('file', sprintf ('lpsd 2^%d %s file (cached)', round (log2 (N)), type), ...
             t_file, 'kovrel_lpsd in memory', t_mem);
  t_read = plain_read (name, reps);
  printf ('%-8s | read rate of the %s file: stream %.0f MB/s over its run, plain fread %.0f MB/s\n', ...
          'file', type, bytes / t_file / 1e6, bytes / t_read / 1e6);
  delete (name);
end
rmdir (dir);
