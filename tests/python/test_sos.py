"""kovrel.SOSFilter and kovrel.sosfiltfilt: against scipy.signal.sosfilt (with
the carried state as its zi) and sosfiltfilt, the cascade's recurrence as a
plain Python loop bit for bit, block invariance, the state and its checks,
and bit for bit the Octave functions kovrel_sos_from_sos, kovrel_sos_filter
and kovrel_sos_filtfilt; SOSFilter.from_zpk bit for bit kovrel_sos_from_zpk."""

import math
import threading
import warnings

import numpy as np
import pytest
from scipy import signal

import kovrel
from conftest import assert_same_bits

SOSFilter = kovrel.SOSFilter


def _scaled_rows():
    # Rows whose a0 is not 1, as a hand-made cascade may hold them.
    sos = signal.cheby1(6, 0.5, 0.2, output="sos")
    return sos * np.array([[2.0], [0.25], [-3.0]])


# name -> (sos rows in SciPy's layout, gain)
DESIGNS = {
    "butter12_low": (signal.butter(12, 0.01, output="sos"), 1.0),
    "butter5_odd": (signal.butter(5, 0.1, output="sos"), 1.0),
    "cheby1_8": (signal.cheby1(8, 1, 0.05, output="sos"), 1.0),
    "ellip10_band": (signal.ellip(5, 0.5, 60, [0.1, 0.3], btype="band", output="sos"), 1.0),
    "butter20_high": (signal.butter(20, 0.4, btype="high", output="sos"), 1.0),
    "one_section_gain": (np.array([[1.0, 2.0, 1.0, 1.0, -1.6, 0.7]]), 0.01),
    "a0_not_1_gain": (_scaled_rows(), -2.5),
}


def noise(n, seed=0):
    return np.random.default_rng(seed).standard_normal(n)


def normalised(sos):
    sos = np.asarray(sos, dtype=float)
    a0 = sos[:, 3:4]
    return np.hstack([sos[:, :3] / a0, np.ones_like(a0), sos[:, 4:] / a0])


def scipy_rows(filt):
    """The cascade for SciPy: the gain folded into the first numerator."""
    sos = filt.sos
    sos[0, :3] *= filt.gain
    return sos


def close(y, ref, factor=1e-9):
    # The cascade and sosfilt round the same products; they differ in the
    # grouping of one sum per section (and in where the gain goes), which
    # the slow poles of a high order amplify.
    np.testing.assert_allclose(y, ref, rtol=0, atol=factor * max(1.0, float(np.max(np.abs(ref)))))


def reference_pass(rows, gain, state, x):
    """The cascade's recurrence as written in kovrel's documentation, one
    sample and one section at a time in Python floats (IEEE doubles, no
    fused multiply-add); returns the output and the final state."""
    z = [list(map(float, r)) for r in state]
    rows = [list(map(float, r)) for r in rows]
    out = np.empty(len(x))
    for j, xj in enumerate(x):
        v = gain * float(xj)
        for s, (b0, b1, b2, _, a1, a2) in enumerate(rows):
            y = b0 * v + z[s][0]
            z[s][0] = (b1 * v + z[s][1]) - a1 * y
            z[s][1] = b2 * v - a2 * y
            v = y
        out[j] = v
    return out, np.array(z)


# --- the sections and SciPy's sosfilt ---------------------------------------------

@pytest.mark.parametrize("design", sorted(DESIGNS))
def test_from_sos_filters_as_sosfilt_with_the_state_carried(design):
    sos, gain = DESIGNS[design]
    filt = SOSFilter.from_sos(sos, gain=gain)
    S = sos.shape[0]
    assert filt.nsections == S and filt.gain == gain
    assert_same_bits(filt.sos, normalised(sos), "rows divided by a0")
    assert filt.state.shape == (S, 2) and not np.any(filt.state)
    x = noise(6000, seed=1)
    ref, zf = signal.sosfilt(scipy_rows(filt), x, zi=np.zeros((S, 2)))
    y = filt.filter(x[:2500])
    close(y, ref[:2500])
    # The state is sosfilt's zi: handed to sosfilt, it continues the signal.
    mid = filt.state
    close(mid, signal.sosfilt(scipy_rows(filt), x[:2500], zi=np.zeros((S, 2)))[1])
    y2 = filt.filter(x[2500:])
    close(y2, signal.sosfilt(scipy_rows(filt), x[2500:], zi=mid)[0])
    close(np.concatenate([y, y2]), ref)
    close(filt.state, zf)


