#!/usr/bin/env bash
# Ctrl-C during a long call: a child octave-cli runs a call that would take
# minutes, receives SIGINT a few seconds into it, and must end the call
# within a few seconds with the module's "interrupted" error, stay usable (a
# small call afterwards succeeds) and exit normally. kovrel_cpsd_core must
# also have printed a progress line by then (from the calling thread), and
# so must kovrel_stream_core, which reads the same samples from a file.
#
#   interrupt_child.sh <octave-cli> <mex dir> <module> <log file>
set -u
octave=$1
mexdir=$2
module=$3
log=$4
case $module in
  kovrel_lpsd_core)
    call="[P, Pxx, e] = kovrel_lpsd_core (x(:, 1), 1, f, [], m, L, w);"
    small="[P, Pxx, e] = kovrel_lpsd_core (x(1:1000, 1), 1, 1, [], 10, 100, w);"
    wait_s=2 ;;
  kovrel_cpsd_core)
    call="R = kovrel_cpsd_core (x, 1, m, L, w, struct ('pairs', 'all', 'olap', 0.5));"
    small="R = kovrel_cpsd_core (x(1:1000, :), 1, 10, 100, w);"
    wait_s=4 ;;
  kovrel_stream_core)
    # The same call over the samples written to a file, streamed chunk by
    # chunk: Ctrl-C is seen between chunks and within the driver's work.
    setup="fid = fopen ('\$data', 'w'); fwrite (fid, x', 'float32'); fclose (fid);
src = struct ('source', 'kovrel_file', 'path', '\$data', 'format', 'float32', 'byteorder', 'little', 'channels', 2, 'offset', 0, 'samples', [], 'dataset', [], 'timedim', [], 'select', []);
x = double (single (x));"
    call="R = kovrel_stream_core (src, 1, m, L, w, struct ('pairs', 'all', 'olap', 0.5));"
    small="R = kovrel_stream_core (setfield (src, 'samples', 1000), 1, 10, 100, w);"
    wait_s=4 ;;
  *)
    echo "interrupt: unknown module $module"; exit 1 ;;
esac
mkdir -p "$(dirname "$log")"
script=${log%.log}.m
data=${log%.log}.f32
setup=${setup:-}
setup=${setup//\$data/$data}
cat >"$script" <<OCTAVE
addpath ('$mexdir');
x = randn (2^22, 2);
w = kovrel_specwin ('Hanning', 100);
nf = 20000; L = round (linspace (2^21, 1000, nf)); m = 0.3 * L; f = m ./ L;
$setup
printf ('interrupt: call starts\\n'); fflush (stdout);
t0 = tic;
try
  $call
  printf ('interrupt: the call ran to its end (%.1f s)\\n', toc (t0));
catch err
  printf ('interrupt: stopped after %.1f s: %s\\n', toc (t0), err.message);
end
$small
printf ('interrupt: usable afterwards\\n');
OCTAVE
"$octave" --norc --no-history --no-window-system --quiet "$script" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'interrupt: call starts' "$log" 2>/dev/null && break
  sleep 0.1
done
sleep "$wait_s"
kill -INT "$pid"
sent=$(date +%s.%N)
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "interrupt: $module still running 30 s after SIGINT"
  kill -KILL "$pid"
  exit 1
fi
wait "$pid"
ended=$(date +%s.%N)
cat "$log" | grep -a 'interrupt:'
grep -aq "stopped after .*### interrupted: the call was stopped by the user" "$log" ||
  { echo "interrupt: $module did not end with the interrupted error"; exit 1; }
rm -f "$data"
if [ "$module" = kovrel_cpsd_core ] || [ "$module" = kovrel_stream_core ]; then
  grep -aq "$module: .* % done after" "$log" ||
    { echo "interrupt: $module printed no progress line in $wait_s s"; exit 1; }
fi
grep -aq 'interrupt: usable afterwards' "$log" ||
  { echo "interrupt: octave was not usable after the interrupted call"; exit 1; }
echo "interrupt: $module ended $(echo "$ended - $sent" | bc) s after SIGINT: PASS"
