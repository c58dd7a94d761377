"""Calibration into a unit and the RMS of a density.

Oracles: the uncalibrated result of the same call (a power-of-two scale
gives its square bit for bit), SciPy's freqs_zpk / freqz_zpk at the plan's
frequencies, and RMS figures measured from the generated samples.
"""

import subprocess

import numpy as np
import pytest
import scipy.signal as ss

import kovrel

from conftest import cli_program

FS = 200.0


@pytest.fixture(scope="module")
def noise():
    rng = np.random.default_rng(25)
    x = rng.standard_normal(2**16)
    y = ss.lfilter([1.0, 0.4], [1.0], x) + 0.05 * rng.standard_normal(x.size)
    return x, y


@pytest.mark.parametrize("scale,exact", [(4.0, True), (0.125, True), (3.3, False)])
def test_a_scale_multiplies_every_spectrum_by_its_square(noise, scale, exact):
    x, y = noise
    same = np.array_equal if exact else (lambda a, b: np.allclose(a, b, rtol=4e-16, atol=0))
    for scaling in ("density", "spectrum", "asd"):
        a = kovrel.lpsd(x, FS, jdes=80, scaling=scaling)
        b = kovrel.lpsd(x, FS, jdes=80, scaling=scaling, scale=scale, unit="m/s")
        assert b.unit == "m/s" and a.unit == ""
        assert same(b.psd, a.psd * scale**2) and same(b.ps, a.ps * scale**2)
        assert same(b.asd, a.asd * scale)
        assert same(b.sd, a.sd * (scale if scaling == "asd" else scale**2))
        assert np.array_equal(b.sd_rel, a.sd_rel)
    a = kovrel.cpsd(x, y, FS, jdes=80)
    b = kovrel.cpsd(x, y, FS, jdes=80, scale=scale)
    assert same(b.estimate.real, a.estimate.real * scale**2)
    assert same(b.estimate.imag, a.estimate.imag * scale**2)
    assert same(b.sd, a.sd * scale**2)
    # One scale for both channels: coherence and transfer function unchanged.
    for fn in (kovrel.coherence, kovrel.tfestimate):
        assert np.array_equal(fn(x, y, FS, jdes=80, scale=scale).estimate,
                              fn(x, y, FS, jdes=80).estimate)


def test_zpk_responses_are_divided_out_as_scipy_evaluates_them(noise):
    x, y = noise
    a = kovrel.lpsd(x, FS, jdes=120)
    # A 1 Hz geophone-like high-pass in s (rad/s) and a digital filter in z.
    zs, ps, ks = ss.butter(2, 2 * np.pi * 1.0, btype="high", analog=True, output="zpk")
    zz, pz, kz = ss.cheby1(3, 1.0, 30.0, fs=FS, output="zpk")
    for resp, h in ((kovrel.Response.zpk(zs, ps, ks * 80.0),
                     ss.freqs_zpk(zs, ps, ks * 80.0, 2 * np.pi * a.f)[1]),
                    (kovrel.Response.zpk(zz, pz, kz, digital=True),
                     ss.freqz_zpk(zz, pz, kz, a.f, fs=FS)[1])):
        c = kovrel.lpsd(x, FS, jdes=120, response=resp, scale=2.0)
        np.testing.assert_allclose(c.psd, a.psd * 4 / np.abs(h) ** 2, rtol=1e-12)
        np.testing.assert_allclose(c.asd, a.asd * 2 / np.abs(h), rtol=1e-12)
    # Per channel: the transfer function from x to y by the ratio g_y / g_x,
    # the coherence unchanged, the cross spectrum by g_x conj(g_y).
    t = kovrel.tfestimate(x, y, FS, jdes=120)
    rx = kovrel.Response.zpk(zs, ps, ks)
    ry = kovrel.Response.zpk(zz, pz, kz, digital=True)
    hx = ss.freqs_zpk(zs, ps, ks, 2 * np.pi * t.f)[1]
    hy = ss.freqz_zpk(zz, pz, kz, t.f, fs=FS)[1]
    t2 = kovrel.tfestimate(x, y, FS, jdes=120, response=[rx, ry])
    np.testing.assert_allclose(t2.estimate, t.estimate * hx / hy, rtol=1e-12)
    c2 = kovrel.coherence(x, y, FS, jdes=120, response=[rx, ry])
    np.testing.assert_allclose(c2.estimate, t2.coh, rtol=1e-12)
    p = kovrel.cpsd(x, y, FS, jdes=120)
    p2 = kovrel.cpsd(x, y, FS, jdes=120, response=[rx, ry])
    np.testing.assert_allclose(p2.estimate, p.estimate / hx * np.conj(1 / hy), rtol=1e-12)