def test_butter12_at_a_low_cut_off_where_the_transfer_function_fails():
    # The (b, a) form of this design has lost its poles to rounding; the
    # sections keep its step response: it settles at the DC gain of 1.
    sos = signal.butter(12, 0.005, output="sos")
    filt = SOSFilter.from_sos(sos)
    y = filt.filter(np.ones(40000))
    assert abs(y[-1] - 1.0) < 1e-9
    close(y, signal.sosfilt(sos, np.ones(40000)))


@pytest.mark.parametrize("S", [1, 2, 3, 4, 5, 7, 8, 9, 10, 13, 17, 23])
def test_the_cascade_is_its_recurrence_bit_for_bit(S):
    # Every count of sections the engine groups differently, over a block
    # longer than its chunk, from a state that is not rest.
    rng = np.random.default_rng(S)
    rows = np.tile(signal.butter(2, 0.1 + 0.02 * rng.random(), output="sos"), (S, 1))
    rows[:, :3] *= 1 + 0.1 * rng.standard_normal((S, 3))
    filt = SOSFilter.from_sos(rows, gain=0.7)
    start = 0.1 * rng.standard_normal((S, 2))
    filt.state = start
    x = rng.standard_normal(1100 if S > 9 else 2100)
    ref, z = reference_pass(filt.sos, 0.7, start, x)
    assert_same_bits(filt.filter(x), ref, "output")
    assert_same_bits(filt.state, z, "state")


@pytest.mark.parametrize("design", ["butter12_low", "ellip10_band", "one_section_gain",
                                    "butter20_high"])
def test_blocks_of_any_size_give_one_call_s_bits(design):
    sos, gain = DESIGNS[design]
    x = noise(30000, seed=4)
    whole = SOSFilter.from_sos(sos, gain=gain)
    y = whole.filter(x)
    rng = np.random.default_rng(5)
    sizes = []
    while sum(sizes) < x.size:
        # 0 and 1, odd sizes about the engine's chunk of 1024, and blocks
        # long enough to run without the interpreter's lock
        sizes.append(int(rng.choice([0, 1, 1, 2, 3, 7, 1023, 1025, 4096, 9000])))
    blocks = SOSFilter.from_sos(sos, gain=gain)
    parts, pos = [], 0
    for s in sizes:
        part = blocks.filter(x[pos:pos + s])
        assert part.shape == (len(x[pos:pos + s]),)
        parts.append(part)
        pos += s
    assert_same_bits(np.concatenate(parts), y, "blocks")
    assert_same_bits(blocks.state, whole.state, "state")


def test_steady_state_is_sosfilt_zi_and_holds_a_constant_input():
    for design in ("butter12_low", "cheby1_8", "a0_not_1_gain"):
        sos, gain = DESIGNS[design]
        filt = SOSFilter.from_sos(sos, gain=gain)
        rows = scipy_rows(filt)
        for x0 in (1.0, -3.5, 0.0):
            zi = filt.steady_state(x0)
            assert zi.shape == (filt.nsections, 2)
            close(zi, signal.sosfilt_zi(rows) * x0, 1e-12)
        assert_same_bits(filt.steady_state(), filt.steady_state(1.0), "default x0")
        # From the steady state a constant input comes out at the DC gain at once.
        filt.state = filt.steady_state(2.0)
        dc = np.prod(rows[:, :3].sum(axis=1) / rows[:, 3:].sum(axis=1))
        close(filt.filter(np.full(500, 2.0)), np.full(500, 2.0 * dc), 1e-10)
    # A pole at z = 1 (an integrator) has none.
    integ = SOSFilter.from_sos([1.0, 0.0, 0.0, 1.0, -1.0, 0.0])
    with pytest.raises(kovrel.KovrelError) as e:
        integ.steady_state()
    assert e.value.identifier == "kovrel:sos:steady"


