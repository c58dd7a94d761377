"""Sound files as records: WAV files written here with scipy.io.wavfile and
the wave module, read through SoundRecord, kovrel_file and kovrel-lpsd
with their rate and channels; the samples are the file's at full scale 1,
the spectra those of the same samples in memory, bit for bit."""

import struct
import subprocess
import wave

import numpy as np
import pytest

import kovrel
from conftest import cli_program, same_bits

h5py = pytest.importorskip("h5py")
wavfile = pytest.importorskip("scipy.io.wavfile")

FS = 8000
N = 40_000


def pcm(channels, dtype=np.int16, seed=1):
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max if np.dtype(dtype).kind == "i" else 0.9
    x = np.clip(0.3 * top * rng.standard_normal((N, channels)), -top, top)
    return x.astype(dtype) if np.dtype(dtype).kind == "f" else np.round(x).astype(dtype)


def extensible(path, x, rate):
    """A WAVE_FORMAT_EXTENSIBLE file of int16 samples, written by hand."""
    C = x.shape[1]
    data = x.astype("<i2").tobytes()
    sub = struct.pack("<HHIIHHHHIH14s", 0xFFFE, C, rate, rate * 2 * C, 2 * C, 16, 22, 16,
                      3 if C == 2 else 4, 1, b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(sub)) + sub + b"data" + \
        struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