def test_a_table_interpolates_on_the_log_axis(noise):
    x, _ = noise
    a = kovrel.lpsd(x, FS, jdes=60)
    # R = f^2 i on a table of octaves: log |R| is linear in log f, so the
    # interpolation is exact everywhere between the table's points.
    tf = np.geomspace(a.f[0] / 2, a.f[-1] * 2, 20)
    c = kovrel.lpsd(x, FS, jdes=60, response=kovrel.Response.table(tf, 1j * tf**2))
    np.testing.assert_allclose(c.psd, a.psd / a.f**4, rtol=1e-11)


@pytest.mark.parametrize("kwargs,words", [
    ({"scale": 0}, "scale' must be positive"),
    ({"scale": np.nan}, "scale"),
    ({"unit": "a,b"}, "unit name"),
    ({"unit": "V\n"}, "unit name"),
    ({"response": kovrel.Response.table([1.0, 2.0], [1.0, 1.0])}, "lies outside it"),
    ({"response": kovrel.Response.zpk([], [], 0.0)}, "gain k"),
    ({"response": [kovrel.Response.zpk([], [], 1.0)] * 3}, "3 responses for 1 channels"),
])
def test_a_calibration_that_cannot_apply_is_refused(noise, kwargs, words):
    x, _ = noise
    with pytest.raises(ValueError, match=words):
        kovrel.lpsd(x, FS, jdes=60, **kwargs)


def test_a_zero_at_0_hz_is_refused_only_where_the_plan_reaches_it(noise):
    # The plan never holds 0 Hz: a differentiating response divides out.
    x, _ = noise
    c = kovrel.lpsd(x, FS, jdes=60, response=kovrel.Response.zpk([0.0], [], 1.0))
    assert np.all(np.isfinite(c.psd))
    with pytest.raises(TypeError):
        kovrel.lpsd(x, FS, jdes=60, response=(1, 2, 3))


def test_band_and_cumulative_rms_of_noise_and_a_tone():
    rng = np.random.default_rng(7)
    n = 2**18
    t = np.arange(n) / FS
    s = 0.3
    x = s * rng.standard_normal(n)
    res = kovrel.lpsd(x, FS, jdes=400)
    # White noise: its variance spread over 0 .. fs/2; the band's share,
    # measured from the samples' own variance.
    f1, f2 = 2.0, 60.0
    want = np.sqrt(np.var(x) * 2 * (f2 - f1) / FS)
    assert res.band_rms(f1, f2) == pytest.approx(want, rel=0.02)
    assert kovrel.band_rms(res.f, res.psd, f1, f2) == res.band_rms(f1, f2)
    cum = res.cumulative_rms()
    assert cum[-1] == 0 and np.all(np.diff(cum) <= 0)
    assert cum[0] == pytest.approx(res.band_rms(res.f[0], res.f[-1]), rel=1e-12)
    # A tone of amplitude 2 within the band: RMS sqrt(2), to the noise's share.
    tone = 2.0 * np.sin(2 * np.pi * 17.3 * t)
    r2 = kovrel.lpsd(tone + 1e-3 * x, FS, jdes=400)
    assert r2.band_rms(10, 30) == pytest.approx(np.sqrt(np.mean(tone**2)), rel=0.01)
    # Two channels, time along axis 0: one figure per channel.
    r3 = kovrel.lpsd(np.stack([x, 2 * x], axis=1), FS, jdes=400, axis=0)
    both = r3.band_rms(f1, f2)
    assert both.shape == (2,) and both[1] == pytest.approx(2 * both[0], rel=1e-12)
    assert r3.cumulative_rms().shape == r3.psd.shape