def test_state_reset_copy_and_copies_of_the_arrays():
    sos, gain = DESIGNS["cheby1_8"]
    x = noise(3000, seed=8)
    fresh = SOSFilter.from_sos(sos).filter(x)
    filt = SOSFilter.from_sos(sos, fs=250.0, name="low")
    filt.filter(x)
    twin = filt.copy()
    assert (twin.fs, twin.name, twin.nsections) == (250.0, "low", filt.nsections)
    filt.reset()
    assert not np.any(filt.state)
    assert_same_bits(filt.filter(x), fresh, "after reset")
    # The copy kept the state it had and moves on by itself.
    on = twin.filter(x)
    head = SOSFilter.from_sos(sos)
    head.filter(x)
    assert_same_bits(on, head.filter(x), "copy continues the signal")
    # What the properties give is the caller's to change.
    filt.sos[:] = 0
    filt.state[:] = 99
    assert_same_bits(filt.sos, normalised(sos), "rows kept")
    # A state set from lists, on another filter, continues the signal.
    tail = SOSFilter.from_sos(sos)
    tail.state = twin.state.tolist()
    assert_same_bits(tail.state, twin.state, "state from a list")


def test_non_finite_data_poison_the_state_until_reset():
    sos, _ = DESIGNS["butter5_odd"]
    filt = SOSFilter.from_sos(sos)
    x = noise(200, seed=9)
    bad = x.copy()
    bad[50] = np.nan
    y = filt.filter(bad)
    assert not np.any(np.isnan(y[:50])) and np.all(np.isnan(y[50:]))
    with pytest.raises(kovrel.KovrelError) as e:
        filt.filter(x)
    assert e.value.identifier == "kovrel:sos:state"
    # sosfiltfilt does not read the state, so it still works.
    kovrel.sosfiltfilt(filt, x)
    filt.reset()
    assert_same_bits(filt.filter(x), SOSFilter.from_sos(sos).filter(x), "after reset")


def test_input_conversion_and_the_caller_s_array():
    sos, _ = DESIGNS["ellip10_band"]
    ints = np.random.default_rng(10).integers(-500, 500, 4000)
    base = SOSFilter.from_sos(sos).filter(ints.astype(np.float64))
    wide = np.zeros(8000)
    wide[1::2] = ints
    for x in (ints, ints.astype(np.int16), ints.astype(np.float32), ints.tolist(),
              wide[1::2], ints.astype(">f8")):
        assert_same_bits(SOSFilter.from_sos(sos).filter(x), base, repr(type(x)))
    # The rows in other real types give the same cascade.
    for rows in (sos.tolist(), sos.astype(">f8"), np.asfortranarray(sos)):
        assert_same_bits(SOSFilter.from_sos(rows).sos, normalised(sos), "rows")
    assert_same_bits(SOSFilter.from_sos(np.array([[2, 4, 2, 2, -1, 0]], dtype=np.int32)).sos,
                     np.array([[1.0, 2.0, 1.0, 1.0, -0.5, 0.0]]), "integer rows")
    x = ints.astype(np.float64)
    keep = x.copy()
    y = SOSFilter.from_sos(sos).filter(x)
    z = kovrel.sosfiltfilt(SOSFilter.from_sos(sos), x)
    assert_same_bits(x, keep, "input untouched")
    assert not np.shares_memory(x, y) and not np.shares_memory(x, z)