# (name, samples written, full scale): the file's samples read back at
# full scale 1 are the integers divided by it, exactly; floats as stored.
FORMATS = [
    ("int16", lambda p: wavfile.write(p, FS, pcm(2)), pcm(2), 32768.0),
    ("int32", lambda p: wavfile.write(p, FS, pcm(2, np.int32)), pcm(2, np.int32), 2.0 ** 31),
    ("uint8", lambda p: wavfile.write(p, FS, pcm(1, np.uint8) if False else
                                      (pcm(1, np.int16) // 256 + 128).astype(np.uint8)),
     (pcm(1, np.int16) // 256).astype(np.int16), 128.0),
    ("float32", lambda p: wavfile.write(p, FS, pcm(3, np.float32)), pcm(3, np.float32), 1.0),
    ("float64", lambda p: wavfile.write(p, FS, pcm(1, np.float64)), pcm(1, np.float64), 1.0),
    ("extensible", lambda p: extensible(p, pcm(2), FS), pcm(2), 32768.0),
]


@pytest.mark.parametrize("name,write,want,scale", FORMATS, ids=[f[0] for f in FORMATS])
def test_wav_files_read_at_full_scale_with_their_rate_and_give_the_in_memory_bits(
        tmp_path, name, write, want, scale):
    path = tmp_path / f"{name}.wav"
    write(path)
    rec = kovrel.SoundRecord(path)
    assert rec.fs == FS
    x, fs = rec.read()
    expect = want.astype(np.float64) / scale
    assert fs == FS
    assert np.array_equal(x, expect[:, 0] if want.shape[1] == 1 else expect)
    res = kovrel.lpsd_stream(rec, jdes=50, chunk=7777)
    mem = kovrel.lpsd(x, FS, axis=0, jdes=50)
    assert same_bits(res.estimate, mem.estimate)
    # One channel is shaped as a 1-D array's result, several as (N, C)'s.
    assert res.estimate.shape == ((50,) if want.shape[1] == 1 else (50, want.shape[1]))
    assert res.fs == FS


def test_the_rate_comes_from_the_file_and_another_is_refused(tmp_path):
    path = tmp_path / "m.wav"
    wavfile.write(path, 44100, pcm(2))
    rec = kovrel.SoundRecord(path)
    assert kovrel.lpsd_stream(rec, jdes=20).fs == 44100
    assert kovrel.lpsd_stream(rec, 44100, jdes=20).fs == 44100
    with pytest.raises(ValueError, match="sampled at 44100 Hz, not at fs=1000"):
        kovrel.lpsd_stream(rec, 1000, jdes=20)
    # The channels related to each other, and a selection.
    c = kovrel.coherence_stream(rec, jdes=20)
    assert c.estimate.shape == (20, 2, 2)   # time along axis 0, as read
    one = kovrel.lpsd_stream(rec, channels=[1], jdes=20)
    x, _ = rec.read()
    assert same_bits(one.estimate[:, 0], kovrel.lpsd(x[:, 1], 44100, jdes=20).estimate)
    # The first frames only.
    short = kovrel.SoundRecord(path, samples=30_000)
    assert kovrel.lpsd_stream(short, jdes=20).n_samples == 30_000


def test_damaged_sound_files_and_raw_reads_of_them(tmp_path):
    good = tmp_path / "g.wav"
    with wave.open(str(good), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(FS)
        w.writeframes(pcm(1).tobytes())
    raw = good.read_bytes()
    cases = {"empty.wav": b"", "cut.wav": raw[:30], "text.wav": b"hello, world\n" * 10}
    for name, b in cases.items():
        p = tmp_path / name
        p.write_bytes(b)
        with pytest.raises(ValueError, match=f"'{p}' is not a sound file that can be read"):
            kovrel.lpsd_stream(kovrel.SoundRecord(p), jdes=20)
    with pytest.raises(FileNotFoundError):
        kovrel.lpsd_stream(kovrel.SoundRecord(tmp_path / "none.wav"), jdes=20)
    # The header read as samples, as asked, with a warning that says so.
    with pytest.warns(kovrel.KovrelWarning, match=r"header of a WAV \(RIFF/WAVE\) file"):
        kovrel.lpsd_stream(kovrel.RawRecord(good, "int16"), FS, jdes=20)


def test_kovrel_file_and_the_cli_read_sound_files_with_the_python_bits(tmp_path, octave):
    path = tmp_path / "m.wav"
    wavfile.write(path, FS, pcm(2))
    want = kovrel.lpsd_stream(kovrel.SoundRecord(path), jdes=40, order=1)
    exe = cli_program()
    out = tmp_path / "r.h5"
    r = subprocess.run([exe, str(path), "--jdes", "40", "--order", "1", "--quiet", "--out",
                        str(out)], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    with h5py.File(out, "r") as f:
        assert np.array_equal(f["Pxx_1"][()], want.psd[:, 0])
        assert np.array_equal(f["Pxx_2"][()], want.psd[:, 1])
        assert f.attrs["fs"] == FS
    r = subprocess.run([exe, str(path), "--fs", "1000", "--quiet"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 2 and r.stderr.startswith("### "), r.stderr
    got = octave.run("""
        src = kovrel_file (kv_get ('path'));
        src = kovrel_file (src);
        kv_put ('fs', src.fs); kv_put ('C', src.C);
        [p, f] = kovrel_lpsd (src, [], 'Jdes', 40, 'order', 1);
        kv_put ('p', p);
        try
          kovrel_lpsd (src, 1000, 'Jdes', 40);
          kv_put ('e', 'no error');
        catch e
          kv_put ('e', e.message);
        end
        lastwarn ('');
        q = kovrel_lpsd (kovrel_file (kv_get ('path'), 'Format', 'int16', 'Channels', 2), 8000, ...
                     'Jdes', 40);
        [msg, id] = lastwarn ();
        kv_put ('w', id);
        """, {"path": str(path)})
    assert got["fs"] == FS and got["C"] == 2
    assert np.array_equal(got["p"], want.psd)
    assert "sampled at 8000 Hz" in got["e"]
    assert got["w"] == "kovrel:file:container"


def test_the_cli_reads_files_end_to_end_as_one_record(tmp_path):
    # --concat: the parts of a record in several files give the whole
    # record's bits, whatever the chunk; files that cannot follow each other
    # (other channels, another rate) are refused.
    exe = cli_program()
    x = np.random.default_rng(3).standard_normal((30_001, 2))
    x.astype("<f8").tofile(tmp_path / "all.bin")
    cuts = [0, 12_345, 20_000, 30_001]
    parts = []
    for k in range(3):
        p = tmp_path / f"p{k}.bin"
        x[cuts[k]:cuts[k + 1]].astype("<f8").tofile(p)
        parts.append(str(p))
    common = ["--format", "float64", "--channels", "2", "--fs", "100", "--jdes", "30",
              "--gaps", "skip", "--quiet", "--force"]

    def run(*args):
        return subprocess.run([exe, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)

    assert run(str(tmp_path / "all.bin"), *common, "--out", str(tmp_path / "a.csv")).returncode == 0
    for chunk in ("1000", "7", "100000"):
        r = run(*parts, "--concat", "--chunk", chunk, *common, "--out", str(tmp_path / "b.csv"))
        assert r.returncode == 0, r.stderr
        assert (tmp_path / "a.csv").read_bytes() == (tmp_path / "b.csv").read_bytes(), chunk
    wavfile.write(tmp_path / "s2.wav", FS, pcm(2))
    wavfile.write(tmp_path / "s1.wav", FS, pcm(1))
    wavfile.write(tmp_path / "r.wav", 2 * FS, pcm(2))
    r = run(str(tmp_path / "s2.wav"), str(tmp_path / "s1.wav"), "--concat", "--quiet")
    assert r.returncode != 0 and "must hold the same channels" in r.stderr, r.stderr
    r = run(str(tmp_path / "s2.wav"), str(tmp_path / "r.wav"), "--concat", "--quiet")
    assert r.returncode == 2 and "not at the 8000 Hz of the sound files before it" in r.stderr
    r = run(str(tmp_path / "s2.wav"), str(tmp_path / "s2.wav"), "--concat", "--jdes", "20",
            "--quiet", "--out", str(tmp_path / "c.h5"))
    assert r.returncode == 0, r.stderr
    with h5py.File(tmp_path / "c.h5", "r") as f:
        assert f.attrs["N"] == 2 * N
