"""kovrel.IIRFilter and kovrel.filtfilt: against scipy.signal.lfilter (with the
carried history as lfilter's initial conditions), block invariance bit for
bit, the state, and bit for bit the Octave modules kovrel_iirfilter and
kovrel_filtfilt."""

import warnings

import numpy as np
import pytest
from scipy import signal

import kovrel
from conftest import assert_same_bits

IIRFilter = kovrel.IIRFilter

# name -> (b, a) in SciPy's order
DESIGNS = {
    "butter1": signal.butter(1, 0.2),
    "butter2": signal.butter(2, 0.1),
    "butter4hp": signal.butter(4, 0.3, "high"),
    "cheby1_3": signal.cheby1(3, 1, 0.25),
    "ellip2": signal.ellip(2, 1, 40, 0.4),
    "fir11": (signal.firwin(11, 0.3), np.array([1.0])),
    "allpole": (np.array([0.5]), np.array([1.0, -0.9])),
    "a0_not_1": (np.array([2.0, 1.0, 0.5]), np.array([4.0, -2.0, 0.5])),
    "pure_gain": (np.array([-2.5]), np.array([1.0])),
}


def noise(n, seed=0):
    return np.random.default_rng(seed).standard_normal(n)


def tolerance(y):
    # Direct form (kovrel) against lfilter's transposed direct form II: both
    # round each product and sum; for these low orders the outputs agree to
    # some 1e-14 of the output's size.
    return 1e-12 * max(1.0, float(np.max(np.abs(y))))


def lfilter_state(b, a, inputs, outputs):
    """lfilter's initial conditions for the past inputs and outputs, oldest
    first as IIRState holds them (lfiltic wants them newest first)."""
    if len(inputs) == 0 and len(outputs) == 0:
        return np.zeros(max(len(a), len(b)) - 1)
    return signal.lfiltic(b, a, np.asarray(outputs)[::-1], np.asarray(inputs)[::-1])


@pytest.mark.parametrize("design", sorted(DESIGNS))
def test_from_scipy_filters_as_lfilter(design):
    b, a = DESIGNS[design]
    x = noise(5000, seed=1)
    filt = IIRFilter.from_scipy(b, a)
    ntaps = max(len(a), len(b))
    assert filt.ntaps == ntaps
    num = np.zeros(ntaps)
    num[:len(b)] = np.asarray(b) / a[0]
    den = np.zeros(ntaps)
    den[:len(a)] = np.asarray(a) / a[0]
    np.testing.assert_array_equal(filt.numerator, num)
    np.testing.assert_array_equal(filt.denominator, den)
    y = filt.filter(x)
    assert y.dtype == np.float64 and y.shape == x.shape
    ref = signal.lfilter(b, a, x)
    np.testing.assert_allclose(y, ref, rtol=0, atol=tolerance(ref))
    st = filt.state
    assert isinstance(st, kovrel.IIRState)
    # The history is the block's last inputs and outputs, oldest first.
    assert_same_bits(st.inputs, x[len(x) - (ntaps - 1):], "inputs")
    assert_same_bits(st.outputs, y[len(y) - (ntaps - 1):], "outputs")


@pytest.mark.parametrize("gain", [1.0, 0.5, -3.0, 1e3])
@pytest.mark.parametrize("design", ["butter2", "cheby1_3", "butter4hp"])
def test_from_kovrel_takes_numerator_first_and_a_gain(design, gain):
    b, a = DESIGNS[design]
    filt = IIRFilter.from_kovrel(b, a, gain=gain, fs=16384, name="lowpass")
    np.testing.assert_array_equal(filt.numerator, b)
    np.testing.assert_array_equal(filt.denominator, a)
    assert filt.gain == gain and filt.fs == 16384 and filt.name == "lowpass"
    x = noise(3000, seed=2)
    ref = signal.lfilter(gain * b, a, x)
    np.testing.assert_allclose(filt.filter(x), ref, rtol=0, atol=tolerance(ref))