def test_an_unstable_pole_warns():
    with pytest.warns(kovrel.KovrelWarning) as rec:
        SOSFilter.from_sos([1.0, 0.0, 0.0, 1.0, -2.1, 1.1])  # poles 1 and 1.1
    assert [w.message.identifier for w in rec] == ["kovrel:sos:unstable"]
    assert "1.1" in str(rec[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        SOSFilter.from_sos([1.0, 0.0, 0.0, 1.0, -2.0, 1.0])  # on the circle: stable enough
        SOSFilter.from_sos(DESIGNS["butter20_high"][0])


def test_another_thread_s_call_is_refused_while_the_engine_works():
    rows = np.tile(signal.butter(2, 0.1, output="sos"), (60, 1))
    filt = SOSFilter.from_sos(rows)
    x = noise(3 * 10**6, seed=12)
    result = {}

    def run():
        result["y"] = filt.filter(x)

    worker = threading.Thread(target=run)
    refusals = 0
    worker.start()
    while worker.is_alive():
        for call in (lambda: filt.filter(x[:10]), lambda: kovrel.sosfiltfilt(filt, x[:10]),
                     lambda: filt.state, filt.reset, filt.copy):
            try:
                call()
            except ValueError as e:
                assert "in use by another thread" in str(e)
                refusals += 1
    worker.join()
    assert refusals > 0
    # The refused calls touched nothing: the worker's result is a fresh filter's.
    assert_same_bits(result["y"], SOSFilter.from_sos(rows).filter(x), "worker's result")


# --- sosfiltfilt --------------------------------------------------------------------

def default_padlen(sos, n):
    """The documented default, worked out here from the poles."""
    S = sos.shape[0]
    r = max(max(abs(np.roots(row[3:]))) for row in normalised(sos))
    count = 3 * (2 * S + 1)
    p = max(count, math.ceil(5 / -math.log(r))) if 0 < r < 1 else count
    return min(p, max(n - 1, 0))


@pytest.mark.parametrize("design", ["butter12_low", "butter5_odd", "cheby1_8", "ellip10_band",
                                    "a0_not_1_gain"])
def test_sosfiltfilt_odd_is_scipy_s_with_the_same_padlen(design):
    sos, gain = DESIGNS[design]
    filt = SOSFilter.from_sos(sos, gain=gain)
    rows = scipy_rows(filt)
    x = noise(5000, seed=11) + 2.0 + np.sin(np.arange(5000) / 300)
    for padlen in (0, 15, 100, 4999):
        close(kovrel.sosfiltfilt(filt, x, padlen=padlen),
              signal.sosfiltfilt(rows, x, padlen=padlen), 1e-8)
    p = default_padlen(sos, x.size)
    close(kovrel.sosfiltfilt(filt, x), signal.sosfiltfilt(rows, x, padlen=p), 1e-8)
    assert_same_bits(kovrel.sosfiltfilt(filt, x, padtype="ODD", padlen=p),
                     kovrel.sosfiltfilt(filt, x), "default padlen")


def test_sosfiltfilt_none_is_two_passes_from_rest():
    # Unlike SciPy's padtype=None, which still starts from the steady state.
    sos, gain = DESIGNS["cheby1_8"]
    filt = SOSFilter.from_sos(sos, gain=gain)
    rows = scipy_rows(filt)
    x = noise(3000, seed=13) + 1.0
    fwd = signal.sosfilt(rows, x)
    ref = signal.sosfilt(rows, fwd[::-1])[::-1]
    y = kovrel.sosfiltfilt(filt, x, padtype=None)
    close(y, ref)
    assert_same_bits(kovrel.sosfiltfilt(filt, x, padtype="none"), y, "'none'")
    # The same as the filter's own passes, bit for bit.
    twin = SOSFilter.from_sos(sos, gain=gain)
    once = twin.filter(x)
    twin.reset()
    assert_same_bits(y, twin.filter(once[::-1])[::-1], "two passes")


@pytest.mark.parametrize("n", [0, 1, 2, 3, 40])
def test_sosfiltfilt_of_short_signals_and_the_state_left_alone(n):
    sos, gain = DESIGNS["butter12_low"]
    filt = SOSFilter.from_sos(sos, gain=gain)
    filt.filter(noise(100, seed=14))
    before = filt.state
    x = noise(n, seed=15) + 1.0
    for kw in ({}, {"padtype": None}, {"padlen": max(n - 1, 0)}):
        y = kovrel.sosfiltfilt(filt, x, **kw)
        assert y.shape == (n,) and y.dtype == np.float64
        assert np.all(np.isfinite(y))
    if n >= 2:
        close(kovrel.sosfiltfilt(filt, x, padlen=n - 1),
              signal.sosfiltfilt(scipy_rows(filt), x, padlen=n - 1), 1e-6)
    assert_same_bits(filt.state, before, "state untouched")
    # padlen 0 fits any signal, the empty one included.
    with pytest.raises(kovrel.KovrelError) as e:
        kovrel.sosfiltfilt(filt, x, padlen=max(n, 1))
    assert e.value.identifier == "kovrel:sos:padlen" and f"x has {n})" in str(e.value)


# --- refusals -----------------------------------------------------------------------

ROWS = DESIGNS["butter5_odd"][0]
INTEGRATOR = [1.0, 0.0, 0.0, 1.0, -1.0, 0.0]

# callable, exception, identifier of a KovrelError (None: any)
SOS_ERRORS = [
    (lambda: SOSFilter.from_sos(np.ones((2, 5))), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos(np.ones((2, 6, 1))), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos(np.ones((0, 6))), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos(np.ones(5)), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos(5.0), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos([1, 0, 0, 0, 0.5, 0]), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos([1, np.nan, 0, 1, 0.5, 0]), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos([1, 0, 0, 1, np.inf, 0]), ValueError, "kovrel:sos:sections"),
    (lambda: SOSFilter.from_sos([1e300, 0, 0, 1e-300, 0.5, 0]), ValueError, "kovrel:sos:roots"),
    (lambda: SOSFilter.from_sos(ROWS + 0j), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS > 0), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS.astype(object)), TypeError, None),
    (lambda: SOSFilter.from_sos("sections"), TypeError, None),
    (lambda: SOSFilter.from_sos(None), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, gain=np.nan), ValueError, "kovrel:sos:gain"),
    (lambda: SOSFilter.from_sos(ROWS, gain=np.inf), ValueError, "kovrel:sos:gain"),
    (lambda: SOSFilter.from_sos(ROWS, gain=1j), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, gain="2"), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, gain=[2.0]), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, fs=0), ValueError, "kovrel:sos:fs"),
    (lambda: SOSFilter.from_sos(ROWS, fs=-1.0), ValueError, "kovrel:sos:fs"),
    (lambda: SOSFilter.from_sos(ROWS, fs=np.inf), ValueError, "kovrel:sos:fs"),
    (lambda: SOSFilter.from_sos(ROWS, fs="1"), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, name=3), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS, 2.0), TypeError, None),
    (lambda: SOSFilter(), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter(np.ones(3) + 0j), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter(np.ones((2, 3, 2))), ValueError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter(np.float64(1.0)), ValueError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter(np.ones(3, dtype=bool)), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter("abc"), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS).filter(None), TypeError, None),
    (lambda: SOSFilter.from_sos(ROWS).steady_state(np.nan), ValueError, "kovrel:sos:steady"),
    (lambda: SOSFilter.from_sos(ROWS).steady_state("1"), TypeError, None),
    (lambda: SOSFilter.from_sos(INTEGRATOR).steady_state(), ValueError, "kovrel:sos:steady"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9) + 0j), TypeError, None),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones((3, 3, 2))), ValueError, None),
    (lambda: kovrel.sosfiltfilt(ROWS, np.ones(9)), TypeError, None),
    (lambda: kovrel.sosfiltfilt(kovrel.IIRFilter.from_scipy([1.0], [1.0]), np.ones(9)),
     TypeError, None),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padtype="even"),
     ValueError, "kovrel:sos:padtype"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padtype=1),
     ValueError, "kovrel:sos:padtype"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=-1),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=2.5),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=np.nan),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=9),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=2**80),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen=True),
     TypeError, None),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padlen="3"),
     TypeError, None),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), padtype=None, padlen=0),
     ValueError, "kovrel:sos:padlen"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(INTEGRATOR), np.ones(9)),
     ValueError, "kovrel:sos:steady"),
    (lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(ROWS), np.ones(9), "odd"), TypeError, None),
]


