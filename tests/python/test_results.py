"""Results saved and loaded in the command line's HDF5 layout.

The oracle is the command line itself: for the same record and options,
``kovrel-lpsd --out x.h5`` and ``result.save`` hold the same columns, in
the same order, bit for bit, and the same settings; ``load_result`` reads
either back bit for bit. Damaged and foreign files are refused by name.
"""

import os
import subprocess

import h5py
import numpy as np
import pytest

import kovrel

from conftest import cli_program

FS = 250.0


@pytest.fixture(scope="module")
def record(tmp_path_factory):
    rng = np.random.default_rng(12)
    x = rng.standard_normal(30000)
    y = np.convolve(x, [0.5, 1.0, 0.3], "same") + 0.1 * rng.standard_normal(x.size)
    z = 0.3 * x + rng.standard_normal(x.size)
    X = np.stack([x, y, z])
    path = tmp_path_factory.mktemp("rec") / "xyz.f64"
    X.T.astype("<f8").tofile(path)
    return X, path


def cli(path, out, *args):
    r = subprocess.run([cli_program(), str(path), "--format", "float64", "--channels", "3",
                        "--fs", str(FS), "--quiet", "--out", str(out)] + list(args),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


# The command line's arguments and the Python call of the same estimate.
CASES = [
    (["--jdes", "70", "--scaling", "asd", "--scale", "0.5", "--unit", "V"],
     lambda X: kovrel.lpsd(X, FS, jdes=70, scaling="asd", scale=0.5, unit="V")),
    (["--jdes", "60", "--olap", "rov", "--order", "1"],
     lambda X: kovrel.lpsd(X, FS, jdes=60, olap="rov", order=1)),
    (["--jdes", "50", "--estimate", "cpsd", "--scaling", "spectrum"],
     lambda X: kovrel.cpsd(X[0], X[1:], FS, jdes=50, scaling="spectrum")),
    (["--jdes", "50", "--estimate", "coherence", "--pairs", "all"],
     lambda X: kovrel.coherence(X, None, FS, jdes=50)),
    (["--jdes", "50", "--estimate", "tf", "--average", "median"],
     lambda X: kovrel.tfestimate(X[0], X[1:], FS, jdes=50, average="median")),
    (["--jdes", "40", "--estimate", "tf", "--pairs", "all", "--scale", "4"],
     lambda X: kovrel.tfestimate(X, None, FS, jdes=40, scale=4.0)),
]


@pytest.mark.parametrize("args,python", CASES, ids=["asd", "rov", "cpsd", "coherence", "tf",
                                                    "tf-all"])
def test_a_saved_result_is_the_command_lines_file_bit_for_bit(tmp_path, record, args, python):
    X, path = record
    cli(path, tmp_path / "cli.h5", *args)
    res = python(X)
    res.save(tmp_path / "py.h5")
    a = kovrel.load_result(tmp_path / "cli.h5")
    b = kovrel.load_result(tmp_path / "py.h5")
    assert list(a.columns) == list(b.columns)
    for name in a.columns:
        assert np.array_equal(a[name], b[name], equal_nan=True), name
    skip = {"program", "files", "pairs"}
    assert {k: v for k, v in a.attributes.items() if k not in skip} == \
        {k: v for k, v in b.attributes.items() if k not in skip}
    assert b.unit == res.unit and b.estimate == a.estimate
    # What h5py reads directly is what load_result gives.
    with h5py.File(tmp_path / "py.h5", "r") as h:
        assert np.array_equal(h["f"][()], res.f)
        assert set(h) == set(b.columns)


def test_save_replaces_only_with_overwrite_and_only_regular_files(tmp_path, record):
    X, _ = record
    res = kovrel.lpsd(X[0], FS, jdes=30)
    p = tmp_path / "r.h5"
    res.save(p)
    before = p.read_bytes()
    with pytest.raises(FileExistsError):
        res.save(p)
    assert p.read_bytes() == before
    kovrel.lpsd(X[1], FS, jdes=30).save(p, overwrite=True)
    assert p.read_bytes() != before
    os.mkdir(tmp_path / "d")
    with pytest.raises(ValueError):
        res.save(tmp_path / "d", overwrite=True)
    os.symlink(p, tmp_path / "link.h5")
    with pytest.raises(ValueError):
        res.save(tmp_path / "link.h5", overwrite=True)
    assert sorted(os.listdir(tmp_path)) == ["d", "link.h5", "r.h5"]


def damaged(tmp_path, good):
    """Files that are no result: name, how to make it."""
    data = good.read_bytes()
    def cut(p):
        p.write_bytes(data[: len(data) // 2])
    def flipped(p):
        b = bytearray(data)
        for k in range(0, 64):
            b[k] ^= 0xFF
        p.write_bytes(bytes(b))
    def csv(p):
        p.write_text("f,Pxx_1\n1,2\n")
    def two_d(p):
        with h5py.File(p, "w") as h:
            h["f"] = np.zeros((3, 2))
            h.attrs["program"] = "x"
            h.attrs["estimate"] = "psd"
    def no_estimate(p):
        with h5py.File(p, "w") as h:
            h["f"] = np.zeros(3)
    def ragged(p):
        with h5py.File(p, "w") as h:
            h["f"] = np.zeros(3)
            h["Pxx_1"] = np.zeros(4)
            h.attrs["program"] = "x"
            h.attrs["estimate"] = "psd"
    def group(p):
        with h5py.File(p, "w") as h:
            h["f"] = np.zeros(3)
            h.create_group("g")
            h.attrs["program"] = "x"
            h.attrs["estimate"] = "psd"
    def empty(p):
        p.write_bytes(b"")
    return [cut, flipped, csv, two_d, no_estimate, ragged, group, empty]


def test_damaged_or_foreign_files_are_refused_by_name(tmp_path, record):
    X, _ = record
    good = tmp_path / "good.h5"
    kovrel.lpsd(X[0], FS, jdes=30).save(good)
    for make in damaged(tmp_path, good):
        p = tmp_path / f"{make.__name__}.h5"
        make(p)
        with pytest.raises(kovrel.KovrelError) as e:
            kovrel.load_result(p)
        assert e.value.identifier == "kovrel:result:file", make.__name__
        assert str(p) in str(e.value), make.__name__
    with pytest.raises(FileNotFoundError):
        kovrel.load_result(tmp_path / "none.h5")
    with pytest.raises(kovrel.KovrelError):
        kovrel.load_result(tmp_path)