def test_a_non_monic_denominator_warns_and_its_first_value_is_not_read():
    b, a = DESIGNS["butter2"]
    x = noise(1000, seed=3)
    ref = IIRFilter.from_kovrel(b, a).filter(x)
    bad = a.copy()
    bad[0] = 2.0
    with pytest.warns(kovrel.KovrelWarning) as rec:
        filt = IIRFilter.from_kovrel(b, bad)
        y = filt.filter(x)
    assert "kovrel:filter:nonMonicDenominator" in {w.message.identifier for w in rec}
    assert_same_bits(y, ref, "b[0] ignored")
    # from_scipy divides by a[0] instead, silently.
    with warnings.catch_warnings():
        warnings.simplefilter("error", kovrel.KovrelWarning)
        IIRFilter.from_scipy(b, bad)


@pytest.mark.parametrize("design", ["butter2", "ellip2", "fir11", "butter4hp"])
def test_blocks_of_any_size_give_one_call_s_bits(design):
    b, a = DESIGNS[design]
    x = noise(20000, seed=4)
    whole = IIRFilter.from_scipy(b, a)
    y = whole.filter(x)
    rng = np.random.default_rng(5)
    sizes = []
    while sum(sizes) < x.size:
        sizes.append(int(rng.choice([0, 1, 1, 2, 3, 7, 64, 1000, 4096])))
    blocks = IIRFilter.from_scipy(b, a)
    parts, pos = [], 0
    for s in sizes:
        parts.append(blocks.filter(x[pos:pos + s]))
        pos += s
    assert_same_bits(np.concatenate(parts)[:x.size], y, "blocks")
    assert_same_bits(blocks.state.inputs, whole.state.inputs, "inputs")
    assert_same_bits(blocks.state.outputs, whole.state.outputs, "outputs")


def test_state_set_on_another_filter_continues_the_signal():
    b, a = DESIGNS["cheby1_3"]
    x = noise(6000, seed=6)
    first = IIRFilter.from_scipy(b, a)
    y = first.filter(x)
    head = IIRFilter.from_scipy(b, a)
    head.filter(x[:2500])
    tail = IIRFilter.from_scipy(b, a)
    tail.state = head.state
    assert_same_bits(tail.filter(x[2500:]), y[2500:], "continued")
    # Any history given by hand: lfilter from the same past samples.
    rng = np.random.default_rng(7)
    past_in, past_out = rng.standard_normal(3), rng.standard_normal(3)
    tail.state = (past_in, past_out)
    ref, _ = signal.lfilter(b, a, x, zi=lfilter_state(b, a, past_in, past_out))
    np.testing.assert_allclose(tail.filter(x), ref, rtol=0, atol=tolerance(ref))
    tail.state = (list(past_in), tuple(past_out))
    assert_same_bits(tail.state.inputs, past_in, "set from a list")


def test_reset_and_copy():
    b, a = DESIGNS["butter2"]
    x = noise(3000, seed=8)
    fresh = IIRFilter.from_scipy(b, a).filter(x)
    filt = IIRFilter.from_scipy(b, a)
    filt.filter(x)
    twin = filt.copy()
    filt.reset()
    assert not np.any(filt.state.inputs) and not np.any(filt.state.outputs)
    assert_same_bits(filt.filter(x), fresh, "after reset")
    # The copy kept the history it had, and moves on by itself.
    on = twin.filter(x)
    assert not np.array_equal(on, fresh)
    assert_same_bits(twin.state.outputs, on[-2:], "copy's own history")
    assert_same_bits(filt.state.outputs, fresh[-2:], "original untouched by the copy")


def test_coefficients_and_state_are_copies():
    b, a = DESIGNS["butter2"]
    filt = IIRFilter.from_scipy(b, a)
    num = filt.numerator
    num[:] = 0
    st = filt.state
    st.outputs[:] = 99
    x = noise(500, seed=9)
    assert_same_bits(filt.filter(x), IIRFilter.from_scipy(b, a).filter(x), "unchanged")


