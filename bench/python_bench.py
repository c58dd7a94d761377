#!/usr/bin/python3
"""The Python package against NumPy and SciPy, each pair timed in the same run.

The peers of the spectra are the same LPSD plan computed the way a NumPy
user would write it: per frequency the window at that segment length, the
K segments at hop D as a strided view of the data (no copy), their sums
with the windowed cosine and sine of bin m as one matrix product, and the
powers averaged. So the ratio measures the engines, not a different
estimator; SciPy's Welch functions at one segment length nx/100 are
context only (another estimator, linear frequencies).

The filters run against scipy.signal.lfilter on the same coefficients: one
long call, then blocks of 100 samples with the state passed back, from
which the per-call overhead is read twice: time per block minus 100 times
the per-sample time of the long call, and the intercept of the per-call
times of blocks of 100 and of 1000 (free of what the long call pays for
its fresh 80 MB result). kovrel.filtfilt runs against scipy.signal.filtfilt,
which pads the ends and so does a little more work on another answer.

The spectra's rows with workers=1 set NumPy's OpenBLAS to one thread as
well: the engines' gain per core, apart from their threads.

The streamed spectra (groups py-strm, py-dask, py-long): kovrel.lpsd_stream
over a memory map of a float64 file (in the page cache after the first
pass) and over an int16 RawRecord against kovrel.lpsd on the same data in
memory, with the stream's read rate beside a plain sequential read of the
file; kovrel.distributed.lpsd on a LocalCluster of 4 worker processes of
cores/4 threads each against one process streaming with all of them
(results compared bit for bit); a record of more than 2^31 samples made on
the fly by an iterator, with its time per sample and peak memory against a
2^26-sample one.

The multiple-input rows (group py-mimo): q = 8 inputs and one output over
10^7 samples, the noise projection against the one-pass 9 x 9 spectral
matrix it is formed from (the solves' share of the time), and the engine's
solves alone against a NumPy loop of solve and inv over kovrel's matrix.

Timings are medians of a few repetitions after one warm-up call, taken
with time.perf_counter. The ratio is the peer's time over kovrel's: above
1 means kovrel is faster.

Run:  PYTHONPATH=<build>/python /usr/bin/python3 bench/python_bench.py
"""

import argparse
import contextlib
import ctypes
import os
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
import scipy
import scipy.signal as sig

import kovrel

TWO_PI = 2.0 * np.pi


def median_time(call, reps):
    """Median wall time in seconds of `reps` calls of `call`, after one warm-up."""
    call()
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return float(np.median(times))


def settle():
    """Lets the BLAS threads of a NumPy peer go idle: OpenBLAS's threads
    spin for a while after each call, taking cores from kovrel's workers
    if kovrel is timed right after a peer."""
    time.sleep(0.5)


def row(group, case, t_ours, peer, t_peer):
    """One line of the table, in the layout of the Octave tables (bench_row.m)."""
    print('%-8s | %-38s | %10.3f ms | %-34s | %10.3f ms | %7.2fx'
          % (group, case, 1e3 * t_ours, peer, 1e3 * t_peer, t_peer / t_ours),
          flush=True)


def overhead_row(group, case, us_ours, peer, us_peer):
    """A line of per-call costs in microseconds; ratio as above, where both are positive."""
    ratio = '%7.2fx' % (us_peer / us_ours) if us_ours > 0 and us_peer > 0 else '    n/a'
    print('%-8s | %-38s | %10.2f us | %-34s | %10.2f us | %s'
          % (group, case, us_ours, peer, us_peer, ratio), flush=True)


@contextlib.contextmanager
def one_blas_thread():
    """NumPy's OpenBLAS on one thread for the block (yields False, and
    changes nothing, when NumPy runs on another BLAS)."""
    try:
        lib = ctypes.CDLL('libopenblas.so.0', mode=os.RTLD_NOLOAD)
        before = lib.openblas_get_num_threads()
    except (OSError, AttributeError):
        yield False
        return
    lib.openblas_set_num_threads(1)
    try:
        yield True
    finally:
        lib.openblas_set_num_threads(before)


# ---------------------------------------------------------------------------
# The NumPy peers of the spectra: the plan's columns, one matrix product per
# frequency.

