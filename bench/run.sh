#!/usr/bin/env bash
# Runs every benchmark of a Release build and prints the tables: C++ engine
# benchmarks first (medians of repeated runs), then the module-level
# comparisons with Octave's own functions, each pair timed in the same run.
set -euo pipefail
build=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== machine: $(nproc) cores, $(uname -m)"
echo
# The streaming benchmark writes its 512 MB record beside the build.
export KOVREL_BENCH_DIR="$root/$build"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b") (median of 5 repetitions)"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_display_aggregates_only=true 2>&1 | grep -v -E '_(mean|stddev|cv) ' || true
  echo
done

rm -f "$KOVREL_BENCH_DIR/stream_bench_record.f64"

# Records larger than memory, generated on the fly (no disk): time per
# sample and peak memory of the default plan at 2^27, 2^30 and 2^33 samples,
# each in a process of its own. The 2^33 run takes most of an hour on 15
# cores; KOVREL_BENCH_SCALE="27 30" leaves it out.
echo "== streaming records larger than memory (default plan, generated chunks)"
for e in ${KOVREL_BENCH_SCALE:-27 30 33}; do
  "$build/bench/stream_scale" "$e"
done
echo

# The in-memory call through the estimator (fed once, in place) against the
# in-memory driver run directly: least CPU time of alternating runs at 1
# and 4 threads. 2^27 samples (1 GB, above the stream's whole-record
# buffer) take a few minutes; KOVREL_BENCH_WHOLE="20" leaves them out.
echo "== the in-memory call through the estimator (ratio = estimator / driver)"
for e in ${KOVREL_BENCH_WHOLE:-20 27}; do
  runs=5
  [ "$e" -gt 24 ] && runs=2
  for t in 1 4; do
    "$build/bench/estimator_whole" "$e" "$t" "$runs"
  done
done
echo

# The whole run against the multiply-add floor (default plan, 2^24 samples,
# Jdes 1000 and 10^4 on one thread, 1000 on every core), each ratio beside
# the floor probe of the same process. About ten minutes today;
# KOVREL_BENCH_WHOLE_RUN="20 2" makes it a short one.
echo "== the whole run against the multiply-add floor"
read -r wr_log2n wr_runs <<< "${KOVREL_BENCH_WHOLE_RUN:-24 3}"
"$build/bench/whole_run" "$wr_log2n" "$(nproc)" "$wr_runs"
echo

# The estimator against its long-double reference: the accuracy table.
echo "== accuracy against the long-double reference (largest relative errors)"
"$build/bench/accuracy_table"
echo

echo "== modules against Octave (ratio = peer time / kovrel time; above 1: kovrel faster)"
printf '%-8s | %-34s | %13s | %-28s | %13s | %8s\n' group case kovrel peer peer ratio
for s in bench/*_octave.m; do
  [ -f "$s" ] || continue
  name=$(basename "$s" .m)
  octave-cli --norc --no-history --quiet --eval \
    "addpath('$root/$build/mex'); addpath('$root/bench'); addpath('$root/toolbox'); $name"
done

# The Python package, when the build made it and Debian's interpreter has
# NumPy and SciPy (the python3 first on PATH may be another one).
echo
if [ -d "$build/python/kovrel" ] && /usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null; then
  PYTHONPATH="$root/$build/python" /usr/bin/python3 "$root/bench/python_bench.py"
else
  echo "== Python package: not built in $build (or no NumPy/SciPy for /usr/bin/python3); skipped"
fi

# Bytes read by the workers of a Dask cluster and its throughput against one
# process with the same threads: a record of 2^24 int16 samples on disk by
# default, a few minutes for 1, 2, 4 and 8 workers. The full figures take
# KOVREL_BENCH_DASK=30 (a 2 GB file; hours of CPU at one worker).
echo
if [ -d "$build/python/kovrel" ] && /usr/bin/python3 -c 'import numpy, distributed' 2>/dev/null; then
  PYTHONPATH="$root/$build/python" /usr/bin/python3 "$root/bench/distributed_bytes.py" \
    --exponent "${KOVREL_BENCH_DASK:-24}" --dir "$root/$build"
else
  echo "== kovrel.distributed: no Python package in $build (or no distributed); skipped"
fi