def test_filter_input_conversion_and_the_caller_s_array():
    b, a = DESIGNS["ellip2"]
    ints = np.random.default_rng(10).integers(-500, 500, 4000)
    base = IIRFilter.from_scipy(b, a).filter(ints.astype(np.float64))
    wide = np.zeros(8000)
    wide[1::2] = ints
    for x in (ints, ints.astype(np.int16), ints.astype(np.float32), ints.tolist(),
              wide[1::2], ints.astype(">f8")):
        assert_same_bits(IIRFilter.from_scipy(b, a).filter(x), base, repr(type(x)))
    x = ints.astype(np.float64)
    keep = x.copy()
    y = IIRFilter.from_scipy(b, a).filter(x)
    kovrel.filtfilt(IIRFilter.from_scipy(b, a), x)
    assert_same_bits(x, keep, "input untouched")
    assert not np.shares_memory(x, y)
    assert IIRFilter.from_scipy(b, a).filter([]).shape == (0,)


# --- filtfilt --------------------------------------------------------------------

def scipy_filtfilt_from_state(b, a, x, inputs, outputs):
    """Forward lfilter from the given history, then lfilter over the reversed
    result continuing from the history the forward pass left; returns the
    output and the backward pass's history (oldest first)."""
    m = max(len(a), len(b)) - 1
    fwd, _ = signal.lfilter(b, a, x, zi=lfilter_state(b, a, inputs, outputs))
    xin = np.concatenate([inputs, x])[-m:] if m else np.zeros(0)
    yout = np.concatenate([outputs, fwd])[-m:] if m else np.zeros(0)
    rev = fwd[::-1]
    back, _ = signal.lfilter(b, a, rev, zi=lfilter_state(b, a, xin, yout))
    hin = np.concatenate([xin, rev])[-m:] if m else np.zeros(0)
    hout = np.concatenate([yout, back])[-m:] if m else np.zeros(0)
    return back[::-1], hin, hout


@pytest.mark.parametrize("design", ["butter1", "butter2", "cheby1_3", "butter4hp", "allpole"])
@pytest.mark.parametrize("at_rest", [True, False])
def test_filtfilt_is_forward_then_backward_lfilter_with_the_carried_history(design, at_rest):
    b, a = DESIGNS[design]
    x = noise(4000, seed=11) + 2.0
    filt = IIRFilter.from_scipy(b, a)
    m = filt.ntaps - 1
    rng = np.random.default_rng(12)
    inputs, outputs = (np.zeros(m), np.zeros(m)) if at_rest else (rng.standard_normal(m),
                                                                  rng.standard_normal(m))
    filt.state = (inputs, outputs)
    y = kovrel.filtfilt(filt, x)
    ref, hin, hout = scipy_filtfilt_from_state(b, a, x, inputs, outputs)
    np.testing.assert_allclose(y, ref, rtol=0, atol=10 * tolerance(ref))
    np.testing.assert_allclose(filt.state.inputs, hin, rtol=0, atol=10 * tolerance(hin))
    np.testing.assert_allclose(filt.state.outputs, hout, rtol=0, atol=10 * tolerance(hout))


@pytest.mark.parametrize("n", [0, 1, 2, 5, 3000])
def test_filtfilt_is_the_filter_run_forward_then_over_the_reversed_output(n):
    b, a = DESIGNS["cheby1_3"]
    x = noise(n, seed=13)
    filt = IIRFilter.from_kovrel(b, a, gain=1.5)
    filt.state = (np.full(3, 0.25), np.full(3, -0.5))
    twin = filt.copy()
    y = kovrel.filtfilt(filt, x)
    assert y.shape == (n,)
    manual = twin.filter(twin.filter(x)[::-1])[::-1]
    assert_same_bits(y, manual, "two passes")
    assert_same_bits(filt.state.inputs, twin.state.inputs, "inputs")
    assert_same_bits(filt.state.outputs, twin.state.outputs, "outputs")


# --- refusals ----------------------------------------------------------------------