def plan_rows(plan, rows):
    """Per frequency of `rows`: n, K, D, the angle step and the window."""
    name = plan.window.name
    out = []
    for j in rows:
        n = int(plan.n[j])
        w = kovrel.window(name, n)
        step = plan.m[j] * TWO_PI / plan.L[j]
        out.append((j, n, int(plan.navg[j]), int(plan.hop[j]), step, w))
    return out


def windowed_exponent(n, step, w):
    """The n x 2 table of windowed cosine and sine of one frequency."""
    t = np.arange(n) * step
    table = np.empty((n, 2))
    table[:, 0] = w.win * np.cos(t)
    table[:, 1] = w.win * np.sin(t)
    return table


def lpsd_numpy(x, fs, plan, rows):
    """Power spectral density of x on the plan's frequencies `rows`."""
    pxx = np.empty(len(rows))
    for i, (j, n, K, D, step, w) in enumerate(plan_rows(plan, rows)):
        segs = sliding_window_view(x, n)[::D][:K]          # K x n, a view
        s = segs @ windowed_exponent(n, step, w)             # K x 2: re, im
        pxx[i] = 2.0 * np.einsum('ij,ij->', s, s) / K / fs / w.ws2
    return pxx


def cross_numpy(xy, fs, plan, rows, kind):
    """Cross spectral density ('cpsd') or coherence of the two rows of xy."""
    out = np.empty(len(rows), dtype=complex if kind == 'cpsd' else float)
    for i, (j, n, K, D, step, w) in enumerate(plan_rows(plan, rows)):
        segs = sliding_window_view(xy, n, axis=1)[:, ::D][:, :K]   # 2 x K x n
        s = segs @ windowed_exponent(n, step, w)                   # 2 x K x 2
        z = s[..., 0] - 1j * s[..., 1]                             # X = sum w y e^{-i t}
        sxy = np.vdot(z[1], z[0]) / K                              # <X conj(Y)>
        if kind == 'cpsd':
            out[i] = 2.0 * sxy / fs / w.ws2
        else:
            sxx = np.vdot(z[0], z[0]).real / K
            syy = np.vdot(z[1], z[1]).real / K
            out[i] = abs(sxy) ** 2 / (sxx * syy)
    return out


def rel_diff(ours, peer, scale=None):
    """Largest difference relative to the peer's value (or to `scale`)."""
    ref = np.abs(peer) if scale is None else np.abs(scale)
    return float(np.max(np.abs(ours - peer) / ref))


# ---------------------------------------------------------------------------

def bench_lpsd(args, rng):
    nx, fs = args.lpsd_samples, 1.0
    x = rng.standard_normal(nx)
    plan = kovrel.lpsd_plan(nx, fs)
    rows = np.arange(len(plan))
    label = '10^%d nf=%d' % (round(np.log10(nx)), len(plan))

    agree = rel_diff(kovrel.lpsd(x, fs).psd, lpsd_numpy(x, fs, plan, rows))
    settle()
    t_k = median_time(lambda: kovrel.lpsd(x, fs), args.reps)
    t_p = median_time(lambda: lpsd_numpy(x, fs, plan, rows), args.peer_reps)
    row('py-lpsd', '%s, rel.diff %.0e' % (label, agree), t_k, 'NumPy LPSD (same plan)', t_p)
    # One core each: what the engine gains per core, apart from threads.
    settle()
    t_1 = median_time(lambda: kovrel.lpsd(x, fs, workers=1), args.reps)
    with one_blas_thread() as single:
        if single:
            t_p1 = median_time(lambda: lpsd_numpy(x, fs, plan, rows), args.peer_reps)
            row('py-lpsd', label + ', workers=1', t_1, 'NumPy LPSD, 1 BLAS thread', t_p1)
    nseg = nx // 100
    t_w = median_time(lambda: sig.welch(x, fs, nperseg=nseg), args.reps)
    row('py-lpsd', label, t_k, 'welch nperseg=%d (context)' % nseg, t_w)


