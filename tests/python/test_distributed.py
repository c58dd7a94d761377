"""kovrel.distributed over a local Dask cluster of three worker processes:
the work split by frequencies gives the single-process stream's and the
in-memory functions' results bit for bit, for every way of splitting."""

import dataclasses
import logging
import os
import re

import numpy as np
import pytest

import kovrel
from test_stream import assert_same_result, record

distributed = pytest.importorskip("distributed")
h5py = pytest.importorskip("h5py")

# Tornado's, as Dask 2022.12 starts its event loops. (Under the robust
# run's AddressSanitizer the worker processes inherit the preloaded
# runtimes and import the instrumented extension: they run there too.)
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FS = 40.0


@pytest.fixture(scope="module")
def client():
    # The workers are new interpreters: they find the package under test
    # where this one found it.
    here = os.path.dirname(os.path.dirname(kovrel.__file__))
    old = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = here + (os.pathsep + old if old else "")
    try:
        cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                           dashboard_address=None,
                                           silence_logs=logging.ERROR)
    finally:
        if old is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = old
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("shared")
    x = np.round(record(3, n=8000, seed=4) * 500)
    raw = d / "x.bin"
    with open(raw, "wb") as f:
        f.write(b"#" * 100)
        x.astype("<i2").tofile(f)
    h5 = d / "x.h5"
    with h5py.File(h5, "w") as f:
        f.create_dataset("x", data=np.ascontiguousarray(x.T))
        f.create_dataset("one", data=x[:, 1])
    return dict(x=x, raw=kovrel.RawRecord(raw, "int16", channels=3, offset=100),
                h5=kovrel.HDF5Record(h5, "x"))


@pytest.mark.parametrize("opts", [dict(jdes=70), dict(jdes=50, olap="rov", order=2,
                                                      average="median", window="Hanning")],
                         ids=["default", "rov-median-parabola"])
def test_split_runs_equal_the_single_process_run(client, files, opts):
    x = files["x"]
    want = kovrel.lpsd(x, FS, axis=0, **opts)
    assert_same_result(kovrel.lpsd_stream(files["raw"], FS, **opts), want)
    for tasks in (None, 1, 7, 200):
        got = kovrel.distributed.lpsd(files["raw"], FS, client=client, tasks=tasks, **opts)
        assert_same_result(got, want)
    assert_same_result(
        kovrel.distributed.cpsd(files["raw"], FS, client=client, tasks=5, chunk=999, **opts),
        kovrel.cpsd(x, None, FS, axis=0, **opts))
    assert_same_result(
        kovrel.distributed.tfestimate(files["raw"], FS, client=client, channels=[0], y=files["h5"],
                                      **opts),
        kovrel.tfestimate(x[:, [0]], x, FS, axis=0, **opts))
    assert_same_result(
        kovrel.distributed.coherence(files["h5"], FS, client=client, channels=[2, 0],
                                     workers=2, **opts),
        kovrel.coherence(x[:, [2, 0]].T, None, FS, **opts))


def test_work_is_split_in_proportion_and_in_plan_order():
    rng = np.random.default_rng(1)
    work = rng.uniform(1, 10, 500)
    for shares in ([1, 1, 1], [4, 1, 2, 8], [1] * 600):
        groups = kovrel.distributed.split_work(work, shares)
        assert len(groups) == len(shares) and groups[0][0] == 0 and groups[-1][1] == 500
        assert all(a <= b for a, b in groups)
        assert all(g[1] == h[0] for g, h in zip(groups, groups[1:]))
        if len(shares) < 10:
            sums = np.array([work[a:b].sum() for a, b in groups])
            want = work.sum() * np.array(shares) / sum(shares)
            # Within one frequency's work of the share.
            assert np.all(np.abs(sums - want) <= 2 * work.max())


