"""kovrel.window and kovrel.window_names: the samples against SciPy's windows,
the figures of merit against what the samples measure, every field bit for
bit against the Octave module kovrel_specwin, and the refusals."""

import dataclasses
import math

import numpy as np
import pytest
from scipy import signal
from scipy.optimize import brentq

import kovrel
from conftest import assert_same_bits

# A few catalogue rows' coefficients, copied from windows/window_catalogue.cpp.
# Both cosine forms of the catalogue read as SciPy's general_cosine with the
# coefficients as they stand: general_cosine's angle runs from -pi, which
# supplies the alternating signs of the theta form and is the phi form's angle.
COSINE_ROWS = {
    "Hanning": [0.5, 0.5],
    "Hamming": [0.54, 0.46],
    "Nuttall4c": [0.3635819, 0.4891775, 0.1365995, 0.0106411],
    "SFT3F": [0.26526, 0.5, 0.23474],
    "FTHP": [1, 1.912510941, 1.079173272, 0.1832630879],
    "HFT116D": [1, 1.9575375, 1.4780705, 0.6367431, 0.1228389, 0.0066288],
    "HFT248D": [1, 1.985844164102, 1.791176438506, 1.282075284005, 0.667777530266,
                0.240160796576, 0.056656381764, 0.008134974479, 0.00062454465,
                1.9808998e-05, 1.32974e-07],
}

EPS = np.finfo(float).eps

FIELDS = ("name", "alpha", "psll", "rov", "nenbw", "w3db", "flatness", "ws", "ws2",
          "nfft", "win")


def _cosine_tolerance(coef):
    # Both sides round the angle k*theta before its cosine: an error of about
    # k*pi*eps in the angle of term k, which moves the sample by up to
    # |c_k| times that; a few eps more for the sum itself.
    return 8 * EPS * sum((k + 1) * abs(c) for k, c in enumerate(coef))


@pytest.mark.parametrize("name", sorted(COSINE_ROWS))
@pytest.mark.parametrize("n", [2, 3, 64, 1001, 4096])
def test_cosine_rows_match_scipy_general_cosine(name, n):
    coef = COSINE_ROWS[name]
    w = kovrel.window(name, n)
    ref = signal.windows.general_cosine(n, coef, sym=False)
    assert w.win.dtype == np.float64 and w.win.shape == (n,)
    np.testing.assert_allclose(w.win, ref, rtol=0, atol=_cosine_tolerance(coef))


@pytest.mark.parametrize("n", [2, 5, 256, 1000])
def test_shape_rows_match_their_periodic_definitions(n):
    z = np.arange(n) / n
    cases = {
        "Rectangular": np.ones(n),
        "Welch": 1 - (2 * z - 1) ** 2,
        "Bartlett": signal.windows.bartlett(n, sym=False),
        "Hanning": signal.windows.hann(n, sym=False),
    }
    for name, ref in cases.items():
        np.testing.assert_allclose(kovrel.window(name, n).win, ref, rtol=0, atol=8 * EPS,
                                   err_msg=name)


@pytest.mark.parametrize("psll", [25, 33.3, 60, 120, 200, 250])
@pytest.mark.parametrize("n", [2, 7, 1000])
def test_kaiser_matches_scipy_kaiser_with_beta_pi_alpha(psll, n):
    w = kovrel.window("Kaiser", n, psll=psll)
    assert w.name == "Kaiser" and w.psll == psll and w.alpha > 0
    ref = signal.windows.kaiser(n, np.pi * w.alpha, sym=False)
    # Two independent I0 evaluations, each to a few eps relative, divided
    # by I0(beta): samples agree to some eps of the unit peak.
    np.testing.assert_allclose(w.win, ref, rtol=0, atol=64 * EPS)


def _response(w, k):
    j = np.arange(w.size)
    return abs(np.sum(w * np.exp(-2j * np.pi * k * j / w.size)))


def _measure(w):
    """psll, flatness at half a bin, 3 dB width (bins) measured from samples."""
    pad = 64
    W = np.abs(np.fft.rfft(w, w.size * pad))
    i3 = int(np.argmax(W < W[0] * 10 ** (-0.15)))
    i6 = int(np.argmax(W < W[0] * 0.5))
    first_min = i6 + int(np.argmax(np.diff(W[i6:]) > 0))
    psll = -20 * np.log10(W[first_min:].max() / W[0])
    flat = 20 * np.log10(_response(w, 0.5) / _response(w, 0))
    half = brentq(lambda k: (_response(w, k) / W[0]) ** 2 - 10 ** (-0.3),
                  (i3 - 1) / pad, i3 / pad)
    return psll, flat, 2 * half