def bench_cross(args, rng):
    nx, fs = args.lpsd_samples, 1.0
    xy = rng.standard_normal((2, nx))
    xy[1] += 0.5 * xy[0]
    x, y = xy[0], xy[1]
    plan = kovrel.lpsd_plan(nx, fs)
    rows = np.arange(len(plan))
    label = '2 ch. 10^%d nf=%d' % (round(np.log10(nx)), len(plan))
    nseg = nx // 100

    # Relative to the geometric mean of the auto densities: the cross density
    # itself passes near zero where the channels decorrelate.
    auto = np.sqrt(kovrel.lpsd(x, fs).psd * kovrel.lpsd(y, fs).psd)
    agree = rel_diff(kovrel.cpsd(x, y, fs).estimate, cross_numpy(xy, fs, plan, rows, 'cpsd'), auto)
    settle()
    t_k = median_time(lambda: kovrel.cpsd(x, y, fs), args.reps)
    t_p = median_time(lambda: cross_numpy(xy, fs, plan, rows, 'cpsd'), args.peer_reps)
    row('py-cpsd', '%s, rel.diff %.0e' % (label, agree), t_k, 'NumPy cross LPSD', t_p)
    settle()
    t_1 = median_time(lambda: kovrel.cpsd(x, y, fs, workers=1), args.reps)
    with one_blas_thread() as single:
        if single:
            t_p1 = median_time(lambda: cross_numpy(xy, fs, plan, rows, 'cpsd'), args.peer_reps)
            row('py-cpsd', label + ', workers=1', t_1, 'NumPy cross LPSD, 1 BLAS thread', t_p1)
    t_c = median_time(lambda: sig.csd(x, y, fs, nperseg=nseg), args.reps)
    row('py-cpsd', label, t_k, 'csd nperseg=%d (context)' % nseg, t_c)

    peer = cross_numpy(xy, fs, plan, rows, 'coherence')
    agree = float(np.max(np.abs(kovrel.coherence(x, y, fs).estimate - peer)))
    settle()
    t_k = median_time(lambda: kovrel.coherence(x, y, fs), args.reps)
    t_p = median_time(lambda: cross_numpy(xy, fs, plan, rows, 'coherence'), args.peer_reps)
    row('py-coh', '%s, abs.diff %.0e' % (label, agree), t_k, 'NumPy cross LPSD coherence', t_p)
    t_c = median_time(lambda: sig.coherence(x, y, fs, nperseg=nseg), args.reps)
    row('py-coh', label, t_k, 'coherence nperseg=%d (context)' % nseg, t_c)


def filter_blocks_kovrel(filt, blocks):
    for b in blocks:
        filt.filter(b)


def filter_blocks_scipy(b, a, blocks):
    zi = np.zeros(max(len(a), len(b)) - 1)
    for blk in blocks:
        _, zi = sig.lfilter(b, a, blk, zi=zi)


def bench_filters(args, rng):
    x = rng.standard_normal(args.filter_samples)
    xb = x[:args.block_samples]
    per_sample = {}
    for ntaps in (3, 5, 11):
        b, a = sig.butter(ntaps - 1, 0.1)
        filt = kovrel.IIRFilter.from_scipy(b, a)
        tag = '%d taps, 10^%d' % (ntaps, round(np.log10(len(x))))
        t_k = median_time(lambda: filt.filter(x), args.reps)
        t_p = median_time(lambda: sig.lfilter(b, a, x), args.reps)
        row('py-iir', 'IIRFilter.filter ' + tag, t_k, 'lfilter', t_p)
        per_sample[ntaps] = (t_k / len(x), t_p / len(x))

        filt.reset()
        t_k = median_time(lambda: kovrel.filtfilt(filt, x), args.reps)
        t_p = median_time(lambda: sig.filtfilt(b, a, x), args.reps)
        row('py-iir', 'filtfilt ' + tag, t_k, 'scipy filtfilt', t_p)

    # Blocks: what one call costs beyond its samples. The long call's time
    # per sample includes writing a fresh 80 MB result that a block of 100
    # never pays for (its 800 bytes stay in cache), so the overhead is also
    # read from two block lengths of the same samples: per call o + s L.
    b, a = sig.butter(2, 0.1)
    filt = kovrel.IIRFilter.from_scipy(b, a)
    per_call = {}
    for length in (args.block, 10 * args.block):
        blocks = list(xb.reshape(-1, length))      # C-contiguous views
        t_k = median_time(lambda: filter_blocks_kovrel(filt, blocks), args.reps)
        t_p = median_time(lambda: filter_blocks_scipy(b, a, blocks), args.reps)
        case = '3 taps, %d x %d' % (len(blocks), length)
        row('py-iir', 'IIRFilter.filter ' + case, t_k, 'lfilter with zi', t_p)
        per_call[length] = (t_k / len(blocks), t_p / len(blocks))
    k_sample, p_sample = per_sample[3]
    k_call, p_call = per_call[args.block]
    overhead_row('py-iir', 'call - %d x long-run sample' % args.block,
                 1e6 * (k_call - args.block * k_sample), 'lfilter with zi',
                 1e6 * (p_call - args.block * p_sample))
    short, long_ = per_call[args.block], per_call[10 * args.block]
    fit = [short[i] - (long_[i] - short[i]) / 9 for i in (0, 1)]
    overhead_row('py-iir', 'call overhead (fit %d/%d)' % (args.block, 10 * args.block),
                 1e6 * fit[0], 'lfilter with zi', 1e6 * fit[1])