B2, A2 = DESIGNS["butter2"]

# callable, exception
FILTER_ERRORS = [
    (lambda: IIRFilter.from_scipy(np.ones(41), [1.0]), ValueError),
    (lambda: IIRFilter.from_scipy([1.0], np.r_[1.0, np.zeros(40)]), ValueError),
    (lambda: IIRFilter.from_scipy([], [1.0]), ValueError),
    (lambda: IIRFilter.from_scipy([1.0], []), ValueError),
    (lambda: IIRFilter.from_scipy([1.0], [0.0, 1.0]), ValueError),
    (lambda: IIRFilter.from_scipy([1.0, np.nan], [1.0]), ValueError),
    (lambda: IIRFilter.from_scipy([1.0], [1.0, np.inf]), ValueError),
    (lambda: IIRFilter.from_scipy([1.0 + 1j], [1.0]), TypeError),
    (lambda: IIRFilter.from_scipy(["1"], [1.0]), TypeError),
    (lambda: IIRFilter.from_scipy([True], [1.0]), TypeError),
    (lambda: IIRFilter.from_scipy([[1.0, 2.0]], [1.0]), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2, fs=0), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2, fs=np.nan), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2, fs=1j), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2, name="x" * 52), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2, name=3), TypeError),
    (lambda: IIRFilter.from_kovrel(np.ones(4), A2), ValueError),
    (lambda: IIRFilter.from_kovrel(B2, np.ones(41)), ValueError),
    (lambda: IIRFilter.from_kovrel(B2, A2, gain=np.nan), ValueError),
    (lambda: IIRFilter.from_kovrel(B2, A2, gain=np.inf), ValueError),
    (lambda: IIRFilter.from_kovrel(B2, A2, gain=1j), TypeError),
    (lambda: IIRFilter.from_kovrel(B2, A2, gain="2"), TypeError),
    (lambda: IIRFilter(B2, A2), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(np.ones(3) + 0j), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(np.ones((2, 3))), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(np.float64(1.0)), ValueError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(np.ones(3, dtype=bool)), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(np.ones(3, dtype=object)), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter("abc"), TypeError),
    (lambda: IIRFilter.from_scipy(B2, A2).filter(None), TypeError),
    (lambda: kovrel.filtfilt(IIRFilter.from_scipy(B2, A2), np.ones(3) + 0j), TypeError),
    (lambda: kovrel.filtfilt(IIRFilter.from_scipy(B2, A2), np.ones((3, 3))), ValueError),
    (lambda: kovrel.filtfilt((B2, A2), np.ones(3)), TypeError),
    (lambda: kovrel.filtfilt(np.ones(3), IIRFilter.from_scipy(B2, A2)), TypeError),
]


@pytest.mark.parametrize("k", range(len(FILTER_ERRORS)))
def test_filters_refuse(k):
    call, exc = FILTER_ERRORS[k]
    with pytest.raises(exc):
        call()


def test_coefficients_overflowing_on_division_are_refused_without_other_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError):
            IIRFilter.from_scipy([0.0, 1.0], [5e-324, 1.0])


# value given to filt.state, exception
STATE_ERRORS = [
    ((np.zeros(1), np.zeros(2)), ValueError),
    ((np.zeros(2), np.zeros(3)), ValueError),
    ((np.zeros((2, 1)), np.zeros(2)), ValueError),
    ((np.zeros(2) + 0j, np.zeros(2)), TypeError),
    ((np.zeros(2), ["a", "b"]), TypeError),
    (np.zeros(2), (TypeError, ValueError)),
    ((np.zeros(2),), (TypeError, ValueError)),
    (None, TypeError),
]


@pytest.mark.parametrize("value,exc", STATE_ERRORS)
def test_state_refuses_and_keeps_the_old_history(value, exc):
    filt = IIRFilter.from_scipy(B2, A2)
    filt.filter(noise(10))
    before = filt.state
    with pytest.raises(exc):
        filt.state = value
    assert_same_bits(filt.state.inputs, before.inputs, "inputs kept")
    assert_same_bits(filt.state.outputs, before.outputs, "outputs kept")