def test_figures_of_merit_agree_with_the_samples():
    # The table's figures are given to 0.1 dB (psll) and 1e-4 (w3db,
    # flatness); 1000 samples measure them that closely. A field taken from
    # the wrong row or the wrong column of the table fails here.
    for name in kovrel.window_names():
        w = kovrel.window(name, 1000)
        x = w.win
        assert w.nfft == 1000 and w.alpha == 0
        assert w.ws == pytest.approx(math.fsum(x), rel=1e-13)
        assert w.ws2 == pytest.approx(math.fsum(x * x), rel=1e-13)
        assert w.nenbw == pytest.approx(1000 * w.ws2 / w.ws ** 2, rel=1e-14)
        psll, flat, w3db = _measure(x)
        assert w.psll == pytest.approx(psll, abs=0.1), name
        assert w.w3db == pytest.approx(w3db, abs=2e-4), name
        # A flat-top's catalogued flatness is its largest deviation over the
        # bin, which is not always at the half bin: only the others compare.
        if abs(w.flatness) > 0.1:
            assert w.flatness == pytest.approx(flat, abs=5e-4), name
        assert 0 <= w.rov < 100


@pytest.mark.parametrize("psll", [30, 60, 120, 200, 250])
def test_kaiser_reaches_its_side_lobe_level(psll):
    w = kovrel.window("Kaiser", 1000, psll=psll)
    measured, _, _ = _measure(w.win)
    # alpha comes from a cubic fit to the level: within a dB over 25..250.
    assert measured == pytest.approx(psll, abs=1.0)


@pytest.mark.parametrize("psll,row", [(50, "HFT90D"), (90.2, "HFT116D"), (100, "HFT116D"),
                                      (120, "HFT144D"), (247, "HFT248D")])
def test_flattop_search_gives_the_first_flat_top_row_above_the_level(psll, row):
    w = kovrel.window("Flattop", 300, psll=psll)
    assert w.name == row
    assert_same_bits(w.win, kovrel.window(row, 300).win, row)


def test_window_names_are_the_catalogue_in_order():
    names = kovrel.window_names()
    assert isinstance(names, list) and len(names) == 31
    assert all(isinstance(s, str) for s in names)
    assert names[0] == "Rectangular" and names[3] == "Hanning" and names[-1] == "HFT248D"
    assert names.index("FTHP") == 19 and names.index("HFT116D") == 25
    for name in COSINE_ROWS:
        assert name in names


def test_window_is_a_frozen_dataclass_with_the_octave_fields():
    w = kovrel.window("HFT116D", 16)
    assert [f.name for f in dataclasses.fields(w)] == list(FIELDS)
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.psll = 1.0
    assert isinstance(w.nfft, int) and isinstance(w.name, str)


def test_whole_number_arguments_of_other_types_are_accepted():
    ref = kovrel.window("Kaiser", 50, psll=100)
    for n, psll in [(50.0, 100), (np.int64(50), np.float32(100)), (np.uint8(50), 100.0)]:
        w = kovrel.window("Kaiser", n, psll=psll)
        assert_same_bits(w.win, ref.win, f"n={n!r}, psll={psll!r}")