def plain_read_rate(path, block=1 << 24):
    """Bytes per second of a plain sequential read of the file, in blocks."""
    buf = bytearray(block)
    view = memoryview(buf)
    t0 = time.perf_counter()
    total = 0
    with open(path, 'rb', buffering=0) as f:
        while True:
            k = f.readinto(view)
            if not k:
                break
            total += k
    return total / (time.perf_counter() - t0)


def same_result(a, b):
    # A raw file's map is (N, 1): its results (nf, 1) against the vector's (nf,).
    return all(np.array_equal(np.ravel(getattr(a, k)), np.ravel(getattr(b, k)), equal_nan=True)
               for k in ('estimate', 'sd', 'K', 'K_eff', 'enbw'))


def bench_stream(args, rng):
    """The stream from a file against the in-memory driver on the same data
    (the file in the page cache after the first pass), and a local Dask
    cluster of 4 worker processes against one process on the same cores."""
    import tempfile

    n = args.stream_samples
    cores = len(os.sched_getaffinity(0))
    per_worker = max(1, cores // 4)
    threads = 4 * per_worker
    x = rng.standard_normal(n)
    with tempfile.TemporaryDirectory(prefix='kovrel-bench-', dir=args.stream_dir) as d:
        path = os.path.join(d, 'x.f64')
        x.astype('<f8').tofile(path)
        path16 = os.path.join(d, 'x.i16')
        x16 = np.round(x * 3000).astype('<i2')
        x16.tofile(path16)
        rate = plain_read_rate(path)
        rate = max(rate, plain_read_rate(path))
        mm = kovrel.raw_file(path, 'float64')
        t_mem = median_time(lambda: kovrel.lpsd(x, 1.0, workers=threads), args.stream_reps)
        t_str = median_time(lambda: kovrel.lpsd_stream(mm, 1.0, axis=0, workers=threads),
                            args.stream_reps)
        same = same_result(kovrel.lpsd_stream(mm, 1.0, axis=0, workers=threads),
                           kovrel.lpsd(x, 1.0, workers=threads))
        case = 'lpsd_stream memmap f64 2^%d' % round(np.log2(n))
        row('py-strm', case, t_str, 'kovrel.lpsd in memory', t_mem)
        print('py-strm | %-38s | stream reads %.0f MB/s; a plain sequential read of the file '
              '%.0f MB/s; results identical: %s'
              % (case, 8 * n / t_str / 1e6, rate / 1e6, 'yes' if same else 'NO'), flush=True)
        x16d = x16.astype(np.float64)
        rec16 = kovrel.RawRecord(path16, 'int16')
        t_mem16 = median_time(lambda: kovrel.lpsd(x16d, 1.0, workers=threads), args.stream_reps)
        t_str16 = median_time(lambda: kovrel.lpsd_stream(rec16, 1.0, workers=threads),
                              args.stream_reps)
        row('py-strm', 'lpsd_stream RawRecord int16 2^%d' % round(np.log2(n)), t_str16,
            'kovrel.lpsd in memory', t_mem16)

        try:
            import distributed
        except ImportError:
            print('py-dask | distributed is not installed: skipped')
            return
        here = os.path.dirname(os.path.dirname(kovrel.__file__))
        os.environ['PYTHONPATH'] = here + os.pathsep + os.environ.get('PYTHONPATH', '')
        import logging
        with distributed.LocalCluster(n_workers=4, threads_per_worker=per_worker,
                                      processes=True, dashboard_address=None,
                                      silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster) as client:
            rec = kovrel.RawRecord(path, 'float64')
            t_one = median_time(lambda: kovrel.lpsd_stream(rec, 1.0, workers=threads),
                                args.stream_reps)
            t_dask = median_time(lambda: kovrel.distributed.lpsd(rec, 1.0, client=client),
                                 args.stream_reps)
            same = same_result(kovrel.distributed.lpsd(rec, 1.0, client=client),
                               kovrel.lpsd_stream(rec, 1.0, workers=threads))
            case = 'Dask 4 x %d threads, 2^%d' % (per_worker, round(np.log2(n)))
            row('py-dask', case, t_dask, 'lpsd_stream, %d threads' % threads, t_one)
            print('py-dask | %-38s | results identical: %s' % (case, 'yes' if same else 'NO'),
                  flush=True)


def peak_resident_reset():
    with open('/proc/self/clear_refs', 'w') as f:
        f.write('5')


def peak_resident_bytes():
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) * 1024
    return float('nan')


