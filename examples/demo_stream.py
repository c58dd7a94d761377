"""A spectrum of a record on disk, in one pass, and the same on a local
Dask cluster.

Writes a raw file of two int16 channels (a sinusoid of 1000 counts at
12.34 Hz with noise, and half of it with noise of its own), then computes
its spectra with kovrel.lpsd_stream over a RawRecord, the transfer function
between the channels with kovrel.tfestimate_stream, and the spectra again
with kovrel.distributed.lpsd on a LocalCluster of two worker processes
(skipped when distributed is not installed). Prints the amplitude read at
the sinusoid and whether the Dask result equals the single-process one;
exits with status 1 when something misses.

    python3 examples/demo_stream.py [directory]
"""

import logging
import os
import sys
import tempfile

import numpy as np

import kovrel


def main(directory: str) -> int:
    fs, n, f0, A = 1000.0, 2**20, 12.34, 1000.0
    rng = np.random.default_rng(1)
    t = np.arange(n) / fs
    x = A * np.sin(2 * np.pi * f0 * t) + 30 * rng.standard_normal(n)
    y = 0.5 * x + 30 * rng.standard_normal(n)
    path = os.path.join(directory, "demo_stream.bin")
    np.round(np.stack([x, y], axis=1)).astype("<i2").tofile(path)

    rec = kovrel.RawRecord(path, "int16", channels=2)
    res = kovrel.lpsd_stream(rec, fs, scaling="spectrum", window="HFT116D")
    k = int(np.argmax(res.estimate[:, 0]))
    amplitude = np.sqrt(2 * res.estimate[k, 0])
    print(f"peak at {res.f[k]:.3f} Hz: amplitude {amplitude:.1f} counts (put in {A:.0f})")
    ok = abs(amplitude - A) < 0.01 * A

    tf = kovrel.tfestimate_stream(rec, fs, channels=[0], y=kovrel.RawRecord(
        path, "int16", channels=2), jdes=200)
    j = int(np.argmin(np.abs(tf.f - 100.0)))
    mag, sd = abs(tf.estimate[j, 0, 1]), tf.sd[j, 0, 1]
    print(f"|T| from channel 0 to 1 at {tf.f[j]:.2f} Hz: {mag:.4f} +- {sd:.4f} (0.5 put in)")
    ok = ok and abs(mag - 0.5) < 4 * sd

    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("distributed is not installed: no Dask run")
        return 0 if ok else 1
    here = os.path.dirname(os.path.dirname(os.path.abspath(kovrel.__file__)))
    os.environ["PYTHONPATH"] = here + os.pathsep + os.environ.get("PYTHONPATH", "")
    with LocalCluster(n_workers=2, threads_per_worker=2, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        dres = kovrel.distributed.lpsd(rec, fs, client=client, scaling="spectrum")
    same = np.array_equal(dres.estimate, res.estimate)
    print(f"Dask on 2 workers gives the single-process result bit for bit: {same}")
    return 0 if ok and same else 1


if __name__ == "__main__":
    if len(sys.argv) > 1:
        sys.exit(main(sys.argv[1]))
    with tempfile.TemporaryDirectory() as d:
        sys.exit(main(d))