@pytest.mark.parametrize("k", range(len(SOS_ERRORS)))
def test_sections_refuse(k):
    call, exc, identifier = SOS_ERRORS[k]
    with pytest.raises(exc) as e:
        call()
    if identifier is not None:
        assert isinstance(e.value, kovrel.KovrelError)
        assert e.value.identifier == identifier


def test_the_integrator_filters_and_runs_zero_phase_without_padding():
    integ = SOSFilter.from_sos(INTEGRATOR)
    assert_same_bits(integ.filter(np.ones(5)), np.arange(1.0, 6.0), "running sum")
    assert_same_bits(kovrel.sosfiltfilt(integ, np.ones(4), padtype=None),
                     np.array([10.0, 9.0, 7.0, 4.0]), "two running sums")


# value given to filt.state, exception
STATE_ERRORS = [
    (np.zeros((3, 1)), ValueError),
    (np.zeros((2, 2)), ValueError),
    (np.zeros(6), ValueError),
    (np.zeros((3, 2, 1)), ValueError),
    (np.full((3, 2), np.nan), ValueError),
    (np.array([[0.0, 0.0], [np.inf, 0.0], [0.0, 0.0]]), ValueError),
    (np.zeros((3, 2)) + 0j, TypeError),
    (np.zeros((3, 2), dtype=bool), TypeError),
    ([["a", "b"]] * 3, TypeError),
    (None, TypeError),
]


@pytest.mark.parametrize("value,exc", STATE_ERRORS)
def test_state_refuses_and_keeps_the_old_state(value, exc):
    filt = SOSFilter.from_sos(ROWS)
    assert filt.nsections == 3
    filt.filter(noise(10))
    before = filt.state
    with pytest.raises(exc):
        filt.state = value
    assert_same_bits(filt.state, before, "state kept")


# --- bit for bit the Octave functions -----------------------------------------------

