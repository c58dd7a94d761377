"""kovrel.distributed over a local Dask cluster of three worker processes:
the work split by frequencies gives the single-process stream's and the
in-memory functions' results bit for bit, for every way of splitting."""

import logging
import os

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
