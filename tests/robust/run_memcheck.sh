#!/usr/bin/env bash
# The Octave module tests once under valgrind's memcheck, followed by a short
# slice of the random-call fuzzing (robust_memcheck.m), in one octave-cli.
#
#   run_memcheck.sh <octave-cli> <mex dir> <output dir> [test script ...]
#
# Without script names it runs the module tests of tests/octave, split over
# two processes: every test_*.m except the toolbox's (test_kovrel_*, which
# reach the same modules through the toolbox's m-files at sizes that take
# many minutes under valgrind) and the build script's. KOVREL_MEMCHECK_ALL=1
# adds the toolbox tests but the demo.
# KOVREL_MEMCHECK_FUZZ sets the fuzz calls per module (default 300).
#
# Octave itself runs clean under memcheck here; the verdict still counts only
# errors with a frame in the project's code (a kovrel_* module or one of the
# engine, host or gateway sources), so that noise from a different Octave
# build cannot fail it. VALGRIND_SUPPRESSIONS names an extra suppression
# file if one is ever needed. Fails on any such error (invalid read or
# write, use of uninitialised values, bad free, definite leak), or when a
# test script fails under valgrind.
set -u
octave=$1
mexdir=$2
out=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
fuzzcalls=${KOVREL_MEMCHECK_FUZZ:-300}

if ! command -v valgrind >/dev/null; then
  echo "memcheck: valgrind is not installed"
  exit 1
fi

scripts=("$@")
if [ ${#scripts[@]} -eq 0 ]; then
  for f in "$src"/tests/octave/test_*.m; do
    t=$(basename "$f" .m)
    case $t in
      test_build_script|*demo*) ;;
      test_kovrel_*) [ "${KOVREL_MEMCHECK_ALL:-0}" = 1 ] && scripts+=("$t") ;;
      *) scripts+=("$t") ;;
    esac
  done
fi
# Two cells of script names, alternating, for two processes.
cell1=""
cell2=""
for i in "${!scripts[@]}"; do
  if [ $((i % 2)) -eq 0 ]; then
    cell1="$cell1'${scripts[$i]}',"
  else
    cell2="$cell2'${scripts[$i]}',"
  fi
done
cell1="{${cell1%,}}"
cell2="{${cell2%,}}"

mkdir -p "$out"
supp=()
if [ -n "${VALGRIND_SUPPRESSIONS:-}" ]; then
  supp=(--suppressions="$VALGRIND_SUPPRESSIONS")
fi

# Twelve octave-cli processes side by side under valgrind: the test scripts
# in two, and one fuzz slice per module.
parts=(tests1 tests2 kovrel_specwin kovrel_lpsd_core kovrel_cpsd_core kovrel_stream_core kovrel_iirfilter
       kovrel_filtfilt kovrel_plan_core kovrel_sosfilter kovrel_sosfiltfilt kovrel_mimo_core)
start=$(date +%s)
pids=()
for p in "${parts[@]}"; do
  if [ "$p" = tests1 ]; then
    call="robust_memcheck($cell1, 0, {});"
  elif [ "$p" = tests2 ]; then
    call="robust_memcheck($cell2, 0, {});"
  else
    call="robust_memcheck({}, $fuzzcalls, {'$p'});"
  fi
  valgrind --tool=memcheck --num-callers=40 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --log-file="$out/$p.valgrind.log" "${supp[@]}" \
    "$octave" --norc --no-history --no-window-system --quiet --eval \
    "addpath('$mexdir'); addpath('$src/tests/octave'); addpath('$src/toolbox'); addpath('$here'); $call" \
    >"$out/$p.log" 2>&1 &
  pids+=($!)
done
rc=0
for i in "${!parts[@]}"; do
  if ! wait "${pids[$i]}"; then
    rc=1
    echo "memcheck: part ${parts[$i]}: octave-cli under valgrind failed (log: $out/${parts[$i]}.log)"
  fi
done
echo "memcheck: ${#parts[@]} parts under valgrind in $(( $(date +%s) - start )) s"
for p in "${parts[@]}"; do
  grep -ao 'memcheck: .*' "$out/$p.log"
done

# Project frames: the modules and every source file of the project.
names=$(cd "$src" && ls windows/*.cpp iir/*.cpp lpsd/*.cpp host/*.cpp system/*.cpp io/*.cpp modules/*/*.cpp \
          windows/*.h iir/*.h lpsd/*.h host/*.h system/*.h io/*.h 2>/dev/null | xargs -n1 basename | sort -u |
          sed 's/\./\\./g' | paste -sd'|')
pattern="kovrel_|\\((${names}):[0-9]+\\)"
kinds='Invalid (read|write|free)|uninitialised|Conditional jump|Mismatched|overlap|definitely lost|Syscall param|[Ff]ishy|Argument .* of function'

report=$out/memcheck.project-errors.txt
awk -v pat="$pattern" -v kinds="$kinds" '
  FNR == 1 {
    if (blk != "" && head ~ kinds && blk ~ pat) { n++; print blk "\n" }
    blk = ""; head = ""
  }
  {
    line = $0
    if (line !~ /^==[0-9]+==/) next
    sub(/^==[0-9]+== ?/, "", line)
    if (line == "") {
      if (blk != "" && head ~ kinds && blk ~ pat) { n++; print blk "\n" }
      blk = ""; head = ""; next
    }
    if (blk == "") head = line
    blk = blk line "\n"
  }
  END {
    if (blk != "" && head ~ kinds && blk ~ pat) { n++; print blk }
    printf "%d\n", n > "/dev/stderr"
  }' "$out"/*.valgrind.log >"$report" 2>"$report.count"
count=$(cat "$report.count")
for p in "${parts[@]}"; do
  summary=$(grep -a 'ERROR SUMMARY' "$out/$p.valgrind.log" | tail -1 | sed 's/^==[0-9]*== //')
  echo "memcheck: valgrind, $p: $summary"
done
echo "memcheck: errors with a frame in the project's code: $count"
if [ "$count" != "0" ]; then
  head -n 120 "$report" | sed 's/^/memcheck:   /'
  echo "memcheck: FAIL (full report: $report, valgrind logs: $out/*.valgrind.log)"
  exit 1
fi
if [ $rc -ne 0 ]; then
  echo "memcheck: FAIL: a part failed under valgrind"
  exit 1
fi
echo "memcheck: PASS"
