"""Records on disk in the stream functions: RawRecord and HDF5Record read
through the record readers that kovrel_file and kovrel-lpsd use (headers
of any length, a file cut while it is read refused cleanly, the longer
dimension of an HDF5 dataset as time), and a user's own h5py dataset
whose bytes are not all in its file refused instead of read as fill
values."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kovrel
from conftest import cli_program
from test_stream import FS, assert_same_result, record

h5py = pytest.importorskip("h5py")

N = 6000
OPTS = dict(jdes=40, order=1)


def write_raw(path, x, dtype, offset, header=b"\x07"):
    with open(path, "wb") as f:
        f.write(header * offset)
        x.astype(dtype).tofile(f)


@pytest.mark.parametrize("dtype,order", [("float64", "little"), ("float64", "big"),
                                         ("float32", "little"), ("int16", "big"),
                                         ("int32", "little")])
def test_a_header_of_any_length_reads_as_the_aligned_file(tmp_path, dtype, order):
    # The reproducer: float64 after a 3-byte header was refused as "not
    # aligned to 8 bytes"; every offset now gives the aligned file's bits.
    x = np.round(record(2) * 1000)
    code = (">" if order == "big" else "<") + np.dtype(dtype).str[1:]
    write_raw(tmp_path / "a.bin", x, code, 0)
    want = kovrel.lpsd_stream(kovrel.RawRecord(tmp_path / "a.bin", dtype, byte_order=order,
                                               channels=2), FS, chunk=1000, **OPTS)
    assert_same_result(want, kovrel.lpsd(x.astype(code).astype(np.float64), FS, axis=0,
                                         **OPTS))
    for offset in (1, 3, 5, 7, 12):
        p = tmp_path / f"h{offset}.bin"
        write_raw(p, x, code, offset)
        rec = kovrel.RawRecord(p, dtype, byte_order=order, channels=2, offset=offset)
        assert_same_result(kovrel.lpsd_stream(rec, FS, chunk=777, **OPTS), want)
        assert_same_result(kovrel.cpsd_stream(rec, FS, chunk=N, **OPTS),
                           kovrel.cpsd_stream(x.astype(code).astype(np.float64), FS, axis=0,
                                              **OPTS))


def test_samples_takes_the_first_samples_of_a_raw_record(tmp_path):
    x = record(3)
    p = tmp_path / "x.bin"
    write_raw(p, x, "<f8", 9)
    with open(p, "ab") as f:
        f.write(b"trailer")  # not whole frames: read only with a count
    rec = kovrel.RawRecord(p, "float64", channels=3, offset=9, samples=4000)
    assert_same_result(kovrel.lpsd_stream(rec, FS, chunk=999, **OPTS),
                       kovrel.lpsd(x[:4000], FS, axis=0, **OPTS))
    assert np.array_equal(rec.open(), x[:4000])
    with pytest.raises(ValueError, match="left over"):
        kovrel.lpsd_stream(kovrel.RawRecord(p, "float64", channels=3, offset=9), FS)
    with pytest.raises(ValueError, match="6001"):
        kovrel.lpsd_stream(kovrel.RawRecord(p, "float64", channels=3, offset=9, samples=6001),
                           FS)
    with pytest.raises(ValueError, match="samples"):
        kovrel.RawRecord(p, "float64", samples=0)


def test_an_hdf5_record_takes_the_longer_dimension_as_time(tmp_path):
    x = record(2)
    p = tmp_path / "x.h5"
    with h5py.File(p, "w") as f:
        f["rows"] = x                        # (N, 2), as h5py writes a NumPy array
        f["cols"] = np.ascontiguousarray(x.T)  # (2, N), as MATLAB's -v7.3 stores N x 2
        f.create_dataset("chunked", data=x.astype(np.float32), chunks=(700, 2),
                         compression="gzip")
    want = kovrel.lpsd(x, FS, axis=0, **OPTS)
    # The reproducer: (N, 2) failed with "fmin (600) must be below fmax (-250)".
    assert_same_result(kovrel.lpsd_stream(kovrel.HDF5Record(p, "rows"), FS, chunk=1000,
                                          **OPTS), want)
    assert_same_result(kovrel.lpsd_stream(kovrel.HDF5Record(p, "rows"), FS, axis=0, **OPTS),
                       want)
    assert_same_result(kovrel.lpsd_stream(kovrel.HDF5Record(p, "cols"), FS, **OPTS),
                       kovrel.lpsd(x.T, FS, **OPTS))
    assert_same_result(kovrel.lpsd_stream(kovrel.HDF5Record(p, "chunked"), FS, chunk=333,
                                          **OPTS),
                       kovrel.lpsd(x.astype(np.float32), FS, axis=0, **OPTS))
    # An axis that is given is taken: time along the 2 samples of (N, 2).
    with pytest.raises(ValueError):
        kovrel.lpsd_stream(kovrel.HDF5Record(p, "rows"), FS, axis=1, **OPTS)


def test_what_is_not_an_hdf5_record_is_refused_naming_the_file(tmp_path):
    raw = tmp_path / "raw.bin"
    np.zeros(100).tofile(raw)
    with h5py.File(tmp_path / "x.h5", "w") as f:
        f["g/x"] = np.zeros(100)
        f["t"] = np.array([b"text"] * 100)
    cases = [
        (kovrel.HDF5Record(raw, "x"), ValueError, [str(raw), "not an HDF5 file"]),
        (kovrel.HDF5Record(tmp_path / "x.h5", "g"), ValueError, ["g", "dataset"]),
        (kovrel.HDF5Record(tmp_path / "x.h5", "t"), ValueError, ["text"]),
        (kovrel.HDF5Record(tmp_path / "none.h5", "x"), FileNotFoundError, ["none.h5"]),
        (kovrel.RawRecord(tmp_path / "none.bin", "int16"), FileNotFoundError, ["none.bin"]),
        (kovrel.RawRecord(tmp_path, "int16"), ValueError, ["directory"]),
    ]
    for source, exc, words in cases:
        with pytest.raises(exc) as info:
            kovrel.lpsd_stream(source, FS)
        for w in words:
            assert w in str(info.value), str(info.value)


# Cuts a record's file to `keep` bytes when the engine has its first block,
# with blocks still to be read; run in a child, so that a fault (SIGBUS on
# a memory map) fails the test instead of ending the suite.
CUT_CHILD = textwrap.dedent("""
    import os, sys
    sys.path[:0] = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
    import h5py, numpy as np
    import kovrel
    kind, path, keep = sys.argv[1], sys.argv[2], int(sys.argv[3])
    feed = kovrel._kovrel.stream_feed
    def cut_then_feed(h, block, axis):
        if os.path.getsize(path) > keep:
            os.truncate(path, keep)
        return feed(h, block, axis)
    kovrel._kovrel.stream_feed = cut_then_feed
    try:
        if kind == "raw":
            kovrel.lpsd_stream(kovrel.RawRecord(path, "float64", channels=2), 1.0,
                               chunk=20000, jdes=20)
        elif kind == "memmap":
            kovrel.lpsd_stream(kovrel.raw_file(path, "float64", channels=2), 1.0, axis=0,
                               chunk=20000, jdes=20)
        else:
            with h5py.File(path, "r") as f:
                kovrel.lpsd_stream(f["x"], 1.0, axis=0, chunk=20000, jdes=20)
    except OSError as e:
        print("refused:", e)
        sys.exit(0)
    print("no error")
    sys.exit(1)
