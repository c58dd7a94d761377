"""kovrel.cpsd, kovrel.coherence, kovrel.tfestimate: against scipy.signal.csd,
coherence and welch at integer bins, against a plain NumPy cross LPSD at every
planned frequency, the layouts of channel matrices, and bit for bit the Octave
kovrel_cpsd, kovrel_mscohere and kovrel_tfestimate."""

import warnings

import numpy as np
import pytest
from scipy import signal

import kovrel
from conftest import assert_same_bits
from reference import BINS, FS, SCIPY_DETREND, SEG, STEPS, cross_lpsd, integer_bin_options


def pair(n, seed):
    """x, and y = a filtered x plus noise, delay and offset: partly coherent."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(n)
    y = signal.lfilter([0.4, 0.5], [1, -0.6], np.roll(x, 3)) + 0.7 * rng.standard_normal(n)
    t = np.arange(n) / FS
    return x + 1.0, y - 2.0 + 0.1 * t


def channels(c, n, seed):
    rng = np.random.default_rng(seed)
    common = rng.standard_normal(n)
    return np.stack([common * (k + 1) * 0.3 + rng.standard_normal(n) for k in range(c)])


# window, olap, order, average
SCIPY_CASES = [
    ("HFT116D", 0.0, -1, "mean"),
    ("Hanning", 0.5, 1, "mean"),
    ("Nuttall4c", 0.5, 0, "mean"),
    ("Hanning", 0.5, -1, "median"),
]


@pytest.mark.parametrize("window,olap,order,average", SCIPY_CASES)
def test_cross_functions_equal_scipy_at_integer_bins(window, olap, order, average):
    n_samples, K, opts = integer_bin_options(olap)
    x, y = pair(n_samples, seed=2)
    kw = dict(window=window, order=order, average=average, **opts)
    pxy = kovrel.cpsd(x, y, FS, **kw)
    idx = STEPS * np.arange(len(BINS))
    assert np.all(pxy.L == SEG) and np.all(pxy.K == K)
    w = kovrel.window(window, SEG).win
    sk = dict(window=w, nperseg=SEG, noverlap=SEG - int(pxy.hop[0]),
              detrend=SCIPY_DETREND[order], average=average)
    _, sxx = signal.welch(x, FS, **sk)
    _, syy = signal.welch(y, FS, **sk)
    # SciPy's csd(x, y) averages conj(X) Y; kovrel's (MATLAB's) X conj(Y).
    _, sxy = signal.csd(x, y, FS, **sk)
    sxx, syy, sxy = sxx[BINS], syy[BINS], sxy[BINS]
    # Errors bounded by the size of the terms averaged, sqrt(Sxx Syy), not by
    # |Sxy|, which may be small; 1e-10 of it as in the auto spectra.
    scale = np.sqrt(sxx * syy)
    assert np.all(np.abs(pxy.estimate[idx] - np.conj(sxy)) <= 1e-10 * scale)

    _, ssp = signal.csd(x, y, FS, scaling="spectrum", **sk)
    _, sxs = signal.welch(x, FS, scaling="spectrum", **sk)
    _, sys = signal.welch(y, FS, scaling="spectrum", **sk)
    pspec = kovrel.cpsd(x, y, FS, scaling="spectrum", **kw)
    assert np.all(np.abs(pspec.estimate[idx] - np.conj(ssp[BINS]))
                  <= 1e-10 * np.sqrt(sxs[BINS] * sys[BINS]))

    txy = kovrel.tfestimate(x, y, FS, **kw)
    assert np.all(np.abs(txy.estimate[idx] - sxy / sxx) <= 1e-10 * np.sqrt(syy / sxx))
    if average == "mean":
        # SciPy's coherence averages with the mean only.
        cxy = kovrel.coherence(x, y, FS, **kw)
        _, ref = signal.coherence(x, y, FS, window=w, nperseg=SEG,
                                  noverlap=SEG - int(pxy.hop[0]), detrend=SCIPY_DETREND[order])
        np.testing.assert_allclose(cxy.estimate[idx], ref[BINS], rtol=0, atol=1e-10)
        assert np.all(np.isreal(cxy.estimate))


@pytest.mark.parametrize("olap,order,average", [(0.0, -1, "mean"), ("rov", 1, "mean"),
                                                (0.25, 2, "median")])
def test_channel_matrix_equals_a_plain_numpy_cross_lpsd(olap, order, average):
    fs = 20
    x = channels(3, 12000, seed=8)
    kw = dict(jdes=90, olap=olap, order=order, average=average)
    pxy = kovrel.cpsd(x, None, fs, **kw)
    assert pxy.estimate.shape == (3, 3, 90)
    S, P, Pxx, enbw = cross_lpsd(x, fs, pxy.plan, order=order, average=average)
    diag = np.einsum("aaj->aj", Pxx).real
    scale = np.sqrt(diag[:, None, :] * diag[None, :, :])
    assert np.all(np.abs(pxy.estimate - Pxx) <= 1e-10 * scale)
    np.testing.assert_allclose(pxy.enbw, enbw, rtol=1e-12)

    coh = kovrel.coherence(x, None, fs, **kw)
    ref_coh = np.abs(Pxx) ** 2 / (diag[:, None, :] * diag[None, :, :])
    np.testing.assert_allclose(coh.estimate, ref_coh, rtol=0, atol=1e-9)
    # From x channel a to channel b: <X_b conj(X_a)> / <|X_a|^2>.
    tf = kovrel.tfestimate(x, None, fs, **kw)
    ref_tf = np.conj(Pxx) / diag[:, None, :]
    assert np.all(np.abs(tf.estimate - ref_tf) <= 1e-10 * np.sqrt(diag[None, :, :]
                                                                  / diag[:, None, :]))
    for workers in (1, 5):
        again = kovrel.cpsd(x, None, fs, workers=workers, **kw)
        assert_same_bits(again.estimate, pxy.estimate, f"workers={workers}")
        assert_same_bits(again.sd, pxy.sd, f"workers={workers}")


def test_matrix_layouts_and_symmetries():
    fs = 20.0
    x = channels(3, 8000, seed=3)
    y = channels(2, 8000, seed=4)
    full = kovrel.cpsd(x, None, fs, jdes=70).estimate
    assert full.shape == (3, 3, 70) and full.dtype == np.complex128
    for a in range(3):
        assert np.all(full[a, a].imag == 0)
        for b in range(a + 1, 3):
            assert_same_bits(full[b, a], np.conj(full[a, b]), f"[{b},{a}] = conj [{a},{b}]")
        auto = kovrel.lpsd(x[a], fs, jdes=70).psd
        np.testing.assert_allclose(full[a, a].real, auto, rtol=1e-12)

    xy = kovrel.cpsd(x, y, fs, jdes=70)
    assert xy.estimate.shape == (3, 2, 70)
    cols = kovrel.cpsd(x.T, y.T, fs, jdes=70, axis=0)
    assert cols.estimate.shape == (70, 3, 2)
    assert_same_bits(np.moveaxis(cols.estimate, 0, -1), xy.estimate, "axis=0 layout")
    fort = kovrel.cpsd(np.asfortranarray(x), np.asfortranarray(y), fs, jdes=70)
    assert_same_bits(fort.estimate, xy.estimate, "Fortran order")
    one = kovrel.cpsd(x[1], y[0], fs, jdes=70)
    assert one.estimate.shape == (70,)
    np.testing.assert_allclose(one.estimate, xy.estimate[1, 0], rtol=1e-12)
    for name in ("K", "K_eff", "hop", "L", "enbw", "f"):
        assert getattr(xy, name).shape == (70,), name

    coh = kovrel.coherence(x, None, fs, jdes=70)
    assert coh.estimate.shape == (3, 3, 70) and not np.iscomplexobj(coh.estimate)
    np.testing.assert_allclose(np.einsum("aaj->aj", coh.estimate), 1.0, rtol=1e-12)
    tf = kovrel.tfestimate(x, None, fs, jdes=70)
    np.testing.assert_allclose(np.einsum("aaj->aj", tf.estimate), 1.0, rtol=1e-12)
    assert tf.sd_phase is not None and tf.sd_phase.shape == (3, 3, 70)
    assert kovrel.cpsd(x, None, fs, jdes=70).sd_phase is None


def test_results_unpack_and_name_their_kind():
    x, y = pair(6000, seed=5)
    for func, kind in ((kovrel.cpsd, "cpsd"), (kovrel.coherence, "coherence"),
                       (kovrel.tfestimate, "tfestimate")):
        res = func(x, y, FS, jdes=50)
        f, est = res
        assert f is res.f and est is res.estimate and res.kind == kind
        assert res.n_samples == 6000 and res.fs == FS
        assert res.coh.shape == res.estimate.shape
        assert isinstance(res.plan, kovrel.LpsdPlan) and isinstance(res.window, kovrel.Window)
    cxy = kovrel.coherence(x, y, FS, jdes=50)
    assert_same_bits(cxy.coh, cxy.estimate, "coherence's coh")
    assert_same_bits(kovrel.cpsd(x, y, FS, jdes=50).coh, cxy.estimate, "cpsd's coh")


def test_nonfinite_samples_in_one_channel():
    # The last sample: only the frequencies whose segments reach it.
    x, y = pair(10000, seed=6)
    y[-1] = np.nan
    with pytest.warns(kovrel.KovrelWarning) as rec:
        res = kovrel.cpsd(x, y, FS, jdes=60)
    assert "kovrel:lpsd:nonfinite" in {w.message.identifier for w in rec}
    assert res.nonfinite == 1
    with pytest.warns(kovrel.KovrelWarning):
        auto = kovrel.lpsd(y, FS, jdes=60)
    void = np.isnan(auto.estimate)
    assert void.any() and not void.all()
    assert np.array_equal(np.isnan(res.estimate), void)


GOOD = np.random.default_rng(1).standard_normal(3000)

# function, x, y, keywords, exception
CROSS_ERRORS = [
    (kovrel.cpsd, GOOD, GOOD[:-1], {}, ValueError),
    (kovrel.cpsd, GOOD, GOOD + 0j, {}, TypeError),
    (kovrel.cpsd, GOOD + 0j, GOOD, {}, TypeError),
    (kovrel.cpsd, GOOD, GOOD > 0, {}, TypeError),
    (kovrel.cpsd, GOOD, GOOD.astype(object), {}, TypeError),
    (kovrel.cpsd, GOOD, np.zeros((2, 2999)), {}, ValueError),
    (kovrel.cpsd, np.zeros((2, 3000)), np.zeros((3000, 2)), {}, ValueError),
    (kovrel.cpsd, np.zeros((2, 3, 3000)), None, {}, ValueError),
    (kovrel.cpsd, GOOD, None, {}, ValueError),
    (kovrel.coherence, np.float64(1.0), GOOD, {}, ValueError),
    (kovrel.cpsd, GOOD, np.zeros(0), {}, ValueError),
    (kovrel.cpsd, GOOD, GOOD, {"scaling": "asd"}, ValueError),
    (kovrel.cpsd, GOOD, GOOD, {"average": "max"}, ValueError),
    (kovrel.cpsd, GOOD, GOOD, {"axis": 3}, ValueError),
    (kovrel.coherence, GOOD, GOOD, {"olap": 1.0}, ValueError),
    (kovrel.coherence, GOOD, "abc", {}, TypeError),
    (kovrel.tfestimate, GOOD, GOOD, {"order": 5}, ValueError),
    (kovrel.tfestimate, GOOD, GOOD, {"jdes": float("nan")}, (TypeError, ValueError)),
    (kovrel.tfestimate, GOOD, GOOD, {"workers": 0}, ValueError),
]


@pytest.mark.parametrize("func,x,y,kw,exc", CROSS_ERRORS)
def test_cross_functions_refuse(func, x, y, kw, exc):
    with pytest.raises(exc):
        func(x, y, 10.0, **kw)


def test_cpsd_asd_scaling_is_a_kovrel_error():
    with pytest.raises(kovrel.KovrelError) as info:
        kovrel.cpsd(GOOD, GOOD, 10.0, scaling="asd")
    assert info.value.identifier == "kovrel:lpsd:scaling"


# --- bit for bit the Octave functions ------------------------------------------

OCT_FS = 50.0
OCT_N = 20000
OCT_NAMES = {"window": "window", "psll": "psll", "jdes": "Jdes", "kdes": "Kdes",
             "kmin": "Kmin", "fmin": "fmin", "fmax": "fmax", "olap": "olap",
             "order": "order", "average": "average", "scaling": "scaling"}
FUNCS = {"cpsd": (kovrel.cpsd, "kovrel_cpsd"), "coherence": (kovrel.coherence, "kovrel_mscohere"),
         "tfestimate": (kovrel.tfestimate, "kovrel_tfestimate")}
# data form, keywords
OCTAVE_CASES = [
    ("pair", {}),
    ("pair", {"olap": "rov", "order": 1}),
    ("pair", {"average": "median", "jdes": 200}),
    ("pair", {"scaling": "spectrum", "window": "Kaiser", "psll": 180, "olap": 0.3}),
    ("matrix", {"jdes": 150}),
    ("matrix", {"olap": "rov", "order": 2, "average": "median", "jdes": 100}),
    ("x2y3", {"jdes": 120, "order": 0}),
]
# Python field -> Octave info field, per function
INFO = {"cpsd": {"sd": "sd", "coh": "coh"},
        "coherence": {"sd": "sd"},
        "tfestimate": {"sd": "sd_mag", "sd_phase": "sd_phase", "coh": "coh"}}
COMMON = {"K": "K", "K_eff": "Keff", "hop": "hop", "L": "L", "enbw": "enbw"}


def _octave_inputs():
    x2 = channels(2, OCT_N, seed=30)
    return {"xp": x2[0], "yp": x2[1], "xm": channels(3, OCT_N, seed=31),
            "ym": channels(3, OCT_N, seed=32).T.copy()}


def _python_args(form, inp):
    if form == "pair":
        return inp["xp"], inp["yp"]
    if form == "matrix":
        return inp["xm"], None
    return inp["xm"][:2], inp["ym"].T       # 2 x-channels, 3 y-channels


@pytest.fixture(scope="module")
def octave_cross(octave):
    inp = _octave_inputs()
    lines = ["warning ('off', 'all');",
             "xp = kv_get ('xp'); yp = kv_get ('yp'); xm = kv_get ('xm')'; ym = kv_get ('ym');"]
    data = {"pair": "xp, yp", "matrix": "xm, []", "x2y3": "xm(:, 1:2), ym"}
    for k, (form, case) in enumerate(OCTAVE_CASES):
        args = "".join(f", '{OCT_NAMES[key]}', "
                       + (f"'{v}'" if isinstance(v, str) else repr(float(v)))
                       for key, v in case.items())
        for kind, (_, oname) in FUNCS.items():
            if kind != "cpsd" and "scaling" in case:
                continue
            lines.append(f"[e, f, info] = {oname} ({data[form]}, {OCT_FS!r}{args});")
            lines.append(f"kv_put ('{kind}{k}', e); kv_put ('{kind}{k}i', info); "
                         f"kv_put ('{kind}{k}f', f);")
    return octave.run("\n".join(lines), inp)


@pytest.mark.parametrize("kind", list(FUNCS))
@pytest.mark.parametrize("k", range(len(OCTAVE_CASES)))
def test_cross_functions_equal_octave_bit_for_bit(octave_cross, k, kind):
    form, case = OCTAVE_CASES[k]
    if kind != "cpsd" and "scaling" in case:
        pytest.skip("only cpsd has a scaling")
    func = FUNCS[kind][0]
    x, y = _python_args(form, _octave_inputs())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kovrel.KovrelWarning)
        res = func(x, y, OCT_FS, **case)
    o = octave_cross

    def octave_layout(v):
        # Octave: nf x Cx x Cy (nf x 1 for a pair); here Cx x Cy x nf, (nf,).
        return v.ravel() if form == "pair" else np.moveaxis(v, 0, -1)

    assert_same_bits(res.estimate, octave_layout(o[f"{kind}{k}"]), "estimate")
    for py, oc in INFO[kind].items():
        assert_same_bits(getattr(res, py), octave_layout(o[f"{kind}{k}i.{oc}"]), py)
    for py, oc in COMMON.items():
        assert_same_bits(np.asarray(getattr(res, py), dtype=float),
                         o[f"{kind}{k}i.{oc}"].ravel(), py)
    assert_same_bits(res.f, o[f"{kind}{k}f"].ravel(), "f")
    assert res.nonfinite == o[f"{kind}{k}i.nonfinite"].item()
    assert_same_bits(np.float64(res.olap), o[f"{kind}{k}i.olap"].ravel()[0], "olap")
    assert res.order == o[f"{kind}{k}i.order"].item()
    assert res.average == o[f"{kind}{k}i.average"]
    assert res.window.name == o[f"{kind}{k}i.window.name"]


def divided(z, fs):
    """z / fs part by part, as C++ and Octave divide a complex number by a
    real one (NumPy's complex division rounds otherwise)."""
    out = np.empty_like(z)
    out.real = z.real / fs
    out.imag = z.imag / fs
    return out


@pytest.mark.parametrize("fs", [1.0, 1000.0, 44100.7, 0.37])
@pytest.mark.parametrize("average", ["mean", "median"])
def test_the_engine_publishes_the_spectra_as_numpy_forms_them_from_a_unit_rate_run(fs, average):
    # The arithmetic the front ends used before the engine formed the
    # spectra: a run at a rate of 1, the densities divided by fs, the sds
    # written out in NumPy; the engine's arrays must be those bits.
    X = channels(3, 6000, 21)
    plan = kovrel.lpsd_plan(6000, fs, jdes=30)
    args = ([np.ascontiguousarray(c) for c in X], plan.m, plan.L, plan.window.name,
            plan.window.psll, 0.5, 1, 1 if average == "median" else 0)
    for scaling in ("density", "spectrum", "asd"):
        unit = kovrel._kovrel.cross(args[0], 1.0, *args[1:], False, 1, None)
        got = kovrel._kovrel.cross(args[0], fs, *args[1:], False, 1, None, scaling)
        Pd = unit["Pxx"] / fs
        asd = np.sqrt(Pd)
        sd = {"density": Pd * unit["sd"], "spectrum": unit["P"] * unit["sd"],
              "asd": asd * unit["sd"] / 2}[scaling]
        for key, want in (("Pxx", Pd), ("P", unit["P"]), ("ASD", asd), ("sd_est", sd),
                          ("enbw", unit["enbw"] * fs), ("sd", unit["sd"])):
            assert_same_bits(got[key], want, f"{scaling} {key}")
    for scaling in ("density", "spectrum"):
        unit = kovrel._kovrel.cross(args[0], 1.0, *args[1:], True, 1, None)
        got = kovrel._kovrel.cross(args[0], fs, *args[1:], True, 1, None, scaling)
        Q = unit["P"] if scaling == "spectrum" else divided(unit["Pxx"], fs)
        auto = np.stack([Q[a, a].real for a in range(3)])
        mag = np.hypot(Q.real, Q.imag)
        sd = unit["sd"] * np.sqrt((auto[:, None, :] * auto[None, :, :] + mag * mag) / 2)
        H = unit["H"]
        for key, want in (("Pxx", divided(unit["Pxx"], fs)), ("sd_est", sd), ("H", H),
                          ("coh_sd", unit["coh_sd"]),
                          ("H_sd_mag", np.hypot(H.real, H.imag) * unit["H_sd"])):
            assert_same_bits(got[key], want, f"pairs {scaling} {key}")


@pytest.mark.parametrize("scaling,all_pairs,text", [
    ("power", False, "'scaling' must be"),
    ("density\0", False, "'scaling' must be"),
    ("asd", True, "'scaling' 'asd' applies to auto spectra"),
])
def test_the_engine_refuses_a_scaling_it_has_no_spectrum_for(scaling, all_pairs, text):
    X = channels(2, 2000, 3)
    with pytest.raises(kovrel.KovrelError, match=text) as info:
        kovrel._kovrel.cross(list(X), 1.0, np.array([5.0]), np.array([200.0]), "HFT116D",
                             120.0, 0.0, -1, 0, all_pairs, 1, None, scaling)
    assert info.value.identifier == "kovrel:lpsd:scaling"
