"""kovrel.lpsd_stream and the cross functions over records read block by
block: bit for bit kovrel.lpsd, kovrel.cpsd, ... on the same data in memory
for arrays, memory maps of raw files, HDF5 datasets and iterables of chunks
of random sizes (one-sample chunks among them); the refusals of sources
that do not hold what they announce; NaN samples counted block by block."""

import dataclasses
import os
import re
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import kovrel
from conftest import assert_same_bits

h5py = pytest.importorskip("h5py")

FS = 50.0
N = 6000


def record(c, n=N, seed=11):
    """c partly coherent channels with offsets and a drift, (n, c)."""
    rng = np.random.default_rng(seed)
    common = rng.standard_normal(n)
    t = np.arange(n) / FS
    cols = [common * (k + 1) * 0.4 + rng.standard_normal(n) + k - 0.02 * k * t
            for k in range(c)]
    return np.stack(cols, axis=1)


def random_chunks(x, seed, axis=0, small=False):
    """x cut along `axis` into chunks of random sizes; with `small` mostly
    1 to 3 samples."""
    rng = np.random.default_rng(seed)
    n = x.shape[axis]
    i = 0
    while i < n:
        k = int(rng.integers(1, 4)) if small and rng.random() < 0.7 else int(
            rng.integers(1, 900))
        yield np.take(x, np.arange(i, min(n, i + k)), axis=axis)
        i += k


def assert_same_result(got, want):
    """Every array of two results the same bit for bit, and the settings equal."""
    assert type(got) is type(want)
    for f in dataclasses.fields(want):
        a, b = getattr(got, f.name), getattr(want, f.name)
        if isinstance(b, np.ndarray):
            assert_same_bits(a, b, f.name)
        elif f.name in ("window", "plan"):
            continue
        elif b is None:
            assert a is None, f.name
        else:
            assert a == b, (f.name, a, b)
    assert_same_bits(got.plan.f, want.plan.f, "plan.f")
    assert_same_bits(got.plan.L, want.plan.L, "plan.L")