# name, n, keywords, exception, text the message must hold
WINDOW_ERRORS = [
    ("NoSuchWindow", 8, {}, kovrel.KovrelError, None),
    ("hft116d", 8, {}, kovrel.KovrelError, "HFT116D"),
    ("Hannning", 8, {}, kovrel.KovrelError, "Hanning"),
    ("", 8, {}, kovrel.KovrelError, None),
    ("Hanning", 8, {"psll": 100}, ValueError, None),
    ("HFT116D", 8, {"psll": 120}, ValueError, None),
    ("Hanning", 0, {}, ValueError, None),
    ("Hanning", -3, {}, ValueError, None),
    ("Hanning", 2 ** 31, {}, ValueError, None),
    ("Hanning", 2 ** 64, {}, ValueError, None),
    ("Hanning", 2.5, {}, (TypeError, ValueError), None),
    ("Hanning", float("nan"), {}, (TypeError, ValueError), None),
    ("Hanning", float("inf"), {}, (TypeError, ValueError), None),
    ("Hanning", True, {}, (TypeError, ValueError), None),
    ("Hanning", np.bool_(True), {}, (TypeError, ValueError), None),
    ("Hanning", "8", {}, TypeError, None),
    ("Hanning", None, {}, TypeError, None),
    ("Hanning", 8 + 0j, {}, TypeError, None),
    ("Hanning", [8], {}, (TypeError, ValueError), None),
    (5, 8, {}, TypeError, None),
    (None, 8, {}, TypeError, None),
    (b"Hanning", 8, {}, TypeError, None),
    ("Kaiser", 8, {"psll": 24.9}, kovrel.KovrelError, None),
    ("Kaiser", 8, {"psll": 250.1}, kovrel.KovrelError, None),
    ("Kaiser", 8, {"psll": float("nan")}, kovrel.KovrelError, None),
    ("Kaiser", 8, {"psll": float("inf")}, kovrel.KovrelError, None),
    ("Kaiser", 8, {"psll": -100}, kovrel.KovrelError, None),
    ("Kaiser", 8, {"psll": 100 + 1j}, TypeError, None),
    ("Kaiser", 8, {"psll": "100"}, TypeError, None),
    ("Flattop", 8, {"psll": 248.4}, kovrel.KovrelError, None),
    ("Flattop", 8, {"psll": 1e300}, kovrel.KovrelError, None),
    ("Flattop", 8, {"psll": float("nan")}, kovrel.KovrelError, None),
]


@pytest.mark.parametrize("name,n,kw,exc,text", WINDOW_ERRORS)
def test_window_refuses(name, n, kw, exc, text):
    with pytest.raises(exc) as info:
        kovrel.window(name, n, **kw)
    if isinstance(info.value, kovrel.KovrelError):
        assert isinstance(info.value.identifier, str) and info.value.identifier
    if text is not None:
        assert text in str(info.value)


# --- bit for bit the Octave module --------------------------------------------

OCTAVE_CASES = (
    [(name, n, None) for name in kovrel.window_names() for n in (1, 2, 7, 1000)]
    + [("Kaiser", n, p) for n in (1, 64, 1001) for p in (25, 33.3, 120, 250)]
    + [("Flattop", n, p) for n in (3, 500) for p in (50, 100, 120, 200, 248)]
    + [("Kaiser", 100, None), ("Flattop", 100, None)]      # the default level, 120
)


@pytest.fixture(scope="module")
def octave_windows(octave):
    lines = ["names = cellstr (kovrel_specwin ());",
             "kv_put ('names', strjoin (names', char (10)));"]
    for k, (name, n, psll) in enumerate(OCTAVE_CASES):
        extra = "" if psll is None else f", {psll!r}"
        lines.append(f"kv_put ('w{k}', kovrel_specwin ('{name}', {n}{extra}));")
    return octave.run("\n".join(lines))


def test_window_names_equal_octave(octave_windows):
    assert kovrel.window_names() == octave_windows["names"].split("\n")


def test_windows_equal_octave_bit_for_bit(octave_windows):
    for k, (name, n, psll) in enumerate(OCTAVE_CASES):
        w = kovrel.window(name, n) if psll is None else kovrel.window(name, n, psll=psll)
        what = f"window({name!r}, {n}, psll={psll})"
        assert w.name == octave_windows[f"w{k}.name"], what
        for field in FIELDS[1:]:
            expected = octave_windows[f"w{k}.{field}"].ravel()
            actual = np.atleast_1d(np.asarray(getattr(w, field), dtype=np.float64))
            assert_same_bits(actual, expected, f"{what}.{field}")


def test_flatness_bounds_the_amplitude_within_half_a_bin_either_way():
    # What the figure bounds, for every window of the catalogue: the
    # response's largest deviation from its peak within half a bin, of
    # either sign (flat-tops ripple both ways, whatever the figure's sign).
    above = below = 0
    for name in kovrel.window_names():
        w = kovrel.window(name, 2000)
        t = np.arange(w.win.size)
        d = np.linspace(0, 0.5, 201)
        W = np.abs(np.exp(-2j * np.pi * np.outer(d, t) / w.win.size) @ w.win) / abs(w.win.sum())
        db = 20 * np.log10(W)
        assert np.max(np.abs(db)) <= abs(w.flatness) * 1.02 + 1e-4, name
        above += db.max() > 1e-4
        below += db.min() < -1e-4
    assert above >= 3 and below >= 3
