"""Records with gaps: gaps='skip' leaves every segment that holds a NaN or
Inf sample out of the averages, the same bits in memory, streamed, on the
command line and in Octave; K counts the segments kept, a frequency left
below kmin is NaN."""

import subprocess
import warnings

import dataclasses

import numpy as np
import pytest

import kovrel
from conftest import cli_program
from test_stream import assert_same_result

h5py = pytest.importorskip("h5py")

FS = 1000.0


def gappy(n=200_000, channels=1, seed=3):
    """White noise with one NaN, the reproducer's record (n, channels)."""
    x = np.random.default_rng(seed).standard_normal((n, channels))
    x[min(123_456, n * 5 // 8), 0] = np.nan
    return x


def covering(plan, p):
    """Segments of each frequency that hold sample p: an independent count."""
    starts = np.arange(int(plan.navg.max()))[None, :] * plan.hop[:, None]
    inside = (starts <= p) & (p < starts + plan.n[:, None])
    inside &= np.arange(starts.shape[1])[None, :] < plan.navg[:, None]
    return inside.sum(axis=1)


def test_one_nan_in_200000_samples_costs_each_frequency_only_its_segments():
    x = gappy()[:, 0]
    with pytest.warns(kovrel.KovrelWarning, match="gaps='skip'"):
        full = kovrel.lpsd(x, FS)
    # The reproducer: one NaN made 1000 of 1000 estimates NaN.
    assert np.isnan(full.estimate).sum() == 1000
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        res = kovrel.lpsd(x, FS, gaps="skip")
    assert not np.isnan(res.estimate).any()
    assert np.array_equal(res.K, full.K - covering(res.plan, 123_456))
    np.testing.assert_allclose(res.K_eff, full.K_eff * res.K / full.K, rtol=1e-13)
    np.testing.assert_allclose(res.sd_rel, 1 / np.sqrt(res.K_eff), rtol=1e-13)
    assert res.nonfinite == 1
    # Where the lone NaN is replaced by a number, the estimate of a record
    # whose covering segments are cut out equals the kept segments' average:
    # white noise at unit variance reads 2/fs, so the skipped estimate stays
    # within its own sd of that level almost everywhere.
    z = np.abs(res.psd / (2 / FS) - 1) / res.sd_rel
    assert np.mean(z < 3) > 0.99


@pytest.mark.parametrize("average", ["mean", "median"])
def test_skip_gives_the_same_bits_in_memory_streamed_and_as_cross_spectra(average):
    x = gappy(60_000, 2)
    x[40_000:40_100, 1] = np.inf
    opts = dict(jdes=80, olap=0.5, order=1, average=average, gaps="skip")
    mem = kovrel.lpsd(x, FS, axis=0, **opts)
    assert_same_result(kovrel.lpsd_stream(x, FS, axis=0, chunk=4321, **opts), mem)
    cs = kovrel.cpsd(x[:, 0], x[:, 1], FS, **opts)
    cst = kovrel.cpsd_stream(x[:, 0], FS, y=x[:, 1], chunk=999, **opts)
    assert np.array_equal(cs.estimate, cst.estimate)
    assert np.array_equal(cs.K, mem.K)
    # Nothing missing: skip is today's result, bit for bit (the result
    # records the option it was given).
    clean = np.random.default_rng(5).standard_normal((30_000, 2))
    skipped = kovrel.lpsd(clean, FS, axis=0, **opts)
    assert skipped.gaps == "skip"
    assert_same_result(skipped, dataclasses.replace(
        kovrel.lpsd(clean, FS, axis=0, **{**opts, "gaps": "propagate"}), gaps="skip"))


def test_frequencies_left_below_kmin_are_nan_with_their_count():
    x = np.random.default_rng(2).standard_normal(20_000)
    x[1000:19_000:2000] = np.nan   # 9 gaps, a few samples apart for the longest
    res = kovrel.lpsd(x, FS, gaps="skip", kmin=2)
    low = res.K < 2
    assert low.any() and not low.all()
    assert np.isnan(res.estimate[low]).all()
    assert np.isfinite(res.estimate[~low]).all()


@pytest.mark.parametrize("value", ["drop", "", 1, None])
def test_a_gaps_value_outside_the_table_is_refused(value):
    x = np.zeros(5000)
    err = (kovrel.KovrelError, TypeError)
    with pytest.raises(err, match="'gaps' must be 'propagate' or 'skip'"):
        kovrel.lpsd(x, FS, gaps=value)
    with pytest.raises(err, match="'gaps' must be"):
        kovrel.lpsd_stream(x, FS, gaps=value)


def test_the_cli_and_octave_skip_with_the_python_bits(tmp_path, octave):
    x = gappy(50_000)
    path = tmp_path / "x.bin"
    x[:, 0].astype("<f8").tofile(path)
    opts = dict(jdes=60, olap="rov", average="median", gaps="skip")
    want = kovrel.lpsd(x[:, 0], FS, **opts)
    exe = cli_program()
    out = tmp_path / "r.h5"
    r = subprocess.run([exe, str(path), "--format", "float64", "--fs", str(FS), "--jdes", "60",
                        "--olap", "rov", "--average", "median", "--gaps", "skip", "--quiet",
                        "--out", str(out)], stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    with h5py.File(out, "r") as f:
        assert np.array_equal(f["Pxx_1"][()], want.psd)
        assert np.array_equal(f["K"][()], want.K)
        assert np.array_equal(f["sd_rel"][()], want.sd_rel)
        assert f.attrs["gaps"] in ("skip", b"skip")
    got = octave.run("""
        x = kv_get ('x');
        [p, f, info] = kovrel_lpsd (x, 1000, 'Jdes', 60, 'olap', 'rov', 'average', 'median', ...
                                    'gaps', 'skip');
        kv_put ('p', p); kv_put ('K', info.K); kv_put ('g', info.gaps);
        s = kovrel_lpsd (kovrel_file (kv_get ('path'), 'Format', 'float64'), 1000, ...
                         'Jdes', 60, 'olap', 'rov', 'average', 'median', 'gaps', 'skip');
        kv_put ('s', s);
        try
          kovrel_lpsd (x, 1000, 'gaps', 'drop');
          kv_put ('e', 'no error');
        catch e
          kv_put ('e', e.message);
        end
        """, {"x": x[:, 0], "path": str(path)})
    assert np.array_equal(got["p"][:, 0], want.psd)
    assert np.array_equal(got["s"][:, 0], want.psd)
    assert np.array_equal(got["K"][:, 0], want.K)
    assert got["g"] == "skip"
    assert got["e"] == "kovrel_lpsd: 'gaps' must be 'propagate' or 'skip' (got 'drop')"