# design, start from a random state, sosfiltfilt options (None: the default)
OCTAVE_CASES = [
    ("butter12_low", False, None),
    ("butter5_odd", True, {"padlen": 0}),
    ("cheby1_8", True, {"padtype": None}),
    ("ellip10_band", False, {"padlen": 37}),
    ("butter20_high", True, None),
    ("one_section_gain", False, None),
    ("a0_not_1_gain", True, {"padlen": 4999}),
]
OCT_N = 5000


def _octave_case(k):
    design, hist, opts = OCTAVE_CASES[k]
    sos, gain = DESIGNS[design]
    rng = np.random.default_rng(300 + k)
    z = rng.standard_normal((sos.shape[0], 2)) if hist else np.zeros((sos.shape[0], 2))
    return sos, gain, z, noise(OCT_N, seed=400 + k) + 0.5, opts


def _octave_options(opts):
    if not opts:
        return ""
    parts = []
    if "padtype" in opts:
        parts.append("'padtype', 'none'")
    if "padlen" in opts:
        parts.append(f"'padlen', {opts['padlen']}")
    return ", " + ", ".join(parts)


@pytest.fixture(scope="module")
def octave_sections(octave):
    inputs, lines = {}, []
    for k in range(len(OCTAVE_CASES)):
        sos, gain, z, x, opts = _octave_case(k)
        inputs.update({f"sos{k}": sos, f"z{k}": z, f"x{k}": x})
        lines.append(f"s = kovrel_sos_from_sos (kv_get ('sos{k}'), {gain!r}, 100, 'case');")
        lines.append(f"kv_put ('rows{k}', s.sos); kv_put ('gain{k}', s.gain);")
        lines.append(f"s.state = kv_get ('z{k}'); x = kv_get ('x{k}');")
        lines.append("[s1, y1] = kovrel_sos_filter (s, x(1:1234));")
        lines.append("[s1, y2] = kovrel_sos_filter (s1, x(1235:end));")
        lines.append(f"kv_put ('y{k}', [y1; y2]); kv_put ('state{k}', s1.state);")
        lines.append(f"kv_put ('ff{k}', kovrel_sos_filtfilt (s, x{_octave_options(opts)}));")
    return octave.run("\n".join(lines), inputs)


@pytest.mark.parametrize("k", range(len(OCTAVE_CASES)))
def test_sections_equal_octave_bit_for_bit(octave_sections, k):
    o = octave_sections
    sos, gain, z, x, opts = _octave_case(k)
    filt = SOSFilter.from_sos(sos, gain=gain, fs=100, name="case")
    assert_same_bits(filt.sos, o[f"rows{k}"], "kovrel_sos_from_sos rows")
    assert_same_bits(filt.gain, o[f"gain{k}"].item(), "gain")
    filt.state = z
    assert_same_bits(kovrel.sosfiltfilt(filt, x, **(opts or {})), o[f"ff{k}"].ravel(),
                     "kovrel_sos_filtfilt output")
    assert_same_bits(filt.filter(x), o[f"y{k}"].ravel(), "kovrel_sos_filter output")
    assert_same_bits(filt.state, o[f"state{k}"], "kovrel_sos_filter state")