""")


def run_cut(kind, path, keep):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", CUT_CHILD, kind, str(path), str(keep)],
                          env=env, capture_output=True, text=True, timeout=300)


def test_a_record_cut_while_it_is_streamed_is_refused_cleanly(tmp_path):
    x = np.random.default_rng(3).standard_normal((200000, 2))
    raw = tmp_path / "x.bin"
    x.tofile(raw)
    r = run_cut("raw", raw, raw.stat().st_size // 2)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    assert str(raw) in r.stdout and "ends at byte" in r.stdout, r.stdout
    # An h5py dataset, contiguous: HDF5 read the cut part as zeros.
    h5 = tmp_path / "x.h5"
    with h5py.File(h5, "w") as f:
        f["x"] = x
    r = run_cut("h5py", h5, h5.stat().st_size // 2)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    assert str(h5) in r.stdout and "fill values" in r.stdout, r.stdout


def test_an_h5py_dataset_whose_bytes_are_not_in_its_file_is_refused(tmp_path):
    x = record(2)
    p = tmp_path / "x.h5"
    ext = tmp_path / "x.ext"
    with h5py.File(p, "w") as f:
        f["contiguous"] = x
        f.create_dataset("chunked", data=x, chunks=(500, 2), compression="gzip")
        f.create_dataset("unwritten", shape=(N, 2), dtype="f8")
        part = f.create_dataset("partly", shape=(N, 2), dtype="f8", chunks=(1000, 2))
        part[:3000] = x[:3000]
        f.create_dataset("external", data=x, external=[(str(ext), 0, x.nbytes)])
    want = kovrel.lpsd(x, FS, axis=0, **OPTS)
    with h5py.File(p, "r") as f:
        for name in ("contiguous", "chunked", "external"):
            assert_same_result(kovrel.lpsd_stream(f[name], FS, axis=0, chunk=1000, **OPTS),
                               want)
        for name, words in (("unwritten", ["unwritten", "no data"]),
                            ("partly", ["partly", "3 of its 6 chunks"])):
            with pytest.raises(ValueError) as info:
                kovrel.lpsd_stream(f[name], FS, axis=0, **OPTS)
            for w in words:
                assert w in str(info.value), str(info.value)
        chunked_end = max(f["chunked"].id.get_chunk_info(i).byte_offset
                          + f["chunked"].id.get_chunk_info(i).size
                          for i in range(f["chunked"].id.get_num_chunks()))
        contiguous_end = f["contiguous"].id.get_offset() + x.nbytes
    # Cut after the file was opened, before it is read (HDF5 itself
    # refuses to open a file shorter than its superblock says): each
    # layout's missing bytes are found before the first sample is read.
    os.truncate(ext, x.nbytes - 8)
    cut = tmp_path / "cut.h5"
    for name, keep in (("contiguous", contiguous_end - 1), ("chunked", chunked_end - 1)):
        with open(p, "rb") as a, open(cut, "wb") as b:
            b.write(a.read())
        with h5py.File(cut, "r") as f:
            ds = f[name]
            os.truncate(cut, keep)
            with pytest.raises(OSError) as info:
                kovrel.lpsd_stream(ds, FS, axis=0, **OPTS)
        assert str(cut) in str(info.value) and name in str(info.value), str(info.value)
    with h5py.File(p, "r") as f:
        with pytest.raises(OSError) as info:
            kovrel.lpsd_stream(f["external"], FS, axis=0, **OPTS)
    assert str(ext) in str(info.value), str(info.value)


def test_a_run_stopped_mid_record_closes_the_file(tmp_path, monkeypatch):
    # The engine fails on the second block while the third is being read in
    # the background: the record's file is closed (after that read, never
    # under it) and the next run reads it again from the start.
    x = record(2)
    p = tmp_path / "x.bin"
    x.tofile(p)
    rec = kovrel.RawRecord(p, "float64", channels=2)
    want = kovrel.lpsd_stream(rec, FS, chunk=500, **OPTS)
    feed = kovrel._kovrel.stream_feed
    calls = []

    def failing_feed(h, block, axis):
        calls.append(block.shape)
        if len(calls) == 2:
            raise RuntimeError("the engine stopped")
        return feed(h, block, axis)

    def open_fds():
        return sum(os.path.realpath(f"/proc/self/fd/{fd}") == str(p)
                   for fd in os.listdir("/proc/self/fd")
                   if os.path.exists(f"/proc/self/fd/{fd}"))

    monkeypatch.setattr(kovrel._kovrel, "stream_feed", failing_feed)
    with pytest.raises(RuntimeError, match="stopped"):
        kovrel.lpsd_stream(rec, FS, chunk=500, **OPTS)
    assert open_fds() == 0
    monkeypatch.setattr(kovrel._kovrel, "stream_feed", feed)
    assert_same_result(kovrel.lpsd_stream(rec, FS, chunk=500, **OPTS), want)
    h = kovrel._kovrel.record_open(kovrel._kovrel.RECORD_RAW, str(p), kovrel._kovrel.RECORD_FLOAT64,
                                   0, 2, 0, -1, "", 0)
    kovrel._kovrel.record_close(h)
    assert h.closed
    with pytest.raises(ValueError, match="closed"):
        kovrel._kovrel.record_read(h, 0, 1, np.empty((2, 1)))


# ---- files cut short and files that are no record ----------------------

# One dataset "x" of (ROWS, 2) float64 per layout HDF5 stores it in; the
# file whose bytes are cut is the HDF5 file itself or, with external
# storage, the external file.
ROWS = 60000
LAYOUTS = {
    "contiguous": {},
    "chunked": {"chunks": (3000, 2)},
    "compressed": {"chunks": (3000, 2), "compression": "gzip", "shuffle": True},
    "external": "external",
}


def write_layout(tmp_path, layout):
    """(the HDF5 file, the file to cut, the samples), the samples noise
    over an offset, so that a spectrum of zeros in place of the cut part
    could not pass for the record's."""
    x = np.random.default_rng(5).standard_normal((ROWS, 2)) + 3.0
    p = tmp_path / f"{layout}.h5"
    how = LAYOUTS[layout]
    cut = p
    if how == "external":
        cut = tmp_path / f"{layout}.ext"
        how = {"external": [(str(cut), 0, x.nbytes)]}
    with h5py.File(p, "w") as f:
        f.create_dataset("x", data=x, **how)
    return p, cut, x