def test_what_the_workers_cannot_open_is_refused(client, files, tmp_path):
    with pytest.raises(TypeError, match="RawRecord"):
        kovrel.distributed.lpsd(files["x"], FS, client=client)
    with pytest.raises(TypeError, match="Client"):
        kovrel.distributed.lpsd(files["raw"], FS, client="tcp://nowhere:8786")
    with pytest.raises(FileNotFoundError):
        kovrel.distributed.lpsd(kovrel.RawRecord(tmp_path / "missing.bin", "int16"), FS,
                                client=client)
    with pytest.raises(ValueError, match="y is needed"):
        kovrel.distributed.cpsd(kovrel.HDF5Record(files["h5"].path, "one"), FS, client=client)


@pytest.mark.parametrize("client_sees", [True, False], ids=["client-sees-file", "client-blind"])
@pytest.mark.parametrize("which, error", [
    ("source", FileNotFoundError),
    ("y", FileNotFoundError),
    ("under a file", NotADirectoryError),
    ("unreadable", PermissionError),
])
def test_a_record_the_workers_cannot_open_names_the_worker_and_path(client, files, tmp_path,
                                                                    monkeypatch, which, error,
                                                                    client_sees):
    # The client may see a file at the path (its own mount) that the
    # workers do not: the refusal is theirs, and says where and what.
    if which == "unreadable":
        if os.geteuid() == 0:
            pytest.skip("root reads a file of mode 000")
        rec = raw_copy(files, tmp_path)
        os.chmod(rec.path, 0)
        target, y = rec.path, None
    else:
        missing = str(tmp_path / "not-mounted" / "x.bin")
        if which == "under a file":
            missing = os.path.join(files["raw"].path, "x.bin")
        rec = kovrel.RawRecord(missing, "int16", channels=3, offset=100)
        target, y = missing, None
        if which == "y":
            rec, y = files["raw"], kovrel.HDF5Record(missing, "x")
    if client_sees:
        real = kovrel._identity.file_identity(files["raw"].path)
        monkeypatch.setattr(kovrel._identity, "identity_or_none", lambda path: real)
    with pytest.raises(error, match=r"cannot open the record .*at the same path on every "
                                    r"worker") as err:
        if y is None:
            kovrel.distributed.lpsd(rec, FS, client=client, jdes=40)
        else:
            kovrel.distributed.tfestimate(rec, FS, client=client, y=y, channels=[0], jdes=40)
    assert worker_named(err.value, client) and target in str(err.value)


@pytest.mark.parametrize("shares, error, words", [
    ([0, 0], ValueError, "all zero"),
    ([0.0], ValueError, "all zero"),
    ([], ValueError, "at least one"),
    ([1, -1, 2], ValueError, "negative"),
    ([1, np.nan], ValueError, "finite"),
    ([1, np.inf], ValueError, "finite"),
    ([[1, 2], [3, 4]], ValueError, "one-dimensional"),
    (3, ValueError, "one-dimensional"),
    (["1", "2"], TypeError, "real numbers"),
    ([1 + 1j], TypeError, "real numbers"),
    ([True, False], TypeError, "real numbers"),
    ([None, 1], TypeError, "real numbers"),
], ids=["zeros", "one-zero", "empty", "negative", "nan", "inf", "2-D", "scalar", "text",
        "complex", "booleans", "none"])
def test_shares_that_split_nothing_are_refused(shares, error, words):
    with pytest.raises(error, match=f"shares.*{words}"):
        kovrel.distributed.split_work(np.ones(10), shares)


@pytest.mark.parametrize("work, words", [
    ([1.0, -2.0, 1.0], "negative"),
    ([1.0, np.nan], "finite"),
    ([1.0, np.inf], "finite"),
    (np.ones((2, 3)), "one-dimensional"),
], ids=["negative", "nan", "inf", "2-D"])
def test_work_that_cannot_be_split_is_refused(work, words):
    with pytest.raises(ValueError, match=f"work.*{words}"):
        kovrel.distributed.split_work(work, [1, 1])