def test_octave_refuses_what_python_refuses(octave):
    # The identifiers of the Python refusals are those of the Octave functions.
    script = """
    ids = {};
    calls = {@() kovrel_sos_from_sos ([1 0 0 0 0.5 0]), ...
             @() kovrel_sos_from_sos ([1e300 0 0 1e-300 0.5 0]), ...
             @() kovrel_sos_from_sos ([1 0 0 1 0.5 0], NaN), ...
             @() kovrel_sos_filtfilt (kovrel_sos_from_sos ([1 0 0 1 -1 0]), ones (9, 1)), ...
             @() kovrel_sos_filtfilt (kovrel_sos_from_sos ([1 0 0 1 0.5 0]), ones (9, 1), 'padlen', 9), ...
             @() kovrel_sos_filtfilt (kovrel_sos_from_sos ([1 0 0 1 0.5 0]), ones (9, 1), 'padtype', 'none', 'padlen', 0), ...
             @() kovrel_sos_from_zpk ([1i], 0.5, 1), ...
             @() kovrel_sos_from_zpk ([], [0.5 NaN], 1), ...
             @() kovrel_sos_from_zpk ([], 0.5, Inf)};
    for k = 1:numel (calls)
      try
        calls{k} ();
        ids{end+1} = 'accepted';
      catch err
        ids{end+1} = err.identifier;
      end
    end
    kv_put_ids ('ids', ids);
    """
    ids = octave.run(script)["ids"].split("\n")
    python = []
    for call in (lambda: SOSFilter.from_sos([1, 0, 0, 0, 0.5, 0]),
                 lambda: SOSFilter.from_sos([1e300, 0, 0, 1e-300, 0.5, 0]),
                 lambda: SOSFilter.from_sos([1, 0, 0, 1, 0.5, 0], gain=np.nan),
                 lambda: kovrel.sosfiltfilt(SOSFilter.from_sos(INTEGRATOR), np.ones(9)),
                 lambda: kovrel.sosfiltfilt(SOSFilter.from_sos([1, 0, 0, 1, 0.5, 0]), np.ones(9),
                                            padlen=9),
                 lambda: kovrel.sosfiltfilt(SOSFilter.from_sos([1, 0, 0, 1, 0.5, 0]), np.ones(9),
                                            padtype=None, padlen=0),
                 lambda: SOSFilter.from_zpk([1j], [0.5], 1),
                 lambda: SOSFilter.from_zpk([], [0.5, np.nan], 1),
                 lambda: SOSFilter.from_zpk([], [0.5], np.inf)):
        try:
            call()
            python.append("accepted")
        except kovrel.KovrelError as e:
            python.append(e.identifier)
    assert python == ids


# --- from_zpk ---------------------------------------------------------------------

# name -> (z, p, k)
ZPK = {
    "butter12_low": signal.butter(12, 0.01, output="zpk"),
    "cheby1_7": signal.cheby1(7, 1, 0.2, output="zpk"),
    "ellip8_band": signal.ellip(4, 0.5, 60, [0.1, 0.3], btype="band", output="zpk"),
    "cheby2_9": signal.cheby2(9, 40, 0.3, output="zpk"),
    "butter5_high": signal.butter(5, 0.3, btype="high", output="zpk"),
    "real_zeros": (np.array([0.5, -0.3, 0.9]), np.array([0.8 + 0.1j, 0.8 - 0.1j, 0.2]), -2.0),
    "all_pole": (np.zeros(0), np.array([0.9, 0.5, -0.7]), 1.5),
    # partners that differ by rounding, as a design may give them
    "near_conjugates": (np.array([1j, -1j * (1 + 1e-15)]),
                        np.array([0.5 + 0.5j, 0.5 * (1 + 1e-15) - 0.5j]), 0.25),
    "pure_gain": (np.zeros(0), np.zeros(0), 3.0),
}