def bench_long(args, rng):
    """A record beyond the 2^31 samples of the in-memory driver, made on the
    fly by an iterator of chunks (no disk): time per sample and the peak
    resident memory against one of 2^26 samples through the same plan."""
    block = 2**22
    base = rng.standard_normal(block)

    def chunks(n):
        for i in range(0, n, block):
            yield base[:min(block, n - i)]

    lines = []
    for n in (2**26, args.long_samples):
        opts = dict(jdes=args.long_jdes)
        peak_resident_reset()
        before = peak_resident_bytes()
        t0 = time.perf_counter()
        res = kovrel.lpsd_stream(chunks(n), 1.0, n_samples=n, **opts)
        t = time.perf_counter() - t0
        grown = peak_resident_bytes() - before
        lines.append((n, t, grown, res))
    # The bound: 1 GB of the engine's plus the blocks in flight.
    bound = 2**30 + 2 * 8 * block
    for n, t, grown, res in lines:
        print('py-long  | %-38s | %10.3f s  | %6.2f ns per sample, peak memory +%.0f MB '
              '(within 1 GB + blocks: %s), lowest f %.3g (K %d)'
              % ('lpsd_stream iterator 2^%.2f, jdes %d' % (np.log2(n), args.long_jdes), t,
                 1e9 * t / n, grown / 2**20, 'yes' if grown <= bound else 'NO', res.f[0],
                 res.K[0]), flush=True)


def numpy_mimo(S, q):
    """H, multiple and partial coherences, contributions and the condition
    number from kovrel's matrix S (C, C, nf), output channel q after the q
    inputs, as a NumPy user would loop over the frequencies."""
    nf = S.shape[-1]
    H = np.empty((q, nf), complex)
    coh = np.empty(nf)
    pcoh = np.empty((q, nf))
    cond = np.empty(nf)
    for j in range(nf):
        Z = np.conj(S[:, :, j])
        G = Z[:q, :q]
        g = Z[:q, q]
        h = np.linalg.solve(G, g)
        H[:, j] = h
        coh[j] = np.real(np.conj(g) @ h) / Z[q, q].real
        B = np.linalg.inv(Z)
        pcoh[:, j] = np.abs(B[:q, q]) ** 2 / (B.diagonal()[:q].real * B[q, q].real)
        d = 1 / np.sqrt(G.diagonal().real)
        cond[j] = np.real(np.linalg.cond(d[:, None] * G * d[None, :], 1))
    return H, coh, pcoh, cond


