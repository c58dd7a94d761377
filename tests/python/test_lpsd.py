"""kovrel.lpsd: against scipy.signal.welch at integer bins, against a plain
NumPy LPSD at every planned frequency, bit for bit against the Octave
kovrel_lpsd, its layouts and input conversions, NaN data, and refusals."""

import warnings

import numpy as np
import pytest
from scipy import signal

import kovrel
from conftest import assert_same_bits
from reference import BINS, FS, SCIPY_DETREND, SEG, STEPS, cross_lpsd, integer_bin_options


def make_data(n, seed):
    """Noise, a sinusoid on bin 256 of SEG, an offset and a drift (which the
    detrending orders remove differently)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / FS
    return rng.standard_normal(n) + 0.5 * np.sin(2 * np.pi * 64.0 * t) + 3.0 + 0.2 * t


# window, psll, olap, order, average, scaling
WELCH_CASES = [
    ("HFT116D", None, 0.0, -1, "mean", "density"),
    ("Hanning", None, 0.5, 0, "mean", "spectrum"),
    ("Kaiser", 150, 0.5, 1, "median", "density"),
    ("Rectangular", None, 0.0, 1, "mean", "asd"),
    ("Nuttall4c", None, 0.0, -1, "median", "spectrum"),
]


@pytest.mark.parametrize("window,psll,olap,order,average,scaling", WELCH_CASES)
def test_lpsd_equals_scipy_welch_at_integer_bins(window, psll, olap, order, average, scaling):
    n_samples, K, opts = integer_bin_options(olap)
    x = make_data(n_samples, seed=7)
    res = kovrel.lpsd(x, FS, window=window, psll=psll, order=order, average=average,
                      scaling=scaling, **opts)
    idx = STEPS * np.arange(len(BINS))
    # The premise of the comparison, read from the plan itself.
    assert np.all(res.plan.n == SEG) and np.all(res.K == K)
    np.testing.assert_allclose(res.f[idx], BINS * FS / SEG, rtol=1e-14)

    w = kovrel.window(window, SEG, psll=psll).win
    hop = int(res.hop[0])
    wscale = "spectrum" if scaling == "spectrum" else "density"
    _, pw = signal.welch(x, FS, window=w, nperseg=SEG, noverlap=SEG - hop,
                          detrend=SCIPY_DETREND[order], scaling=wscale, average=average)
    ref = pw[BINS]
    if scaling == "asd":
        ref = np.sqrt(ref)
    # The plan's f is exp(log(...)): 1e-15 relative, 1e-12 of a bin off the
    # integer; Welch's FFT and the LPSD's direct sums round differently, by
    # some 1e-13 of the power here. Any fault of scale, window, hop,
    # detrending or averaging is far above 1e-10.
    np.testing.assert_allclose(res.estimate[idx], ref, rtol=1e-10)
    assert res.scaling == scaling and res.average == average and res.order == order


# olap, order, average, window, psll, fs
REFERENCE_CASES = [
    (0.0, -1, "mean", "HFT116D", None, 10),
    ("rov", 1, "mean", "HFT116D", None, 1234.5),
    (0.3, 2, "median", "Hanning", None, 10),
    (0.0, 0, "mean", "Kaiser", 200, 0.3),
    (0.9, -1, "median", "Rectangular", None, 10),
]


@pytest.mark.parametrize("olap,order,average,window,psll,fs", REFERENCE_CASES)
def test_lpsd_equals_a_plain_numpy_lpsd_at_every_frequency(olap, order, average, window, psll,
                                                          fs):
    x = make_data(20000, seed=11) * 1e-3
    res = kovrel.lpsd(x, fs, jdes=150, olap=olap, order=order, average=average,
                      window=window, psll=psll)
    plan = res.plan
    _, P, Pxx, enbw = cross_lpsd(x, fs, plan, window=window, psll=psll, order=order,
                                 average=average)
    # Direct sums of up to 10^4 terms against the engine's: a relative 1e-12
    # or so; the detrending's rounding stays far below the noise.
    np.testing.assert_allclose(res.psd, Pxx[0, 0].real, rtol=1e-10)
    np.testing.assert_allclose(res.ps, P[0, 0].real, rtol=1e-10)
    np.testing.assert_allclose(res.enbw, enbw, rtol=1e-12)
    assert_same_bits(res.estimate, res.psd, "density is the default")
    np.testing.assert_allclose(res.asd, np.sqrt(res.psd), rtol=1e-15)
    assert np.array_equal(res.K, plan.navg) and np.array_equal(res.hop, plan.hop)
    assert np.array_equal(res.L, plan.n)
    assert np.all(res.K_eff <= res.K) and np.all(res.K_eff > 0)
    np.testing.assert_allclose(res.sd, res.estimate * res.sd_rel, rtol=1e-15)
    if olap == 0.0:
        assert np.array_equal(res.K_eff, res.K)
        if average == "mean":
            np.testing.assert_allclose(res.sd_rel, 1 / np.sqrt(res.K), rtol=1e-15)


def test_scalings_are_one_estimate_in_three_units():
    x = make_data(30000, seed=3)
    d = kovrel.lpsd(x, FS, jdes=100)
    s = kovrel.lpsd(x, FS, jdes=100, scaling="spectrum")
    a = kovrel.lpsd(x, FS, jdes=100, scaling="asd")
    for r in (s, a):
        assert_same_bits(r.psd, d.psd, "psd")
        assert_same_bits(r.ps, d.ps, "ps")
    assert_same_bits(s.estimate, d.ps, "spectrum")
    assert_same_bits(a.estimate, a.asd, "asd")
    np.testing.assert_allclose(d.ps, d.psd * d.enbw, rtol=1e-13)
    np.testing.assert_allclose(a.sd, a.asd * a.sd_rel / 2, rtol=1e-15)
    np.testing.assert_allclose(s.sd, s.ps * s.sd_rel, rtol=1e-15)


def test_a_sinusoid_reads_its_power_on_the_flat_top_spectrum():
    # Wherever it falls between the planned frequencies, the flat top reads
    # A^2/2 to its flatness of 0.003 dB at the planned frequency nearest to it.
    fs, n = 1000, 2 ** 17
    t = np.arange(n) / fs
    x = np.sqrt(2) * np.sin(2 * np.pi * 50.5 * t)
    res = kovrel.lpsd(x, fs, scaling="spectrum")
    k = int(np.argmax(res.estimate))
    assert abs(res.f[k] - 50.5) < res.plan.r[k]
    assert 10 * np.log10(res.estimate[k]) == pytest.approx(0.0, abs=0.01)


# --- layouts and input conversion ---------------------------------------------

def test_channels_along_either_axis_give_each_channel_s_spectrum():
    rng = np.random.default_rng(5)
    x = rng.standard_normal((3, 5000))
    one = [kovrel.lpsd(x[c], 50.0, jdes=80) for c in range(3)]
    rows = kovrel.lpsd(x, 50.0, jdes=80)
    cols = kovrel.lpsd(x.T, 50.0, jdes=80, axis=0)
    fort = kovrel.lpsd(np.asfortranarray(x), 50.0, jdes=80)
    assert rows.estimate.shape == (3, 80) and cols.estimate.shape == (80, 3)
    for c in range(3):
        for name in ("estimate", "psd", "ps", "asd", "sd"):
            assert_same_bits(getattr(rows, name)[c], getattr(one[c], name), name)
            assert_same_bits(getattr(cols, name)[:, c], getattr(one[c], name), name)
            assert_same_bits(getattr(fort, name)[c], getattr(one[c], name), name)
    for name in ("K", "K_eff", "hop", "L", "enbw", "sd_rel", "f"):
        assert getattr(rows, name).shape == (80,)
        assert_same_bits(getattr(rows, name), getattr(one[0], name), name)
    assert rows.n_samples == 5000 and cols.n_samples == 5000


def test_inputs_of_other_types_and_layouts_are_converted():
    rng = np.random.default_rng(6)
    ints = rng.integers(-1000, 1000, 6000)
    base = kovrel.lpsd(ints.astype(np.float64), 20.0, jdes=60).estimate
    for x in (ints.astype(np.int16), ints.astype(np.int64), ints.astype(np.float32),
              ints.astype(np.int32), ints.tolist(),
              tuple(ints.tolist()), ints.astype(">f8")):
        assert_same_bits(kovrel.lpsd(x, 20.0, jdes=60).estimate, base, repr(type(x)))
    wide = np.zeros(12000)
    wide[::2] = ints
    assert_same_bits(kovrel.lpsd(wide[::2], 20.0, jdes=60).estimate, base, "strided view")
    assert_same_bits(kovrel.lpsd(ints.reshape(1, -1).astype(float), 20.0, jdes=60).estimate[0],
                     base, "one row")


def test_the_caller_s_array_is_left_as_it_was():
    x = make_data(8000, seed=9)
    keep = x.copy()
    for order in (-1, 0, 1, 2):
        kovrel.lpsd(x, FS, jdes=50, order=order, olap="rov")
    assert_same_bits(x, keep, "data after detrending")


def test_worker_counts_give_the_same_bits():
    x = make_data(40000, seed=12)
    base = kovrel.lpsd(x, FS, jdes=300, olap="rov", workers=1)
    for workers in (None, 2, 7):
        r = kovrel.lpsd(x, FS, jdes=300, olap="rov", workers=workers)
        assert_same_bits(r.estimate, base.estimate, f"workers={workers}")
        assert_same_bits(r.sd, base.sd, f"workers={workers}")


def test_result_unpacks_like_welch_and_is_frozen():
    import dataclasses
    x = make_data(4000, seed=1)
    res = kovrel.lpsd(x, FS, jdes=40)
    f, pxx = res
    assert f is res.f and pxx is res.estimate
    assert isinstance(res.window, kovrel.Window) and isinstance(res.plan, kovrel.LpsdPlan)
    assert res.fs == FS and res.n_samples == 4000 and res.nonfinite == 0
    plan = kovrel.lpsd_plan(4000, FS, jdes=40)
    for name in ("f", "n", "m", "L", "hop", "navg"):
        assert_same_bits(getattr(res.plan, name), getattr(plan, name), f"plan.{name}")
    with pytest.raises(dataclasses.FrozenInstanceError):
        res.scaling = "asd"


# --- NaN and Inf in the data ---------------------------------------------------

def test_nonfinite_samples_warn_and_void_exactly_the_segments_holding_them():
    # Near the end, where only some frequencies' segments reach.
    x = make_data(20000, seed=4)
    bad = [19990, 19999]
    x[bad[0]] = np.nan
    x[bad[1]] = -np.inf
    with pytest.warns(kovrel.KovrelWarning) as rec:
        res = kovrel.lpsd(x, FS, jdes=120, olap=0.5)
    assert any(w.message.identifier == "kovrel:lpsd:nonfinite" for w in rec)
    assert res.nonfinite == 2
    plan = res.plan
    hit = np.zeros(len(plan), dtype=bool)
    for j in range(len(plan)):
        starts = np.arange(int(plan.navg[j])) * int(plan.hop[j])
        for b in bad:
            hit[j] |= bool(np.any((starts <= b) & (b < starts + plan.n[j])))
    assert hit.any() and not hit.all()
    assert np.array_equal(np.isnan(res.estimate), hit)
    assert np.all(np.isfinite(res.estimate[~hit]))


# --- refusals ------------------------------------------------------------------

GOOD = np.random.default_rng(0).standard_normal(4000)

# data, fs, keywords, exception
LPSD_ERRORS = [
    (GOOD + 0j, 10.0, {}, TypeError),
    (GOOD.astype(object), 10.0, {}, TypeError),
    (np.array(["1.0"] * 4000), 10.0, {}, TypeError),
    (GOOD > 0, 10.0, {}, TypeError),
    ("1234", 10.0, {}, TypeError),
    (np.float64(1.0), 10.0, {}, ValueError),
    (np.zeros((2, 3, 4000)), 10.0, {}, ValueError),
    (np.zeros(0), 10.0, {}, ValueError),
    (np.zeros((3, 0)), 10.0, {}, ValueError),
    (np.zeros((0, 4000)), 10.0, {}, ValueError),
    (GOOD, 10.0 + 1j, {}, TypeError),
    (GOOD, float("nan"), {}, ValueError),
    (GOOD, 0, {}, ValueError),
    (GOOD, 10.0, {"scaling": "power"}, ValueError),
    (GOOD, 10.0, {"scaling": None}, (TypeError, ValueError)),
    (GOOD, 10.0, {"average": "mode"}, ValueError),
    (GOOD, 10.0, {"order": 3}, ValueError),
    (GOOD, 10.0, {"order": -2}, ValueError),
    (GOOD, 10.0, {"order": 0.5}, (TypeError, ValueError)),
    (GOOD, 10.0, {"order": float("nan")}, (TypeError, ValueError)),
    (GOOD, 10.0, {"olap": 1.5}, ValueError),
    (GOOD, 10.0, {"jdes": float("inf")}, (TypeError, ValueError)),
    (GOOD, 10.0, {"kdes": float("nan")}, ValueError),
    (GOOD, 10.0, {"fmin": -1.0}, ValueError),
    (GOOD, 10.0, {"window": "nosuch"}, ValueError),
    (GOOD, 10.0, {"axis": 1}, ValueError),
    (GOOD, 10.0, {"axis": -2}, ValueError),
    (np.zeros((2, 4000)), 10.0, {"axis": 2}, ValueError),
    (GOOD, 10.0, {"axis": 0.5}, TypeError),
    (GOOD, 10.0, {"workers": 0}, ValueError),
    (GOOD, 10.0, {"workers": -1}, ValueError),
    (GOOD, 10.0, {"workers": 1.5}, (TypeError, ValueError)),
    (GOOD, 10.0, {"workers": "4"}, TypeError),
    (GOOD, 10.0, {"no_such_option": 1}, TypeError),
]


@pytest.mark.parametrize("x,fs,kw,exc", LPSD_ERRORS)
def test_lpsd_refuses(x, fs, kw, exc):
    with pytest.raises(exc):
        kovrel.lpsd(x, fs, **kw)


@pytest.mark.parametrize("kw,identifier", [
    ({"order": 3}, "kovrel:lpsd:order"),
    ({"average": "mode"}, "kovrel:lpsd:average"),
    ({"scaling": "power"}, "kovrel:lpsd:scaling"),
    ({"olap": 1.0}, "kovrel:lpsd:olap"),
    ({"window": "Kaiser", "psll": 300}, "kovrel:lpsd:psll"),
    ({"window": "nosuch"}, "kovrel:lpsd:window"),
    ({"kmin": 0}, "kovrel:lpsd:Kmin"),
])
def test_option_refusals_carry_the_octave_identifiers(kw, identifier):
    with pytest.raises(kovrel.KovrelError) as info:
        kovrel.lpsd(GOOD, 10.0, **kw)
    assert info.value.identifier == identifier


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        kovrel.lpsd(GOOD, 10.0, "Hanning")


def test_plan_errors_reach_lpsd_as_kovrel_errors():
    with pytest.raises(kovrel.KovrelError) as info:
        kovrel.lpsd(GOOD, 10.0, jdes=1)
    assert info.value.identifier == "kovrel:lpsd:Jdes"
    with pytest.raises(kovrel.KovrelError) as info:
        kovrel.lpsd(GOOD, 10.0, fmax=6.0)
    assert info.value.identifier == "kovrel:lpsd:range"
    with pytest.warns(kovrel.KovrelWarning) as rec:
        kovrel.lpsd(GOOD, 10.0, jdes=5)
    assert "kovrel:lpsd:range" in {w.message.identifier for w in rec}


# --- bit for bit the Octave kovrel_lpsd -----------------------------------------

OCT_FS = 100.0
OCT_N = 30000

# keywords (Python names; the Octave names follow from them)
OCTAVE_CASES = [
    {},
    {"olap": "rov", "order": 1},
    {"average": "median", "jdes": 300},
    {"scaling": "spectrum", "olap": 0.4, "order": 0},
    {"scaling": "asd", "order": 2, "window": "Hanning"},
    {"window": "Kaiser", "psll": 150.5, "jdes": 200},
    {"window": "Flattop", "psll": 100, "kdes": 30, "kmin": 3, "fmin": 0.1, "fmax": 40.0},
    {"average": "median", "olap": "rov", "jdes": 400, "fs": 1234.5},
    {"nan": True},
]
OCT_NAMES = {"window": "window", "psll": "psll", "jdes": "Jdes", "kdes": "Kdes",
             "kmin": "Kmin", "fmin": "fmin", "fmax": "fmax", "olap": "olap",
             "order": "order", "average": "average", "scaling": "scaling"}
# Python field -> field of Octave's info
INFO = {"psd": "Pxx", "ps": "P", "asd": "ASD", "sd": "sd", "sd_rel": "sd_rel", "K": "K",
        "K_eff": "Keff", "hop": "hop", "L": "L", "enbw": "enbw", "f": "f"}


def _octave_data():
    x = np.random.default_rng(21).standard_normal(OCT_N) * 1e-2 + 1.0
    xn = x.copy()
    xn[[29990, 29999]] = [np.nan, np.inf]   # near the end: only some frequencies void
    return x, xn


@pytest.fixture(scope="module")
def octave_lpsd(octave):
    x, xn = _octave_data()
    lines = ["warning ('off', 'all');", "x = kv_get ('x'); xn = kv_get ('xn');"]
    for k, case in enumerate(OCTAVE_CASES):
        case = dict(case)
        data = "xn" if case.pop("nan", False) else "x"
        fs = case.pop("fs", OCT_FS)
        args = "".join(f", '{OCT_NAMES[key]}', "
                       + (f"'{v}'" if isinstance(v, str) else repr(float(v)))
                       for key, v in case.items())
        lines.append(f"[e, f, info] = kovrel_lpsd ({data}, {fs!r}{args});")
        lines.append(f"kv_put ('e{k}', e); kv_put ('i{k}', info); kv_put ('i{k}.f', f);")
    return octave.run("\n".join(lines), {"x": x, "xn": xn})


@pytest.mark.parametrize("k", range(len(OCTAVE_CASES)))
def test_lpsd_equals_octave_bit_for_bit(octave_lpsd, k):
    x, xn = _octave_data()
    case = dict(OCTAVE_CASES[k])
    data = xn if case.pop("nan", False) else x
    fs = case.pop("fs", OCT_FS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kovrel.KovrelWarning)
        res = kovrel.lpsd(data, fs, **case)
    o = octave_lpsd
    assert_same_bits(res.estimate, o[f"e{k}"].ravel(), "estimate")
    for py, oc in INFO.items():
        assert_same_bits(np.asarray(getattr(res, py), dtype=float), o[f"i{k}.{oc}"].ravel(), py)
    assert res.nonfinite == o[f"i{k}.nonfinite"].item()
    assert_same_bits(np.float64(res.olap), o[f"i{k}.olap"].ravel()[0], "olap")
    assert res.window.name == o[f"i{k}.window.name"]
    for field in ("alpha", "psll", "rov", "nenbw", "w3db", "flatness", "ws", "ws2", "nfft", "win"):
        assert_same_bits(np.atleast_1d(np.asarray(getattr(res.window, field), dtype=float)),
                         o[f"i{k}.window.{field}"].ravel(), f"window.{field}")
    assert res.scaling == o[f"i{k}.scaling"] and res.average == o[f"i{k}.average"]
    assert res.order == o[f"i{k}.order"].item()