@pytest.mark.parametrize("design", sorted(ZPK))
def test_from_zpk_is_the_filter_of_its_roots(design):
    z, p, k = ZPK[design]
    filt = SOSFilter.from_zpk(z, p, k)
    assert filt.gain == k
    S = max(1, -(-max(len(z), len(p)) // 2))
    assert filt.nsections == S and np.all(filt.sos[:, 3] == 1)
    x = noise(4000, seed=20)
    # SciPy pairs the roots its own way; the cascade is the same filter.
    ref = signal.sosfilt(signal.zpk2sos(z, p, k) if len(p) or len(z) else
                         np.array([[k, 0, 0, 1, 0, 0]]), x)
    close(filt.filter(x), ref, 1e-8)


@pytest.fixture(scope="module")
def octave_zpk(octave):
    inputs, lines = {}, []
    for i, name in enumerate(sorted(ZPK)):
        z, p, k = ZPK[name]
        inputs.update({f"z{i}": np.asarray(z), f"p{i}": np.asarray(p)})
        lines.append(f"z = kv_get ('z{i}'); p = kv_get ('p{i}');")
        lines.append("if isempty (z), z = []; end; if isempty (p), p = []; end;")
        lines.append(f"s = kovrel_sos_from_zpk (z, p, {float(k)!r}, 10, 'zpk');")
        lines.append(f"kv_put ('rows{i}', s.sos); kv_put ('gain{i}', s.gain);")
    return octave.run("\n".join(lines), inputs)


@pytest.mark.parametrize("design", sorted(ZPK))
def test_from_zpk_equals_octave_bit_for_bit(octave_zpk, design):
    i = sorted(ZPK).index(design)
    filt = SOSFilter.from_zpk(*ZPK[design], fs=10, name="zpk")
    assert_same_bits(filt.sos, octave_zpk[f"rows{i}"], "kovrel_sos_from_zpk rows")
    assert_same_bits(filt.gain, octave_zpk[f"gain{i}"].item(), "gain")


ZPK_ERRORS = [
    (lambda: SOSFilter.from_zpk([1j], [0.5], 1.0), "kovrel:sos:conjugate"),
    (lambda: SOSFilter.from_zpk([], [0.5 + 0.5j, 0.5 - 0.4j], 1.0), "kovrel:sos:conjugate"),
    (lambda: SOSFilter.from_zpk([np.nan], [0.5], 1.0), "kovrel:sos:roots"),
    (lambda: SOSFilter.from_zpk([], [np.inf], 1.0), "kovrel:sos:roots"),
    (lambda: SOSFilter.from_zpk(np.ones((2, 2)), [0.5], 1.0), "kovrel:sos:roots"),
    (lambda: SOSFilter.from_zpk(np.zeros(1001), [0.5], 1.0), "kovrel:sos:order"),
    (lambda: SOSFilter.from_zpk([], [0.5], np.nan), "kovrel:sos:gain"),
    (lambda: SOSFilter.from_zpk([], [0.5], 1.0, fs=0), "kovrel:sos:fs"),
    (lambda: SOSFilter.from_zpk([True], [0.5], 1.0), TypeError),
    (lambda: SOSFilter.from_zpk(["a"], [0.5], 1.0), TypeError),
    (lambda: SOSFilter.from_zpk([], [0.5], 1j), TypeError),
    (lambda: SOSFilter.from_zpk([], [0.5], 1.0, name=1), TypeError),
]


@pytest.mark.parametrize("k", range(len(ZPK_ERRORS)))
def test_from_zpk_refuses(k):
    call, what = ZPK_ERRORS[k]
    if isinstance(what, str):
        with pytest.raises(kovrel.KovrelError) as e:
            call()
        assert e.value.identifier == what
    else:
        with pytest.raises(what):
            call()


def test_from_zpk_warns_of_an_unstable_pole_as_octave():
    with pytest.warns(kovrel.KovrelWarning) as rec:
        SOSFilter.from_zpk([], [1.05, 0.5], 1.0)
    assert [w.message.identifier for w in rec] == ["kovrel:sos:unstable"]


@pytest.mark.parametrize("axis", [0, -1])
def test_a_2d_block_filters_each_channel_from_a_state_of_its_own(axis):
    # As scipy.signal.sosfilt takes it: channels along the other axis, each
    # bit for bit what it gives alone, in blocks of any lengths.
    sos = signal.butter(6, 0.07, output="sos")
    X = np.random.default_rng(9).standard_normal((1500, 3)) + [0.0, 4.0, -1.0]
    Xa = X if axis == 0 else X.T
    f = SOSFilter.from_sos(sos)
    parts = []
    for a, b in [(0, 1), (1, 700), (700, 700), (700, 1500)]:
        block = Xa[a:b] if axis == 0 else Xa[:, a:b]
        parts.append(f.filter(block, axis=axis))
    Y = np.concatenate(parts, axis=axis)
    assert Y.shape == Xa.shape
    assert f.state.shape == (sos.shape[0], 3, 2)
    for c in range(3):
        one = SOSFilter.from_sos(sos)
        col = Y[:, c] if axis == 0 else Y[c]
        assert_same_bits(col, one.filter(X[:, c]))
        assert_same_bits(f.state[:, c], one.state)
        z = kovrel.sosfiltfilt(f, Xa, axis=axis)
        assert_same_bits(z[:, c] if axis == 0 else z[c], kovrel.sosfiltfilt(f, X[:, c]))
    np.testing.assert_allclose(Y, signal.sosfilt(sos, Xa, axis=axis), rtol=1e-9, atol=1e-12)
    # Another channel count, or a 1-D block, needs a reset first.
    with pytest.raises(ValueError, match="states of 3 channels"):
        f.filter(Xa[:10, :2] if axis == 0 else Xa[:2, :10], axis=axis)
    with pytest.raises(ValueError, match="states of 3 channels"):
        f.filter(X[:10, 0])
    g = f.copy()
    f.reset()
    assert f.state.shape == (sos.shape[0], 2)
    assert g.state.shape == (sos.shape[0], 3, 2)
    # States set per channel continue those channels.
    h = SOSFilter.from_sos(sos)
    h.state = g.state
    assert_same_bits(h.filter(Xa, axis=axis), g.filter(Xa, axis=axis))