def test_extreme_shares_and_work_still_cover_the_plan_in_proportion():
    # Sums that overflow a double (shares or work near the largest one) and
    # shares of zero among others: the groups still cover every frequency,
    # a zero share's group is empty.
    work = np.full(40, 1e308)
    for shares in ([1e308, 1e308], [1e308, 0.0, 1e308], [0, 0, 5], [5e-324, 5e-324]):
        groups = kovrel.distributed.split_work(work, shares)
        assert groups[0][0] == 0 and groups[-1][1] == 40
        assert all(g[1] == h[0] for g, h in zip(groups, groups[1:]))
        sizes = [b - a for a, b in groups]
        rel = np.array(shares, dtype=float) / max(shares)
        want = 40 * rel / rel.sum()
        assert np.all(np.abs(np.array(sizes) - want) <= 1), (shares, sizes)


# ---- a record other than the plan's, or another kovrel, fails the run -----

def raw_copy(files, tmp_path):
    """A private copy of the raw record (the tests change it) and the
    single-process result over it."""
    p = tmp_path / "x.bin"
    p.write_bytes(open(files["raw"].path, "rb").read())
    return kovrel.RawRecord(p, "int16", channels=3, offset=100)


def rewrite(path, how):
    """Change the file at `path` as another writer would: new content of the
    same size, more or fewer frames; its modification time moves on."""
    data = bytearray(open(path, "rb").read())
    st = os.stat(path)
    if how == "same size":
        data[-6:] = bytes(6)
        data[200:206] = b"\x01" * 6
    elif how == "grown":
        data += bytes(6)
    elif how == "cut":
        del data[-6 * 10:]
    with open(path, "r+b") as f:
        f.write(data)
        f.truncate(len(data))
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))


def between_plan_and_run(monkeypatch, action):
    """`action` runs on the client after the record is described and before
    the tasks are submitted (where the plan is made)."""
    make_plan = kovrel._distributed._make_plan

    def hooked(*args, **kw):
        action()
        return make_plan(*args, **kw)
    monkeypatch.setattr(kovrel._distributed, "_make_plan", hooked)


def worker_named(err, client):
    return any(f"worker {a}" in str(err) for a in client.scheduler_info()["workers"])


@pytest.mark.parametrize("client_sees", [True, False], ids=["client-sees-file", "client-blind"])
@pytest.mark.parametrize("how, words", [
    ("same size", r"modification time .* there vs .*; checksum of the sampled blocks"),
    ("grown", "size 48106 bytes there vs 48100"),
    ("cut", "size 48040 bytes there vs 48100"),
])
def test_a_record_changed_after_planning_fails_the_run(client, files, tmp_path, monkeypatch, how,
                                                        words, client_sees):
    rec = raw_copy(files, tmp_path)
    if not client_sees:
        monkeypatch.setattr(kovrel._identity, "identity_or_none", lambda path: None)
    between_plan_and_run(monkeypatch, lambda: rewrite(rec.path, how))
    with pytest.raises(kovrel.KovrelError, match=words) as err:
        kovrel.distributed.lpsd(rec, FS, client=client, jdes=40)
    assert err.value.identifier == "kovrel:distributed:record"
    assert worker_named(err.value, client) and rec.path in str(err.value)
    assert "before reading" in str(err.value)
    if client_sees:
        assert "on the client" in str(err.value)
    else:
        assert re.search(r"vs \S+ on worker tcp://\S+ when the plan was made", str(err.value))


def test_the_clients_file_differs_from_the_workers(client, files, tmp_path, monkeypatch):
    # The client's file at the path (another mount, another copy) is not the
    # one the workers see: the plan's description already fails.
    rec = raw_copy(files, tmp_path)
    real = kovrel._identity.identity_or_none(rec.path)
    forged = dataclasses.replace(real, size=real.size + 6, digest="0" * 32)
    monkeypatch.setattr(kovrel._identity, "identity_or_none", lambda path: forged)
    with pytest.raises(kovrel.KovrelError,
                       match=r"when the plan was made\): size 48100 bytes there vs 48106 on the "
                             r"client; checksum") as err:
        kovrel.distributed.cpsd(rec, FS, client=client, jdes=40)
    assert worker_named(err.value, client)


