#!/usr/bin/python3
"""Bytes read and throughput of kovrel.distributed on a LocalCluster.

A record of 2^E int16 samples (one channel) is written to disk once; then
for every number W of worker processes (one engine thread each) the
default plan runs once on a LocalCluster of W workers, and the same plan
once in this process with kovrel.lpsd_stream and W engine threads (the
same total threads). Printed per W: the bytes every worker process read
from files during its run (the growth of rchar in /proc/<pid>/io, so page
cache hits count: the figure is what a shared file system would have to
serve), that total over the record's size, the wall times of both runs
and the throughput ratio single-process time / cluster time (1: as fast
as one process with the same threads). Results are compared bit for bit.

rchar counts every read of the worker process: the record, the file
identity checks (a few blocks of 64 KiB before and after each task) and
whatever the interpreter reads besides; the client's own reads (it takes
the file's identity once) are not in it.

The machine may be shared: each configuration runs `--repeats` times and
the least time is taken; the spread of the times is printed beside it.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/distributed_bytes.py \
        [--exponent 24] [--workers 1 2 4 8] [--repeats 2] [--dir DIR]

The full run of the benchmark's figures takes --exponent 30 (a 2 GB file,
minutes per configuration).
"""

import argparse
import logging
import os
import sys
import tempfile
import time

import numpy as np

import kovrel


def rchar() -> int:
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def write_record(path: str, n: int) -> None:
    rng = np.random.default_rng(1)
    block = 1 << 22
    with open(path, "wb") as f:
        for first in range(0, n, block):
            m = min(block, n - first)
            np.round(rng.standard_normal(m) * 1000).astype("<i2").tofile(f)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--exponent", type=int, default=24)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    p.add_argument("--repeats", type=int, default=2)
    p.add_argument("--dir", default=None)
    p.add_argument("--fs", type=float, default=16000.0)
    args = p.parse_args()
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("== kovrel.distributed bytes read: distributed is not installed; skipped")
        return 0

    n = 1 << args.exponent
    here = os.path.dirname(os.path.dirname(os.path.abspath(kovrel.__file__)))
    os.environ["PYTHONPATH"] = here + os.pathsep + os.environ.get("PYTHONPATH", "")
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        path = os.path.join(d, "record.i16")
        write_record(path, n)
        size = os.path.getsize(path)
        rec = kovrel.RawRecord(path, "int16")
        print(f"== kovrel.distributed: bytes read and throughput, a record of 2^{args.exponent} "
              f"int16 samples ({size / 2**20:.0f} MiB) on disk, default plan, "
              f"least of {args.repeats} runs")
        print(f"{'split':<10} {'W':>3} {'bytes read':>14} {'/ record':>9} {'cluster s':>10} "
              f"{'spread':>7} {'1-proc s':>9} {'spread':>7} {'ratio':>6} {'same':>5}")
        for W in args.workers:
            with LocalCluster(n_workers=W, threads_per_worker=1, processes=True,
                              dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                    Client(cluster) as client:
                cluster_times, reads = [], []
                res = None
                for _ in range(args.repeats):
                    before = client.run(rchar)
                    t0 = time.perf_counter()
                    res = kovrel.distributed.lpsd(rec, args.fs, client=client)
                    cluster_times.append(time.perf_counter() - t0)
                    after = client.run(rchar)
                    reads.append(sum(after[a] - before[a] for a in after))
            single_times = []
            want = None
            for _ in range(args.repeats):
                t0 = time.perf_counter()
                want = kovrel.lpsd_stream(rec, args.fs, workers=W)
                single_times.append(time.perf_counter() - t0)
            same = np.array_equal(res.estimate, want.estimate)
            tc, ts = min(cluster_times), min(single_times)
            print(f"{'frequency':<10} {W:>3} {max(reads):>14} {max(reads) / size:>9.2f} "
                  f"{tc:>10.2f} {max(cluster_times) / tc - 1:>6.0%} {ts:>9.2f} "
                  f"{max(single_times) / ts - 1:>6.0%} {ts / tc:>6.2f} {str(same):>5}",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
