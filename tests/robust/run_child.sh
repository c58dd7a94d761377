#!/usr/bin/env bash
# Runs one robustness script in a child octave-cli, so that a crash or a hang
# of a module fails the test instead of taking the test runner with it.
#
#   run_child.sh <octave-cli> <mex dir> <log file> <octave command>
#
# The child runs under an address-space limit (KOVREL_ROBUST_VMEM_KB, default
# 8 GB): a module asked for gigabytes must then fail cleanly at once instead
# of really allocating them or driving the machine out of memory. Everything
# the child prints (the modules' own engine messages on the standard streams
# included) goes to the log; the "robust:" summary lines are shown. On a
# crash or a timeout the log's tail and the number of the call under way
# are shown, with the command that replays that call.
set -u
octave=$1
mexdir=$2
log=$3
cmd=$4
here=$(cd "$(dirname "$0")" && pwd)
trace=$log.trace
limit_kb=${KOVREL_ROBUST_VMEM_KB:-8000000}
seconds=${KOVREL_ROBUST_TIMEOUT:-900}

mkdir -p "$(dirname "$log")"
rm -f "$trace"
export KOVREL_FUZZ_TRACE=$trace
(
  ulimit -v "$limit_kb"
  exec timeout -k 10 "$seconds" "$octave" --norc --no-history --no-window-system --quiet \
    --eval "addpath('$mexdir'); addpath('$here'); $cmd"
) >"$log" 2>&1
rc=$?

grep -ao 'robust: .*' "$log"
case $rc in
  0)
    exit 0 ;;
  77)
    exit 77 ;;
  1)
    # The script's own verdict: the summary above lists the failures.
    if grep -aq 'robust: .*FAIL' "$log"; then
      exit 1
    fi ;;
esac

echo "robust: the child ended abnormally (exit status $rc; 124 means the timeout of ${seconds} s, above 128 a signal)"
echo "robust: last lines of $log:"
tail -n 30 "$log" | sed 's/^/robust:   /'
if [ -s "$trace" ]; then
  read -r k module seed <"$trace"
  echo "robust: call under way: unit $k of seed $seed; replay it with"
  echo "robust:   octave-cli --eval \"addpath('$mexdir'); addpath('$here'); robust_fuzz('$module', 'replay', $seed, $k)\""
fi
exit 1