# Option sets that cross every path of the engine: detrending orders,
# overlap, median averaging, windows with a level.
OPTIONS = [
    dict(jdes=60),
    dict(jdes=45, olap="rov", order=2, average="median", window="Hanning"),
    dict(jdes=50, olap=0.5, order=0, window="Kaiser", psll=150, kdes=20),
    dict(jdes=40, order=1, fmin=0.2, fmax=20.0, kmin=3, window="Nuttall4c"),
]
OPTION_IDS = ["default", "rov-median-parabola", "kaiser-mean-half", "line-range"]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The same 3-channel record as raw int16 (big-endian, after a header),
    raw float64 and in an HDF5 file as (N, 3) float32 and (3, N) float64."""
    d = tmp_path_factory.mktemp("records")
    x = np.round(record(3) * 1000)
    raw16 = d / "x16.bin"
    with open(raw16, "wb") as f:
        f.write(b"H" * 37)
        x.astype(">i2").tofile(f)
    raw64 = d / "x64.bin"
    x.astype("<f8").tofile(raw64)
    # float64 after a header of 4 bytes: a map of it is not aligned.
    raw64odd = d / "x64odd.bin"
    with open(raw64odd, "wb") as f:
        f.write(b"abcd")
        x.astype("<f8").tofile(f)
    h5 = d / "x.h5"
    with h5py.File(h5, "w") as f:
        f.create_dataset("/g/rows", data=x.astype(np.float32), chunks=(500, 3))
        f.create_dataset("cols", data=np.ascontiguousarray(x.T))
        f.create_dataset("one", data=x[:, 1])
    return dict(x=x, raw16=raw16, raw64=raw64, raw64odd=raw64odd, h5=h5)


@pytest.mark.parametrize("opts", OPTIONS, ids=OPTION_IDS)
def test_lpsd_stream_equals_lpsd_for_every_kind_of_source(opts, files):
    x = files["x"]
    want = kovrel.lpsd(x, FS, axis=0, **opts)
    want1 = kovrel.lpsd(x[:, 1], FS, **opts)
    mm = kovrel.raw_file(files["raw16"], "int16", byte_order="big", channels=3, offset=37)
    assert mm.shape == (N, 3) and isinstance(mm, np.memmap)
    cases = [
        ("array, time on axis 0", x, dict(axis=0, chunk=1234), want),
        ("array, time on axis 1", np.ascontiguousarray(x.T), dict(chunk=999),
         kovrel.lpsd(x.T, FS, **opts)),
        ("1-D array", x[:, 1], dict(chunk=500), want1),
        ("list of numbers", list(x[:, 1]), dict(chunk=2500), want1),
        ("memmap int16 big-endian", mm, dict(axis=0, chunk=777), want),
        ("RawRecord float64", kovrel.RawRecord(str(files["raw64"]), "float64", channels=3),
         dict(chunk=4096), want),
        ("RawRecord float64 not aligned", kovrel.RawRecord(files["raw64odd"], "float64",
                                                            channels=3, offset=4),
         dict(chunk=1000), want),
        ("RawRecord, channels picked", kovrel.RawRecord(files["raw64"], "float64", channels=3),
         dict(channels=[1]), kovrel.lpsd(x[:, [1]], FS, axis=0, **opts)),
        ("HDF5Record (3, N)", kovrel.HDF5Record(files["h5"], "cols"), dict(chunk=1000),
         kovrel.lpsd(x.T, FS, **opts)),
        ("HDF5Record 1-D", kovrel.HDF5Record(files["h5"], "/one"), dict(chunk=N), want1),
        ("iterator of 2-D chunks", random_chunks(x, 5), dict(axis=0, n_samples=N), want),
        ("iterator of (C, k) chunks", random_chunks(np.ascontiguousarray(x.T), 6, axis=1),
         dict(n_samples=N), kovrel.lpsd(x.T, FS, **opts)),
        ("iterator of small 1-D chunks", random_chunks(x[:, 1], 7, small=True),
         dict(n_samples=N), want1),
    ]
    for what, source, kw, expected in cases:
        got = kovrel.lpsd_stream(source, FS, **kw, **opts)
        try:
            assert_same_result(got, expected)
        except AssertionError as e:
            raise AssertionError(f"{what}: {e}") from None
    with h5py.File(files["h5"], "r") as f:
        # float32 samples: the in-memory run gets the same widened values.
        x32 = f["/g/rows"][...]
        assert_same_result(kovrel.lpsd_stream(f["/g/rows"], FS, axis=0, chunk=333, **opts),
                           kovrel.lpsd(x32, FS, axis=0, **opts))


@pytest.mark.parametrize("opts", OPTIONS[:3], ids=OPTION_IDS[:3])
def test_cross_streams_equal_the_cross_functions(opts, files):
    x = files["x"]
    a, b = x[:, 0], x[:, 2]
    rec = kovrel.RawRecord(files["raw64"], "float64", channels=3)
    for scaling in ("density", "spectrum"):
        assert_same_result(kovrel.cpsd_stream(rec, FS, scaling=scaling, chunk=2000, **opts),
                           kovrel.cpsd(x, None, FS, axis=0, scaling=scaling, **opts))
    # Two 1-D sources of different kinds and chunkings, read in step.
    assert_same_result(
        kovrel.cpsd_stream(random_chunks(a, 1, small=True), FS, y=random_chunks(b, 2),
                           n_samples=N, **opts),
        kovrel.cpsd(a, b, FS, **opts))
    assert_same_result(kovrel.coherence_stream(a, FS, y=b, chunk=100, **opts),
                       kovrel.coherence(a, b, FS, **opts))
    # 2-D against 2-D: a (2, N) array against the HDF5 copy's (3, N).
    got = kovrel.tfestimate_stream(np.ascontiguousarray(x[:, :2].T), FS,
                                   y=kovrel.HDF5Record(files["h5"], "cols"), chunk=1500, **opts)
    assert_same_result(got, kovrel.tfestimate(x[:, :2].T, x.T, FS, **opts))
    assert got.estimate.shape == (2, 3, len(got.f))


def test_a_raw_record_and_its_memory_map_say_the_same(tmp_path, monkeypatch):
    x = np.arange(-30000, 30000, 7, dtype=np.int32)[:8000].reshape(4000, 2)
    p = tmp_path / "le.bin"
    with open(p, "wb") as f:
        f.write(b"\0" * 16)
        x.tofile(f)
    mm = kovrel.raw_file(p, np.int32, channels=2, offset=16)
    assert mm.dtype == np.dtype("<i4") and mm.shape == (4000, 2)
    assert np.array_equal(mm, x) and not mm.flags.writeable
    p32 = tmp_path / "be.bin"
    x.astype(">f4").tofile(p32)
    assert np.array_equal(kovrel.raw_file(p32, "float32", byte_order="big", channels=2), x)
    # Records travel to other processes: pickled whole, with absolute paths.
    monkeypatch.chdir(tmp_path)
    for rec in (kovrel.RawRecord("le.bin", "int32", channels=2, offset=16),
                kovrel.HDF5Record("x.h5", "/x")):
        assert os.path.isabs(rec.path) and os.path.dirname(rec.path) == str(tmp_path)
        assert pickle.loads(pickle.dumps(rec)) == rec
    assert np.array_equal(kovrel.RawRecord("le.bin", "int32", channels=2, offset=16).open(), x)


def _more(x):
    yield x
    yield x[:5]


def test_sources_that_do_not_hold_what_they_announce_are_refused(files, tmp_path):
    x = files["x"][:, 0]
    bad = tmp_path / "partial.bin"
    np.zeros(7, "<i2").tofile(bad)
    closed = h5py.File(files["h5"], "r")
    ds = closed["one"]
    closed.close()
    cases = [
        # (what, call, exception, words the message must hold)
        ("no n_samples for chunks", lambda: kovrel.lpsd_stream(iter([x]), FS), ValueError,
         ["n_samples"]),
        ("chunks hold more", lambda: kovrel.lpsd_stream(_more(x), FS, n_samples=N),
         ValueError, [str(N), str(N + 5)]),
        ("chunks hold fewer", lambda: kovrel.lpsd_stream(iter([x[:4000], x[4000:5990]]), FS,
                                                         n_samples=N), ValueError,
         [str(N), "5990"]),
        ("no chunks", lambda: kovrel.lpsd_stream(iter([]), FS, n_samples=N), ValueError,
         ["0 samples", str(N)]),
        ("array of another length", lambda: kovrel.lpsd_stream(x, FS, n_samples=N + 1),
         ValueError, [str(N), str(N + 1)]),
        ("complex chunk", lambda: kovrel.lpsd_stream(iter([x + 1j]), FS, n_samples=N),
         TypeError, ["complex"]),
        ("boolean array", lambda: kovrel.lpsd_stream(x > 0, FS), TypeError, ["boolean"]),
        ("text chunks", lambda: kovrel.lpsd_stream(iter(["abc"]), FS, n_samples=N), TypeError,
         []),
        ("channels change", lambda: kovrel.lpsd_stream(
            iter([np.zeros((3000, 2)), np.zeros((3000, 3))]), FS, n_samples=N, axis=0),
         ValueError, ["3 channels", "2"]),
        ("3-D array", lambda: kovrel.lpsd_stream(np.zeros((2, 2, 100)), FS), ValueError,
         ["3 dimensions"]),
        # axis=1 of a vector, refused by kovrel.lpsd, whatever the source.
        ("1-D array along axis 1", lambda: kovrel.lpsd_stream(x, FS, axis=1), ValueError,
         ["axis 1", "1-D"]),
        ("1-D chunks along axis 1", lambda: kovrel.lpsd_stream(iter([x]), FS, n_samples=N,
                                                               axis=1), ValueError,
         ["axis 1", "1-D"]),
        ("closed dataset", lambda: kovrel.lpsd_stream(ds, FS), ValueError, ["closed"]),
        ("missing dataset", lambda: kovrel.lpsd_stream(kovrel.HDF5Record(files["h5"], "nope"),
                                                       FS), ValueError, ["nope"]),
        ("partial frame", lambda: kovrel.raw_file(bad, "int16", channels=2), ValueError,
         ["14 bytes", "partial"]),
        ("offset past the end", lambda: kovrel.raw_file(bad, "int16", offset=15), ValueError,
         ["15"]),
        ("unknown raw type", lambda: kovrel.RawRecord(bad, "int8"), ValueError, ["int8"]),
        ("unknown byte order", lambda: kovrel.RawRecord(bad, "int16", byte_order="middle"),
         ValueError, ["byte_order"]),
        ("a bare path", lambda: kovrel.lpsd_stream(str(bad), FS), TypeError, ["RawRecord"]),
        ("not a source", lambda: kovrel.lpsd_stream(3.0, FS), TypeError, ["float"]),
        ("raw record across", lambda: kovrel.lpsd_stream(
            kovrel.RawRecord(files["raw64"], "float64", channels=3), FS, axis=1), ValueError,
         ["axis 0"]),
        ("channel out of range", lambda: kovrel.lpsd_stream(files["x"], FS, axis=0,
                                                            channels=[3]), ValueError, ["3"]),
        ("y of another length", lambda: kovrel.cpsd_stream(x, FS, y=x[:100]), ValueError,
         ["100"]),
        ("1-D source without y", lambda: kovrel.cpsd_stream(x, FS), ValueError, ["y"]),
        ("an option out of range", lambda: kovrel.lpsd_stream(x, FS, jdes=1), kovrel.KovrelError,
         []),
        ("chunk of no samples", lambda: kovrel.lpsd_stream(x, FS, chunk=0), ValueError,
         ["chunk"]),
    ]
    for what, call, exc, words in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(exc) as info:
                call()
        for w in words:
            assert w in str(info.value), (what, str(info.value))
    # The option's refusal is the in-memory function's, identifier and all.
    with pytest.raises(kovrel.KovrelError) as mem:
        kovrel.lpsd(x, FS, jdes=1)
    with pytest.raises(kovrel.KovrelError) as st:
        kovrel.lpsd_stream(iter([x]), FS, n_samples=N, jdes=1)
    assert st.value.identifier == mem.value.identifier


def test_nonfinite_samples_are_counted_over_the_blocks():
    x = record(2)
    x[[3, 2500, 2501, 5999], [0, 1, 1, 0]] = [np.nan, np.inf, -np.inf, np.nan]
    with pytest.warns(kovrel.KovrelWarning) as mem:
        want = kovrel.cpsd(x, None, FS, axis=0, jdes=40)
    with pytest.warns(kovrel.KovrelWarning) as got:
        res = kovrel.cpsd_stream(random_chunks(x, 3), FS, n_samples=N, axis=0, jdes=40)
    assert res.nonfinite == want.nonfinite == 4
    assert [w.message.identifier for w in got] == ["kovrel:lpsd:nonfinite"]
    assert str(got[0].message).split(":", 1)[1] == str(mem[0].message).split(":", 1)[1]
    assert_same_result(res, want)


def test_blocks_of_a_float64_map_are_read_in_place_and_others_converted(monkeypatch, files):
    seen = []
    real_feed = kovrel._kovrel.stream_feed

    def feed(h, block, axis):
        seen.append(block)
        return real_feed(h, block, axis)

    monkeypatch.setattr(kovrel._kovrel, "stream_feed", feed)
    mm = kovrel.raw_file(files["raw64"], "float64", channels=3)
    kovrel.lpsd_stream(mm, FS, axis=0, chunk=2500, jdes=20)
    assert [b.shape for b in seen] == [(2500, 3), (2500, 3), (1000, 3)]
    assert all(np.shares_memory(b, mm) for b in seen)
    seen.clear()
    kovrel.lpsd_stream(np.ascontiguousarray(files["x"].T), FS, chunk=2500, jdes=20)
    # (C, k) slices go in as their (k, C) transposes, in place as well.
    assert all(b.strides[0] == 8 and b.base is not None for b in seen)


def test_the_engine_s_feed_refuses_what_the_layer_never_passes():
    plan = kovrel.lpsd_plan(100, 1.0, jdes=5, window="Hanning")
    args = (1.0, plan.m, plan.L, plan.window.name, plan.window.psll, 0.0, -1, 0, False, 1, None)
    h = kovrel._kovrel.stream_create(100, 2, *args)
    with pytest.raises(ValueError, match="2 channels"):
        kovrel._kovrel.stream_feed(h, np.zeros((10, 3)), 0)
    with pytest.raises(TypeError):
        kovrel._kovrel.stream_feed(h, np.zeros((10, 2), np.float32), 0)
    with pytest.raises(ValueError, match="strides"):
        kovrel._kovrel.stream_feed(h, np.zeros((10, 2))[::-1], 0)
    odd = np.frombuffer(bytes(8 * 21), dtype=np.float64, count=20, offset=4).reshape(10, 2)
    assert not odd.flags.aligned
    with pytest.raises(ValueError, match="aligned"):
        kovrel._kovrel.stream_feed(h, odd, 0)
    kovrel._kovrel.stream_feed(h, np.zeros((60, 2)), 0)
    with pytest.raises(ValueError, match="100 samples"):
        kovrel._kovrel.stream_feed(h, np.zeros((2, 41)), 1)
    with pytest.raises(ValueError, match="only 60"):
        kovrel._kovrel.stream_finish(h, 1.0)
    kovrel._kovrel.stream_feed(h, np.zeros((2, 40)), 1)
    assert h.fed == 100
    kovrel._kovrel.stream_finish(h, 1.0)
    with pytest.raises(ValueError, match="finished"):
        kovrel._kovrel.stream_feed(h, np.zeros((1, 2)), 0)
    with pytest.raises(ValueError, match="finished"):
        kovrel._kovrel.stream_finish(h, 1.0)


def test_a_stream_fed_by_one_thread_refuses_another_thread_s_calls_by_name():
    n = 2**21
    plan = kovrel.lpsd_plan(n, 1.0, jdes=400, window="Hanning")
    args = (1.0, plan.m, plan.L, plan.window.name, plan.window.psll, 0.0, -1, 0, False, 1, None)
    h = kovrel._kovrel.stream_create(n, 1, *args)
    x = np.random.default_rng(5).standard_normal((n, 1))
    worker = threading.Thread(target=kovrel._kovrel.stream_feed, args=(h, x, 0))
    refusals = []
    finished = None
    worker.start()
    while worker.is_alive() and finished is None:
        try:
            finished = kovrel._kovrel.stream_finish(h, 1.0)
        except ValueError as e:
            refusals.append(str(e))
    worker.join()
    # A call before the worker's feed begins finds the record unfed.
    busy = "the stream is in use by another thread: feed a stream from one thread at a time"
    assert busy in refusals
    assert all(r == busy or "only 0" in r for r in refusals), set(refusals)
    # The refused calls touched nothing: the record was fed whole, and its
    # results are those of the record in memory.
    assert h.fed == n
    if finished is None:
        finished = kovrel._kovrel.stream_finish(h, 1.0)
    want = kovrel._kovrel.cross([x[:, 0]], *args)
    assert_same_bits(finished["Pxx"], want["Pxx"], "Pxx")


def test_an_error_in_the_middle_of_a_record_leaves_the_package_usable():
    def chunks():
        yield np.zeros(1000)
        raise RuntimeError("the disk went away")

    with pytest.raises(RuntimeError, match="disk"):
        kovrel.lpsd_stream(chunks(), FS, n_samples=N)
    x = record(1)[:, 0]
    assert_same_result(kovrel.lpsd_stream(x, FS, jdes=30), kovrel.lpsd(x, FS, jdes=30))


CHILD = textwrap.dedent("""
    import logging, os, sys
    sys.path[:0] = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
    import numpy as np
    import kovrel

    class Lines(logging.Handler):
        def emit(self, record):
            print("LOG", record.name, record.getMessage(), flush=True)

    log = logging.getLogger("kovrel")
    log.addHandler(Lines())
    log.setLevel(logging.INFO)
    n = 2 ** 25

    def chunks():
        rng = np.random.default_rng(0)
        for i in range(0, n, 2 ** 20):
            yield rng.standard_normal(2 ** 20)

    print("start", flush=True)
    try:
        kovrel.lpsd_stream(chunks(), 1.0, n_samples=n, olap="rov")
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    x = np.random.default_rng(1).standard_normal(10000)
    r = kovrel.lpsd_stream(iter([x]), 1.0, n_samples=10000, jdes=50)
    print("after", len(r.f), flush=True)
""")


def test_progress_reaches_the_logger_and_ctrl_c_stops_the_stream():
    env = dict(os.environ)
    env.setdefault("KOVREL_PYTHONPATH", os.pathsep.join(
        p for p in sys.path if os.path.isdir(os.path.join(p, "kovrel"))))
    proc = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)
    lines = []
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if line.startswith("LOG kovrel"):
            break
    try:
        assert lines and lines[-1].startswith("LOG kovrel"), (lines, proc.stderr.read())
        # The time left comes once enough of the work is done to tell.
        assert re.search(r"kovrel\.lpsd_stream: \d+ % done after \d+ s(, about .* to go)?$",
                         lines[-1]), lines[-1]
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    lines += out.splitlines()
    assert proc.returncode == 0, (lines, err[-2000:])
    assert "interrupted" in lines and "finished" not in lines, lines
    assert "after 50" in lines and err == "", (lines, err[-2000:])
