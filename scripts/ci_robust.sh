#!/usr/bin/env bash
# CI step for what ctest does not cover: short coverage-guided fuzzing of the
# host-free engines (libFuzzer under AddressSanitizer and UBSan, clang; the
# threaded LPSD drivers also under ThreadSanitizer), and the Octave module
# tests once under valgrind's memcheck; the Python package's tests with its
# extension under AddressSanitizer and UBSan. About 4 minutes on 15 cores (the
# fuzzing takes a fixed time whatever the core count; memcheck runs eight
# processes side by side).
#
#   KOVREL_FUZZ_SECONDS_EACH  seconds per fuzz target (default 45)
#   KOVREL_ROBUST_MEX_DIR     built modules to check under valgrind (default:
#                             built in build-memcheck)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${KOVREL_FUZZ_SECONDS_EACH:-45}
jobs=$(nproc)
status=0

bash scripts/install_deps.sh

echo "== libFuzzer: the engines under ASan+UBSan, ${seconds} s per target"
fuzz=$root/build-libfuzzer
cmake -S . -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOVREL_MODULES=OFF -DKOVREL_PYTHON=OFF -DKOVREL_TESTS=OFF -DKOVREL_FUZZ=ON >"$fuzz.configure.log" 2>&1 ||
  { cat "$fuzz.configure.log"; exit 1; }
targets=(fuzz_window fuzz_i0 fuzz_iir fuzz_sos fuzz_lpsd fuzz_lpsd_tsan fuzz_lpsd_cross fuzz_lpsd_cross_tsan
         fuzz_plan fuzz_plan_file fuzz_options fuzz_lpsd_stream fuzz_lpsd_stream_tsan fuzz_record
         fuzz_mimo fuzz_lpsd_stretch fuzz_result_file)
cmake --build "$fuzz" -j "$jobs" --target "${targets[@]}"
mkdir -p "$fuzz/artifacts"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$fuzz/corpus/$t"
  # The ThreadSanitizer run starts from what the ASan run of the same
  # target found so far (a second, read-only corpus directory).
  # The inputs that once found a fault come first, so that an unfixed one
  # fails every run, not one run in a few.
  seeds=()
  case $t in
    *_tsan) seeds=("$fuzz/corpus/${t%_tsan}") ;;
  esac
  if [ -d "$root/tests/fuzz/regress/${t%_tsan}" ]; then
    seeds+=("$root/tests/fuzz/regress/${t%_tsan}")
  fi
  # -close_fd_mask=3 keeps whatever the code under test prints out of the
  # log; findings still come through the sanitizers.
  "$fuzz/tests/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=6000 \
    -timeout=30 -seed=1 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$fuzz/artifacts/$t-" "$fuzz/corpus/$t" "${seeds[@]}" >"$fuzz/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$fuzz/$t.log" | grep -o '[0-9]*$' || true)
    echo "$t: ${runs:-?} inputs, no finding"
  else
    status=1
    echo "$t: FINDING (log $fuzz/$t.log, input saved under $fuzz/artifacts/)"
    grep -aE 'SUMMARY|ERROR|WARNING: ThreadSanitizer|fuzz_[a-z0-9]+:|runtime error|Test unit written' "$fuzz/$t.log" |
      head -n 20 | sed 's/^/  /'
  fi
done

echo "== memcheck: the Octave module tests under valgrind"
mexdir=${KOVREL_ROBUST_MEX_DIR:-}
if [ -z "$mexdir" ]; then
  # The modules with the window generator's baseline x86-64 code only:
  # valgrind (3.19) cannot decode every AVX2 instruction the compiler emits
  # for the other copy and stops with "Illegal instruction". The two copies
  # make the same memory accesses, and the engine tests run the AVX2 copy
  # under AddressSanitizer.
  mexdir=$root/build-memcheck/mex
  cmake -S . -B build-memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVREL_TESTS=OFF -DKOVREL_PYTHON=OFF \
    -DCMAKE_CXX_FLAGS=-DKOVREL_NO_CLONES >build-memcheck.configure.log 2>&1 ||
    { cat build-memcheck.configure.log; exit 1; }
  cmake --build build-memcheck -j "$jobs" --target kovrel_specwin kovrel_lpsd_core kovrel_cpsd_core \
    kovrel_stream_core kovrel_iirfilter kovrel_filtfilt kovrel_plan_core kovrel_sosfilter \
    kovrel_sosfiltfilt kovrel_mimo_core
fi
if ! bash tests/robust/run_memcheck.sh "$(command -v octave-cli)" "$mexdir" \
     "$root/build-libfuzzer/memcheck"; then
  status=1
fi

echo "== the Python package's tests with the extension under AddressSanitizer and UBSan"
# The interpreter is not instrumented: the sanitizers' runtimes are loaded
# ahead of it, its own allocator is switched to malloc so that every block
# goes through them, and leaks are not reported (the interpreter keeps its
# objects at exit). The tests that need Octave skip here; ctest runs them.
# pytest captures at the Python level only, so that a sanitizer's report,
# written straight to the process's standard error, reaches the log.
pyasan=$root/build-pyasan
cmake -S . -B "$pyasan" -DCMAKE_BUILD_TYPE=Debug -DKOVREL_MODULES=OFF -DKOVREL_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >"$pyasan.configure.log" 2>&1 ||
  { cat "$pyasan.configure.log"; exit 1; }
cmake --build "$pyasan" -j "$jobs" --target _kovrel >"$pyasan.build.log" 2>&1 ||
  { cat "$pyasan.build.log"; exit 1; }
if env LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
     ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
     PYTHONMALLOC=malloc KOVREL_SANITIZED=1 KOVREL_PYTHONPATH="$pyasan/python" KOVREL_OCTAVE_PATH= \
     /usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys tests/python >"$pyasan/pytest.log" 2>&1; then
  echo "python under ASan+UBSan: $(tail -n 1 "$pyasan/pytest.log")"
else
  status=1
  echo "python under ASan+UBSan: FAILED (log $pyasan/pytest.log)"
  grep -aE 'ERROR: AddressSanitizer|runtime error|SUMMARY|FAILED|Error' "$pyasan/pytest.log" |
    head -n 30 | sed 's/^/  /'
fi

if [ $status -eq 0 ]; then
  echo "ci_robust: PASS"
else
  echo "ci_robust: FAIL"
fi
exit $status