@pytest.mark.parametrize("layout", LAYOUTS)
def test_an_hdf5_record_cut_before_it_is_opened_is_refused_naming_the_file(tmp_path, layout):
    p, cut, x = write_layout(tmp_path, layout)
    rec = kovrel.HDF5Record(p, "x")
    assert_same_result(kovrel.lpsd_stream(rec, FS, chunk=7000, **OPTS),
                       kovrel.lpsd(x, FS, axis=0, **OPTS))
    whole = cut.stat().st_size
    # Cut in the data, and by one byte (the last sample's last byte).
    for keep in (whole // 2, whole - 1):
        os.truncate(cut, keep)
        for run in (lambda: kovrel.lpsd_stream(rec, FS, chunk=7000, **OPTS),
                    lambda: kovrel.cpsd_stream(rec, FS, **OPTS)):
            with pytest.raises((OSError, ValueError)) as info:
                run()
            text = str(info.value)
            assert str(cut) in text and "before the record's end" in text, text
            assert f"ends at byte {keep}" in text, text


# Cuts the file `cut` to `keep` bytes when the engine has a record's first
# block, with reads still to come, then runs on; prints the exception's
# class and text. Run in a child so that a hang or a fault fails the test.
CUT_RECORD_CHILD = textwrap.dedent("""
    import os, sys
    sys.path[:0] = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
    import kovrel
    path, cut, keep, chunk = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    feed = kovrel._kovrel.stream_feed
    def cut_then_feed(h, block, axis):
        if os.path.getsize(cut) > keep:
            os.truncate(cut, keep)
        return feed(h, block, axis)
    kovrel._kovrel.stream_feed = cut_then_feed
    try:
        r = kovrel.lpsd_stream(kovrel.HDF5Record(path, "x"), 1.0, chunk=chunk, jdes=20)
    except Exception as e:
        print(type(e).__name__, "|", e)
        sys.exit(0)
    print("no error; P[:3] =", r.P[:3])
    sys.exit(1)
""")


@pytest.mark.parametrize("layout", LAYOUTS)
def test_an_hdf5_record_cut_while_it_is_streamed_is_an_oserror_naming_the_file(tmp_path,
                                                                              layout):
    # A block is read ahead while the engine works on the one before: the
    # cut comes with the first block in the engine, so the reads of the
    # third block on are reads after it (those of the second may not be).
    p, cut, _ = write_layout(tmp_path, layout)
    keep = cut.stat().st_size // 2
    r = subprocess.run([sys.executable, "-c", CUT_RECORD_CHILD, str(p), str(cut), str(keep),
                        "5000"], env=dict(os.environ), capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    kind, _, text = r.stdout.partition(" | ")
    assert kind == "OSError", r.stdout
    assert str(cut) in text and f"ends at byte {keep}, before the record's end" in text, text


# Opens every reader of a path that is no regular file and prints what
# each said; a reader that waits for a FIFO's writer hangs the child, and
# the parent's timeout fails the test instead of the suite hanging.
NO_FILE_CHILD = textwrap.dedent("""
    import os, sys
    sys.path[:0] = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
    import numpy as np
    import kovrel
    path = sys.argv[1]
    k = kovrel._kovrel
    ok = np.zeros(5000)
    calls = [
        lambda: kovrel.lpsd_stream(kovrel.RawRecord(path, "int16"), 1.0),
        lambda: kovrel.lpsd_stream(kovrel.RawRecord(path, "float64", channels=2, offset=3,
                                                    samples=10), 1.0),
        lambda: kovrel.lpsd_stream(kovrel.HDF5Record(path, "/x"), 1.0),
        lambda: kovrel.cpsd_stream(ok, 1.0, y=kovrel.RawRecord(path, "float32")),
        lambda: kovrel.RawRecord(path, "int16").open(),
        lambda: kovrel.raw_file(path, "int32", samples=4),
        lambda: k.record_open(k.RECORD_RAW, path, k.RECORD_INT16, 0, 1, 0, -1, "", 0),
        lambda: k.record_open(k.RECORD_HDF5, path, 0, 0, 1, 0, -1, "/x", -1),
    ]
    for call in calls:
        try:
            call()
            print("no error")
        except Exception as e:
            print(type(e).__name__, getattr(e, "identifier", ""), isinstance(e, ValueError),
                  "|", e)
""")


def test_a_fifo_or_a_device_named_as_a_record_is_refused_at_once(tmp_path):
    # The reproducer: a FIFO without a writer hung the reader in open(2),
    # deaf to Ctrl-C. It is refused before it is opened, as every other
    # record the reader will not read: a KovrelError (a ValueError) with
    # the reader's text.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path, kind in ((fifo, "a FIFO (named pipe)"), ("/dev/zero", "a character device")):
        r = subprocess.run([sys.executable, "-c", NO_FILE_CHILD, str(path)],
                           env=dict(os.environ), capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
        lines = r.stdout.splitlines()
        assert len(lines) == 8, r.stdout
        for line in lines:
            head, _, text = line.partition(" | ")
            assert head == "KovrelError kovrel:stream:record True", line
            assert text == (f"'{path}' is {kind}, not a regular file: a record is read at "
                            "offsets from a file whose size is known"), line


# ---- one set of words for every front end ------------------------------

def refused_records(tmp_path):
    """(path, format options as the CLI takes them, as kovrel_file takes
    them, the Python record) of a FIFO and of HDF5 files cut short: what
    the record readers refuse with the same text in every front end."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    cases = [(fifo, ["--format", "int16"], "'Format', 'int16'",
              kovrel.RawRecord(fifo, "int16")),
             (fifo, ["--format", "hdf5", "--dataset", "/x"], "'Dataset', '/x'",
              kovrel.HDF5Record(fifo, "/x"))]
    for layout in LAYOUTS:
        p, cut, _ = write_layout(tmp_path, layout)
        os.truncate(cut, cut.stat().st_size - 1000)
        cases.append((p, ["--dataset", "/x"], "'Dataset', '/x'", kovrel.HDF5Record(p, "/x")))
    return cases


def python_words(record):
    with pytest.raises((OSError, ValueError)) as info:
        kovrel.lpsd_stream(record, FS, **OPTS)
    return str(info.value)


def test_the_cli_refuses_a_record_in_the_words_python_gives(tmp_path):
    exe = cli_program()
    for path, options, _, record in refused_records(tmp_path):
        r = subprocess.run([exe, str(path), *options, "--fs", str(FS), "--jdes", "40",
                            "--quiet", "--out", str(tmp_path / "out.csv")],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=120)
        assert r.returncode in (1, 2), (path, r.returncode, r.stderr)
        assert r.stderr.splitlines() == ["### " + python_words(record)], (path, r.stderr)
        assert not (tmp_path / "out.csv").exists()


def test_kovrel_file_refuses_a_record_in_the_words_python_gives(tmp_path, octave):
    cases = refused_records(tmp_path)
    calls = "".join(
        f"try\n  kovrel_lpsd (kovrel_file ('{path}', {options}), {FS});\n"
        f"  kv_put ('m{k}', 'no error');\ncatch e\n  kv_put ('m{k}', e.message);\nend\n"
        for k, (path, _, options, _) in enumerate(cases))
    out = octave.run(calls)
    for k, (path, _, _, record) in enumerate(cases):
        # Octave puts the module's name before a MEX file's error.
        assert out[f"m{k}"] == "kovrel_stream_core: ### " + python_words(record), (path, out)