@pytest.mark.parametrize("forge, words", [
    (lambda mp: mp.setattr(kovrel, "__version__", "0.9.1"),
     f"version {kovrel.__version__} there vs 0.9.1 on the client"),
    (lambda mp: mp.setattr(kovrel._identity, "_sources_digest", lambda: "f" * 16),
     "Python sources [0-9a-f]{16} there vs f{16} on the client"),
], ids=["version", "sources"])
def test_a_worker_with_another_kovrel_fails_the_run(client, files, monkeypatch, forge, words):
    forge(monkeypatch)
    with pytest.raises(kovrel.KovrelError, match=words) as err:
        kovrel.distributed.lpsd(files["raw"], FS, client=client, jdes=40)
    assert err.value.identifier == "kovrel:distributed:version"
    assert worker_named(err.value, client) and "runs another kovrel than the client" in str(
        err.value)


@pytest.fixture(scope="module")
def threaded_client():
    # Workers in this process: a hook set here runs in their tasks.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                       dashboard_address=":0", silence_logs=logging.ERROR)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.mark.parametrize("which", ["source", "y"])
def test_a_record_rewritten_while_it_is_read_fails_the_run(threaded_client, files, tmp_path,
                                                           monkeypatch, which):
    rec = raw_copy(files, tmp_path)
    h5 = tmp_path / "y.h5"
    h5.write_bytes(open(files["h5"].path, "rb").read())
    y = kovrel.HDF5Record(h5, "x")
    want = kovrel.tfestimate_stream(rec, FS, y=y, channels=[0], jdes=40)
    got = kovrel.distributed.tfestimate(rec, FS, client=threaded_client, y=y, channels=[0],
                                        jdes=40)
    assert_same_result(got, want)

    target = rec.path if which == "source" else y.path
    stream_run = kovrel._distributed._stream_run
    changed = []

    def hooked(*args, **kw):
        R = stream_run(*args, **kw)
        if not changed:
            changed.append(True)
            st = os.stat(target)
            os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
        return R
    monkeypatch.setattr(kovrel._distributed, "_stream_run", hooked)
    # The task that changed the file finds it after its read; a task of the
    # same run that starts later finds it before its own: the run fails
    # either way, with whichever task's refusal came first.
    with pytest.raises(kovrel.KovrelError,
                       match=r"\((after reading: it changed during the run|before reading)\): "
                             r"modification time"
                       ) as err:
        kovrel.distributed.tfestimate(rec, FS, client=threaded_client, y=y, channels=[0],
                                      jdes=40)
    assert worker_named(err.value, threaded_client) and target in str(err.value)


def test_a_task_reads_only_the_planned_number_of_samples(files):
    # A record whose file is the same but whose description yields another
    # count (a changed reader, say) is refused by the task itself.
    rec = files["raw"]
    ident = kovrel._identity
    expected = ident.Expected(ident.software_identity(), 7999, ident.file_identity(rec.path))
    p = kovrel.lpsd_plan(8000, FS, jdes=40)
    with pytest.raises(kovrel.KovrelError, match=r"reads 8000 samples per channel from .*x\.bin, "
                                                 r"the plan was made for 7999"):
        kovrel._distributed._part("t", rec, None, None, None, None, expected, p.m, p.L, p.fs,
                                  p.window.name, p.window.psll, p.olap, -1, 0, False, 1)


def test_a_fifo_at_the_records_path_is_refused_without_waiting(client, tmp_path):
    fifo = tmp_path / "pipe.bin"
    os.mkfifo(fifo)
    with pytest.raises(kovrel.KovrelError, match="pipe.bin is not a regular file"):
        kovrel.distributed.lpsd(kovrel.RawRecord(fifo, "int16"), FS, client=client)
