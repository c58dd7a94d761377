#!/usr/bin/env bash
# kovrel-lpsd on inputs that are no record: a FIFO without a writer is
# refused at once (it used to wait for a writer through Ctrl-C), exit
# status 2; an HDF5 file cut short, in every layout HDF5 stores a dataset
# in, is exit status 1 and a message, never a spectrum of zeros where the
# samples are missing. No result file is left behind.
# Usage: cli_records.sh BIN
set -uo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# expect STATUS TEXT ARGS...: the program exits with STATUS within a
# minute, says TEXT on stderr and writes a result only when STATUS is 0.
expect() {
  local want=$1 text=$2
  shift 2
  rm -f "$dir/out.csv"
  timeout 60 "$bin" "$@" --fs 100 --jdes 20 --quiet --out "$dir/out.csv" 2> "$dir/err"
  local got=$?
  if [ "$got" -eq 124 ]; then
    echo "FAIL: kovrel-lpsd $* did not end within a minute"
    failed=1
  elif [ "$got" -ne "$want" ]; then
    echo "FAIL: kovrel-lpsd $*: exit $got, not $want; it said: $(cat "$dir/err")"
    failed=1
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$dir/err"; then
    echo "FAIL: kovrel-lpsd $*: said '$(cat "$dir/err")', not '$text'"
    failed=1
  elif [ "$want" -ne 0 ] && [ -e "$dir/out.csv" ]; then
    echo "FAIL: kovrel-lpsd $*: left a result behind"
    failed=1
  elif [ "$want" -eq 0 ] && [ ! -s "$dir/out.csv" ]; then
    echo "FAIL: kovrel-lpsd $*: wrote no result"
    failed=1
  fi
}

mkfifo "$dir/fifo"
expect 2 "'$dir/fifo' is a FIFO (named pipe), not a regular file" "$dir/fifo" --format int16
expect 2 "'$dir/fifo' is a FIFO (named pipe), not a regular file" "$dir/fifo" --format hdf5 \
  --dataset /x
expect 2 "'/dev/null' is a character device, not a regular file" /dev/null --format float32

if ! /usr/bin/python3 -c 'import h5py, numpy' 2> /dev/null; then
  echo "h5py is not installed: the HDF5 layouts are not checked"
  exit $failed
fi
# Each layout whole (it must read), then cut: before the end of its data
# (HDF5 refuses a file shorter than it wrote), or, with external storage,
# the external file cut.
/usr/bin/python3 - "$dir" <<'PY'
import os, sys, h5py, numpy
d = sys.argv[1]
x = numpy.random.default_rng(3).standard_normal(20000) + 5.0
layouts = {
    "contiguous": {},
    "chunked": {"chunks": (1000,)},
    "deflated": {"chunks": (1000,), "compression": "gzip"},
    "external": {"external": [(os.path.join(d, "ext.bin"), 0, x.nbytes)]},
}
for name, how in layouts.items():
    with h5py.File(os.path.join(d, name + ".h5"), "w") as f:
        f.create_dataset("x", data=x, **how)
PY
for layout in contiguous chunked deflated external; do
  expect 0 "" "$dir/$layout.h5" --dataset /x
  cut=$dir/$layout.h5
  [ "$layout" = external ] && cut=$dir/ext.bin
  truncate -s $(( $(stat -c %s "$cut") - 4000 )) "$cut"
  expect 1 "before the record's end" "$dir/$layout.h5" --dataset /x
done
exit $failed