def bench_mimo(args, rng):
    """q = 8 inputs and one output: the one-pass 9 x 9 spectral matrix alone
    against the whole noise projection, and the engine's solves alone
    against a NumPy loop over the same matrix."""
    import warnings

    from kovrel import _kovrel, _lpsd

    # The plan's lowest frequencies average fewer segments than 9: singular
    # there, and said so; the timing is of every frequency all the same.
    warnings.simplefilter('ignore', kovrel.KovrelWarning)
    q = 8
    n = args.mimo_samples
    fs = 1000.0
    x = rng.standard_normal((q, n))
    x[1:] += 0.5 * x[:-1]
    y = x.sum(axis=0) + rng.standard_normal(n)
    X = np.vstack([x, y])
    plan = kovrel.lpsd_plan(n, fs)
    w = args.mimo_workers
    t_matrix = median_time(lambda: kovrel.cpsd(X, None, fs, plan=plan, workers=w), args.stream_reps)
    t_all = median_time(lambda: kovrel.noise_projection(x, y, fs, plan=plan, workers=w),
                        args.stream_reps)
    row('py-mimo', 'projection q=8, %.0e samples' % n, t_all, 'the 9x9 matrix alone (cpsd)',
        t_matrix)
    R = _lpsd._run('bench', list(X), fs, plan, -1, 0, True, _checks_workers(w), 'density')
    t_solve = median_time(lambda: _kovrel.mimo(R, list(range(q)), q, False, False, 0), args.reps)
    S = kovrel.cpsd(X, None, fs, plan=plan, workers=w).estimate
    t_np = median_time(lambda: numpy_mimo(S, q), args.peer_reps)
    row('py-mimo', 'the solves alone, %d frequencies' % len(plan), t_solve,
        'NumPy solve+inv loop, same matrix', t_np)
    M = _kovrel.mimo(R, list(range(q)), q, False, False, 0)
    ok = M['flags'] == 0
    with np.errstate(all='ignore'):
        H, coh, pcoh, cond = numpy_mimo(S[:, :, ok], q)
    print('py-mimo  | solves: %.2f %% of the projection; at the %d unflagged frequencies the '
          'largest difference from NumPy: H %.1e (relative), coh %.1e, pcoh %.1e, cond %.1e '
          '(relative)'
          % (100 * t_solve / t_all, ok.sum(), np.max(np.abs(M['H'][:, ok] - H) / np.abs(H)),
             np.max(np.abs(M['coh'][ok] - coh)), np.max(np.abs(M['pcoh'][:, ok] - pcoh)),
             np.max(np.abs(M['cond'][ok] - cond) / cond)), flush=True)


def _checks_workers(w):
    from kovrel import _checks

    return _checks.workers(w)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--reps', type=int, default=7, help='repetitions of kovrel and SciPy calls')
    parser.add_argument('--peer-reps', type=int, default=5, help='repetitions of the NumPy peers')
    parser.add_argument('--lpsd-samples', type=int, default=10**6)
    parser.add_argument('--filter-samples', type=int, default=10**7)
    parser.add_argument('--block-samples', type=int, default=10**6)
    parser.add_argument('--block', type=int, default=100)
    parser.add_argument('--stream-samples', type=int, default=2**26)
    parser.add_argument('--stream-reps', type=int, default=3)
    parser.add_argument('--stream-dir', default=None,
                        help='directory of the benchmark\'s files (default: the system\'s temp)')
    parser.add_argument('--long-samples', type=int, default=2**31 + 2**22)
    parser.add_argument('--long-jdes', type=int, default=100)
    parser.add_argument('--mimo-samples', type=int, default=10**7)
    parser.add_argument('--mimo-workers', type=int, default=None)
    parser.add_argument('--only', choices=('lpsd', 'cross', 'filters', 'stream', 'long', 'mimo'),
                        action='append')
    args = parser.parse_args()

    rng = np.random.default_rng(1234)
    print('== Python package against NumPy/SciPy (ratio = peer time / kovrel time; '
          'above 1: kovrel faster)')
    print('   Python %s, NumPy %s, SciPy %s, %d CPUs usable'
          % (sys.version.split()[0], np.__version__, scipy.__version__,
             len(os.sched_getaffinity(0))))
    print('%-8s | %-38s | %13s | %-34s | %13s | %8s'
          % ('group', 'case', 'kovrel', 'peer', 'peer', 'ratio'), flush=True)
    parts = args.only or ('lpsd', 'cross', 'filters', 'stream', 'long', 'mimo')
    if 'lpsd' in parts:
        bench_lpsd(args, rng)
    if 'cross' in parts:
        bench_cross(args, rng)
    if 'filters' in parts:
        bench_filters(args, rng)
    if 'stream' in parts:
        bench_stream(args, rng)
    if 'long' in parts:
        bench_long(args, rng)
    if 'mimo' in parts:
        bench_mimo(args, rng)


if __name__ == '__main__':
    main()