def test_the_command_line_calibrates_and_prints_the_rms(tmp_path, noise):
    x, y = noise
    path = tmp_path / "xy.f64"
    np.stack([x, y], axis=1).astype("<f8").tofile(path)
    out = tmp_path / "r.csv"
    r = subprocess.run([cli_program(), str(path), "--format", "float64", "--channels", "2",
                        "--fs", str(FS), "--jdes", "80", "--quiet", "--scale", "0.5",
                        "--unit", "Pa", "--rms", "1,50", "--out", str(out)],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    R = np.genfromtxt(out, delimiter=",", names=True)
    py = kovrel.lpsd(np.stack([x, y]), FS, jdes=80, scale=0.5, unit="Pa")
    assert np.array_equal(R["Pxx_1"], py.psd[0]) and np.array_equal(R["sd_2"], py.sd[1])
    lines = r.stdout.split("\n")
    for c in (0, 1):
        words = lines[c].split()
        assert words[:2] == ["rms", str(c + 1)] and words[-1] == "Pa"
        assert float(words[4]) == py.band_rms(1, 50)[c]
    bad = subprocess.run([cli_program(), str(path), "--format", "float64", "--fs", "200",
                          "--unit", "a\"b"], capture_output=True, text=True, timeout=60)
    assert bad.returncode == 2 and bad.stderr.startswith("### ")


@pytest.mark.parametrize("extra", [[], ["--olap", "rov", "--order", "1"],
                                   ["--pairs", "all", "--average", "median"]])
def test_the_command_lines_transfer_function_columns_are_pythons(tmp_path, noise, extra):
    x, y = noise
    z = np.roll(y, 5) + 0.2 * x
    path = tmp_path / "xyz.f64"
    np.stack([x, y, z], axis=1).astype("<f8").tofile(path)
    out = tmp_path / "tf.h5"
    r = subprocess.run([cli_program(), str(path), "--format", "float64", "--channels", "3",
                        "--fs", str(FS), "--jdes", "90", "--quiet", "--estimate", "tf",
                        "--out", str(out)] + extra, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    import h5py
    with h5py.File(out, "r") as h:
        R = {k: h[k][()] for k in h}
    opts = dict(jdes=90)
    words = dict(zip(extra[::2], extra[1::2]))
    if "--olap" in words:
        opts.update(olap=words["--olap"], order=int(words["--order"]))
    if "--average" in words:
        opts.update(average=words["--average"])
    chans = [x, y, z]
    pairs = [(0, 1), (0, 2), (1, 2)] if "--pairs" in words else [(0, 1), (0, 2)]
    assert ("H_2_3_mag" in R) == ("--pairs" in words)
    for a, b in pairs:
        t = kovrel.tfestimate(chans[a], chans[b], FS, **opts)
        c = kovrel.coherence(chans[a], chans[b], FS, **opts)
        tag = f"{a + 1}_{b + 1}"
        for col, want in ((f"H_{tag}_re", t.estimate.real), (f"H_{tag}_im", t.estimate.imag),
                          (f"H_{tag}_mag", t.magnitude), (f"H_{tag}_phase", t.phase),
                          (f"sd_mag_{tag}", t.sd), (f"sd_phase_{tag}", t.sd_phase),
                          (f"Cxy_{tag}", t.coh), (f"sd_Cxy_{tag}", c.sd)):
            assert np.array_equal(R[col], want), col
        assert np.all(np.abs(R[f"H_{tag}_phase"]) <= np.pi)
        np.testing.assert_allclose(t.magnitude, np.abs(t.estimate), rtol=1e-15)
        np.testing.assert_allclose(t.phase, np.angle(t.estimate), rtol=0, atol=1e-15)


def test_streams_calibrate_as_the_arrays_do(noise):
    x, y = noise
    r = kovrel.Response.zpk([], [-2 * np.pi * 3.0], 2 * np.pi * 3.0)
    a = kovrel.lpsd(x, FS, jdes=50, scale=3.0, unit="g", response=r)
    b = kovrel.lpsd_stream(x, FS, jdes=50, chunk=777, scale=3.0, unit="g", response=r)
    assert np.array_equal(a.psd, b.psd) and np.array_equal(a.sd, b.sd) and b.unit == "g"
    t = kovrel.tfestimate(x, y, FS, jdes=50, response=[r, kovrel.Response.zpk([], [], 2.0)])
    u = kovrel.tfestimate_stream(x, FS, y=y, jdes=50, chunk=1000,
                                 response=[r, kovrel.Response.zpk([], [], 2.0)])
    assert np.array_equal(t.estimate, u.estimate) and np.array_equal(t.sd, u.sd)
    c = kovrel.cpsd_stream(np.stack([x, y]), FS, jdes=50, scale=0.5)
    assert np.array_equal(c.estimate, kovrel.cpsd(np.stack([x, y]), None, FS, jdes=50,
                                                  scale=0.5).estimate)


def test_the_command_lines_response_table_is_pythons(tmp_path, noise):
    x, y = noise
    path = tmp_path / "xy.f64"
    np.stack([x, y], axis=1).astype("<f8").tofile(path)
    tf = np.geomspace(0.05, 150.0, 30)
    R = (1 + 0.3j) * tf / (1 + 1j * tf / 20.0)
    table = tmp_path / "resp.txt"
    table.write_text("# f, re, im\n" + "".join(f"{a!r}, {b.real!r} {b.imag!r}\n"
                                               for a, b in zip(tf, R)))
    base = [cli_program(), str(path), "--format", "float64", "--channels", "2", "--fs",
            str(FS), "--jdes", "70", "--quiet"]
    for est, fn in (("psd", lambda: kovrel.lpsd(np.stack([x, y]), FS, jdes=70, scale=2.0,
                                                 response=kovrel.Response.table(tf, R))),
                    ("tf", lambda: kovrel.tfestimate(x, y, FS, jdes=70, scale=2.0,
                                                     response=kovrel.Response.table(tf, R)))):
        out = tmp_path / f"{est}.csv"
        r = subprocess.run(base + ["--estimate", est, "--scale", "2", "--response", str(table),
                                   "--out", str(out)], capture_output=True, text=True,
                           timeout=120)
        assert r.returncode == 0, r.stderr
        got = np.genfromtxt(out, delimiter=",", names=True)
        res = fn()
        if est == "psd":
            assert np.array_equal(got["Pxx_1"], res.psd[0])
            assert np.array_equal(got["sd_2"], res.sd[1])
        else:
            # One response for both channels: the transfer function as it was.
            assert np.array_equal(got["H_1_2_re"], res.estimate.real)
    # A table that misses the plan, or is no table: refused before the run.
    short = tmp_path / "short.txt"
    short.write_text("1, 1\n2, 1\n")
    junk = tmp_path / "junk.txt"
    junk.write_text("1, x\n")
    for bad, words in ((short, "lies outside it"), (junk, "line 1"),
                       (tmp_path / "none.txt", "cannot open")):
        r = subprocess.run(base + ["--response", str(bad)], capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 2 and r.stderr.startswith("### ") and words in r.stderr, r.stderr
