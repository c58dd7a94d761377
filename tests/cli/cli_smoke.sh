#!/usr/bin/env bash
# kovrel-lpsd over every estimate and output kind on a small record, with
# chunks of one sample, of an odd length, read ahead and of the whole
# record: the results must be identical, and nothing may touch memory it
# does not own (the sanitizer build runs this as an engine test).
# Usage: cli_smoke.sh BIN
set -euo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A deterministic record: 3 channels of int16, big-endian, a 5-byte header.
/usr/bin/python3 - "$dir/rec.bin" <<'PY'
import random, struct, sys
random.seed(5)
with open(sys.argv[1], "wb") as f:
    f.write(b"HEAD!")
    for i in range(40000):
        a = random.gauss(0, 3000)
        f.write(struct.pack(">hhh", int(a), int(0.5 * a + random.gauss(0, 900)),
                            int(random.gauss(0, 2000))))
PY
src=("$dir/rec.bin" --format int16 --byte-order big --channels 3 --offset 5 --fs 50 --jdes 40 --quiet)
for estimate in psd cpsd coherence tf; do
  for pairs in first all; do
    for out in csv h5; do
      base=$dir/$estimate-$pairs
      "$bin" "${src[@]}" --estimate "$estimate" --pairs "$pairs" --olap 0.5 --order 1 \
        --out "$base.$out"
      "$bin" "${src[@]}" --estimate "$estimate" --pairs "$pairs" --olap 0.5 --order 1 \
        --chunk 1 --threads 3 --out "$base-1.$out"
      "$bin" "${src[@]}" --estimate "$estimate" --pairs "$pairs" --olap 0.5 --order 1 \
        --chunk 777 --average median --out "$base-777.$out"
    done
    cmp "$base.csv" "$base-1.csv"
    # Chunks long enough to be read ahead in a thread while the last is fed.
    "$bin" "${src[@]}" --estimate "$estimate" --pairs "$pairs" --olap 0.5 --order 1 \
      --chunk 25000 --out "$base-ahead.csv"
    cmp "$base.csv" "$base-ahead.csv"
    "$bin" "${src[@]}" --estimate "$estimate" --pairs "$pairs" --olap 0.5 --order 1 \
      --chunk 777 --average median > "$base-stdout.csv"
    cmp "$base-777.csv" "$base-stdout.csv"
  done
done
# The HDF5 result holds the CSV's columns bit for bit, and the settings.
if /usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null; then
  /usr/bin/python3 - "$dir" <<'PY'
import sys, h5py, numpy as np
d = sys.argv[1]
for estimate in ("psd", "cpsd", "coherence", "tf"):
    for pairs in ("first", "all"):
        base = f"{d}/{estimate}-{pairs}"
        csv = np.genfromtxt(base + ".csv", delimiter=",", names=True)
        with h5py.File(base + ".h5", "r") as f:
            assert sorted(f.keys()) == sorted(csv.dtype.names), (base, list(f.keys()))
            for name in csv.dtype.names:
                a, b = csv[name], f[name][()]
                assert np.array_equal(a, b, equal_nan=True), (base, name)
            assert f.attrs["estimate"].decode() == estimate, dict(f.attrs)
            assert f.attrs["fs"] == 50 and f.attrs["channels"] == 3 and f.attrs["olap"] == 0.5
            assert f.attrs["window"].decode() == "HFT116D" and f.attrs["order"] == 1
PY
fi
# Bad command lines and files end with status 2 or 1, never a crash.
set +e
"$bin" "${src[@]}" --olap 2 2>/dev/null; [ $? -eq 2 ] || { echo "--olap 2: not status 2"; exit 1; }
"$bin" "$dir/none" --format int16 --fs 1 2>/dev/null; [ $? -eq 1 ] || { echo "missing file: not status 1"; exit 1; }
"$bin" "${src[@]}" --samples 99999 2>/dev/null; [ $? -eq 1 ] || { echo "--samples: not status 1"; exit 1; }
echo "cli_smoke: every estimate and chunking agrees"