# --- bit for bit the Octave modules ------------------------------------------------

# design, gain (None: kovrel_iir_from_tf of the design), histories at the start
OCTAVE_CASES = [
    ("butter2", None, False),
    ("butter4hp", None, False),
    ("cheby1_3", None, True),
    ("a0_not_1", None, False),
    ("fir11", None, True),
    ("ellip2", 2.5, True),
    ("butter1", -0.75, False),
]
OCT_N = 5000


def _octave_case(k):
    design, gain, hist = OCTAVE_CASES[k]
    b, a = DESIGNS[design]
    rng = np.random.default_rng(100 + k)
    m = max(len(a), len(b)) - 1
    hi, ho = ((rng.standard_normal(m), rng.standard_normal(m)) if hist
              else (np.zeros(m), np.zeros(m)))
    return b, a, gain, hi, ho, noise(OCT_N, seed=200 + k)


def _python_filter(k):
    b, a, gain, hi, ho, x = _octave_case(k)
    if gain is None:
        filt = IIRFilter.from_scipy(b, a)
    else:
        filt = IIRFilter.from_kovrel(b / a[0], a / a[0], gain=gain)
    filt.state = (hi, ho)
    return filt, x


@pytest.fixture(scope="module")
def octave_filters(octave):
    inputs, lines = {}, []
    for k in range(len(OCTAVE_CASES)):
        b, a, gain, hi, ho, x = _octave_case(k)
        inputs.update({f"b{k}": b, f"a{k}": a, f"hi{k}": hi, f"ho{k}": ho, f"x{k}": x})
        lines.append(f"b = kv_get ('b{k}')'; a = kv_get ('a{k}')'; x = kv_get ('x{k}');")
        if gain is None:
            lines.append("f = kovrel_iir_from_tf (b, a);")
        else:
            lines.append(f"f = struct ('name', 'iir', 'fs', 1, 'ntaps', numel (a), "
                         f"'a', b / a(1), 'b', a / a(1), 'gain', {gain!r}, "
                         "'histin', zeros (1, numel (a) - 1), "
                         "'histout', zeros (1, numel (a) - 1));")
        lines.append(f"f.histin = kv_get ('hi{k}')'; f.histout = kv_get ('ho{k}')';")
        lines.append("g = f;")
        lines.append("[f1, y] = kovrel_iirfilter (f, x, numel (x));")
        lines.append(f"kv_put ('y{k}', y); kv_put ('f{k}', f1);")
        lines.append("[g1, z] = kovrel_filtfilt (g, x, numel (x));")
        lines.append(f"kv_put ('z{k}', z); kv_put ('g{k}', g1);")
    return octave.run("\n".join(lines), inputs)


@pytest.mark.parametrize("k", range(len(OCTAVE_CASES)))
def test_filter_and_filtfilt_equal_octave_bit_for_bit(octave_filters, k):
    o = octave_filters
    filt, x = _python_filter(k)
    assert_same_bits(filt.numerator, o[f"f{k}.a"].ravel(), "numerator")
    assert_same_bits(filt.denominator, o[f"f{k}.b"].ravel(), "denominator")
    assert_same_bits(filt.filter(x), o[f"y{k}"].ravel(), "kovrel_iirfilter output")
    assert_same_bits(filt.state.inputs, o[f"f{k}.histin"].ravel(), "histin")
    assert_same_bits(filt.state.outputs, o[f"f{k}.histout"].ravel(), "histout")
    filt, x = _python_filter(k)
    assert_same_bits(kovrel.filtfilt(filt, x), o[f"z{k}"].ravel(), "kovrel_filtfilt output")
    assert_same_bits(filt.state.inputs, o[f"g{k}.histin"].ravel(), "filtfilt histin")
    assert_same_bits(filt.state.outputs, o[f"g{k}.histout"].ravel(), "filtfilt histout")
