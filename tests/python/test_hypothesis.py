"""Random shapes, dtypes, values and options through the whole API: nothing
crashes, hangs or escapes as anything but the documented TypeError and
ValueError (KovrelError), warnings are KovrelWarnings only, and what is
accepted comes back in the documented layout. Derandomised and without a
database, so every run tries the same examples."""

import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, event, given, settings
from hypothesis import strategies as st

import kovrel

SETTINGS = settings(derandomize=True, database=None, deadline=None, max_examples=400,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])

DOCUMENTED = (TypeError, ValueError)

SPECIAL = [np.nan, np.inf, -np.inf, 1e308, -1e308, 5e-324, 0.0, -0.0]
GOOD_DTYPES = [np.float64, np.float32, np.int16, np.int64, ">f8", np.longdouble, np.float16,
               np.uint64]
BAD_DTYPES = [np.int8, np.uint16, np.bool_, np.complex128, np.complex64, object, "U4", "S3",
              "datetime64[s]"]


def unaligned(a, offset):
    """a's values at an odd offset into a buffer: C order, not aligned."""
    buf = bytearray(a.nbytes + a.itemsize)
    u = np.frombuffer(buf, dtype=a.dtype, offset=offset, count=a.size).reshape(a.shape)
    u[...] = a
    return u


def mostly(good, bad, one_in=8):
    """Values from `good`, and from `bad` about once in `one_in` draws: most
    examples then pass the first checks and reach the engines."""
    # Hypothesis leans towards the first of sampled values, so good leads.
    return st.sampled_from([True] * (one_in - 1) + [False]).flatmap(
        lambda ok: good if ok else bad)


@st.composite
def data_arrays(draw, max_len=3000):
    """Arrays mostly 1-D or 2-D real of a usable size; now and then 0-d, 3-d,
    empty or of a refused dtype; values normal at a random scale with
    special values placed."""
    ndim = draw(mostly(st.integers(1, 2), st.sampled_from([0, 3])))
    lo = draw(mostly(st.just(1), st.just(0)))
    if ndim == 0:
        shape = ()
    elif ndim == 1:
        shape = (draw(st.integers(lo, max_len)),)
    elif ndim == 2:
        shape = (draw(st.integers(lo, 4)), draw(st.integers(lo, max_len // 2)))
        if draw(st.booleans()):
            shape = shape[::-1]
    else:
        shape = (draw(st.integers(0, 3)), draw(st.integers(0, 3)), draw(st.integers(0, 200)))
    seed = draw(st.integers(0, 2 ** 32 - 1))
    scale = draw(st.sampled_from([1.0, 1.0, 1e-300, 1e300, 1e-10, 1e10]))
    a = np.asarray(np.random.default_rng(seed).standard_normal(shape) * scale)
    for _ in range(draw(mostly(st.just(0), st.integers(1, 3), one_in=3))):
        if a.size:
            a.flat[draw(st.integers(0, a.size - 1))] = draw(st.sampled_from(SPECIAL))
    dtype = draw(mostly(st.sampled_from(GOOD_DTYPES), st.sampled_from(BAD_DTYPES)))
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if dtype == "datetime64[s]":
            a = np.zeros(shape, dtype=dtype)
        else:
            a = a.astype(dtype)
    if a.ndim == 2 and draw(st.booleans()):
        a = np.asfortranarray(a)
    if a.ndim >= 1 and a.shape[-1] > 2 and draw(st.booleans()):
        a = a[..., ::2]
    elif a.dtype.kind in "fiucb" and a.itemsize > 1 and draw(st.integers(0, 4)) == 0:
        a = unaligned(a, draw(st.integers(1, a.itemsize - 1)))
    return a


bad_numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0, -1, 1e-300, 1e300, 2 ** 63, 1j, "10", None, True, np.array([1.0, 2.0])]))
fs_values = mostly(st.one_of(st.floats(1.0, 1e5), st.integers(1, 10 ** 6),
                             st.just(np.float32(3.5))), bad_numbers)


def options(draw):
    """Each option absent, a usable value, or now and then a wrong one."""
    def maybe(name, good, bad):
        if draw(st.integers(0, 2)) == 0:
            kw[name] = draw(mostly(good, bad))
    kw = {}
    maybe("window", st.sampled_from(["HFT116D", "Hanning", "Rectangular", "hanning", "Nuttall4c"]),
          st.sampled_from(["nosuch", "", 3, None, "Kaiser", "Flattop"]))
    if kw.get("window") in ("Kaiser", "Flattop") or draw(st.integers(0, 9)) == 0:
        kw["psll"] = draw(mostly(st.floats(25, 240), st.one_of(st.none(), bad_numbers)))
    maybe("jdes", st.integers(2, 3000), st.one_of(st.integers(-3, 1), st.sampled_from(
        [2 ** 31, 10 ** 12, 2.5, np.nan, "9", 3.0])))
    maybe("kdes", st.floats(0.5, 500), bad_numbers)
    maybe("kmin", st.floats(0.5, 20), bad_numbers)
    maybe("fmin", st.floats(1e-4, 100), st.one_of(st.none(), bad_numbers))
    maybe("fmax", st.floats(1e-3, 1e3), st.one_of(st.none(), bad_numbers))
    maybe("olap", st.one_of(st.floats(0, 0.95), st.just("rov")),
          st.one_of(st.floats(-1, 2), st.sampled_from(["ROV", "x", None, np.nan])))
    maybe("order", st.sampled_from([-1, 0, 1, 2]), st.sampled_from([3, -2, 0.5, True, None, "1",
                                                                    1.0]))
    maybe("average", st.sampled_from(["mean", "median"]), st.sampled_from(["MEAN", "x", None, 1]))
    maybe("axis", st.sampled_from([-1, -1, 0]), st.integers(-4, 4))
    maybe("workers", st.one_of(st.none(), st.integers(1, 9)), st.sampled_from([0, -1, 2.0, "2"]))
    maybe("scaling", st.sampled_from(["density", "spectrum", "asd"]), st.sampled_from(["x", None]))
    maybe("gaps", st.sampled_from(["propagate", "skip", "SKIP"]), st.sampled_from(["x", None, 1]))
    return kw


def call_documented(func, *args, **kw):
    """func(*args, **kw), or None when it refused as documented. Any warning
    but a KovrelWarning fails."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out = func(*args, **kw)
            event("accepted")
        except DOCUMENTED as err:
            event(f"refused: {type(err).__name__} {getattr(err, 'identifier', '')}")
            out = None
    others = [w for w in caught if not issubclass(w.category, kovrel.KovrelWarning)]
    assert not others, [str(w.message) for w in others]
    return out


@SETTINGS
@given(x=data_arrays(), fs=fs_values, data=st.data())
def test_lpsd_random_input(x, fs, data):
    kw = options(data.draw)
    res = call_documented(kovrel.lpsd, x, fs, **kw)
    if res is None:
        return
    nf = res.f.shape[0]
    assert res.f.shape == (nf,) and nf == len(res.plan)
    a = np.asarray(x)
    if a.ndim == 1:
        expected = (nf,)
    else:
        t = kw.get("axis", -1) % 2
        expected = (nf, a.shape[1]) if t == 0 else (a.shape[0], nf)
    assert res.estimate.shape == expected
    assert res.estimate.dtype == np.float64
    for name in ("K", "K_eff", "hop", "L", "enbw", "sd_rel"):
        assert getattr(res, name).shape == (nf,), name
    assert res.nonfinite >= 0


# Stretches and steps as fractions of the record (most of them fit), now
# and then a value of any kind.
fractions = mostly(st.floats(0.3, 1.05), st.one_of(st.floats(), st.sampled_from(
    [0, -1, None, "5", [1.0], True])))


@settings(derandomize=True, database=None, deadline=None, max_examples=200,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(x=data_arrays(max_len=2000), fs=fs_values, stretch=fractions,
       step=st.one_of(st.none(), fractions),
       percentiles=mostly(st.lists(st.floats(0, 100), min_size=1, max_size=5),
                          st.one_of(st.floats(), st.lists(st.floats(), max_size=3),
                                    st.just("50"))),
       level=st.one_of(st.none(), mostly(st.floats(-1e3, 1e3), st.floats())), data=st.data())
def test_spectrogram_random_input(x, fs, stretch, step, percentiles, level, data):
    kw = options(data.draw)
    a = np.asarray(x)
    axis = kw.get("axis", -1)
    n = a.shape[axis % 2] if a.ndim == 2 and isinstance(axis, int) and -2 <= axis < 2 else a.size
    f = float(fs) if isinstance(fs, (int, float, np.floating)) and not isinstance(fs, bool) \
        and np.isfinite(float(fs)) and float(fs) > 0 else 1.0

    def seconds(v):
        return v * n / f if isinstance(v, float) and np.isfinite(v) else v

    stretch, step = seconds(stretch), seconds(step)
    res = call_documented(kovrel.spectrogram, x, fs, stretch=stretch, step=step,
                          percentiles=percentiles, level=level, **kw)
    if res is None:
        return
    nf = res.f.shape[0]
    count = res.t.shape[0]
    assert count >= 1 and res.estimate.shape[0] == count and res.estimate.shape[-1] == nf
    assert res.percentiles.shape == (len(res.q),) + res.estimate.shape[1:]
    assert (count - 1) * res.step + res.stretch + res.dropped == res.n_samples
    # The first stretch of one channel is the estimate of its slice alone.
    if a.ndim == 1:
        first = call_documented(kovrel.lpsd, a[:res.stretch], fs, **kw)
        assert first is not None
        np.testing.assert_array_equal(first.estimate, res.estimate[0])


def channel_count(v, kw):
    """The channels of a data argument (0 for None, 1 when not 2-D)."""
    if v is None:
        return 0
    a = np.asarray(v)
    axis = kw.get("axis", -1)
    if a.ndim != 2 or not isinstance(axis, int) or not -2 <= axis < 2:
        return 1
    return a.shape[1 - axis % 2]


@SETTINGS
@given(x=data_arrays(max_len=1500), y=st.one_of(st.none(), data_arrays(max_len=1500)),
       same=mostly(st.just(True), st.just(False), one_in=3),
       func=st.sampled_from([kovrel.cpsd, kovrel.coherence, kovrel.tfestimate]),
       fs=fs_values, data=st.data())
def test_cross_random_input(x, y, same, func, fs, data):
    if same:
        y = np.asarray(x).copy()
    kw = options(data.draw)
    # Every pair of some hundred channels (a transposed 2-D draw) is a
    # valid call that needs gigabytes: not what this test is after.
    assume(channel_count(x, kw) + channel_count(y, kw) <= 16)
    if func is not kovrel.cpsd:
        kw.pop("scaling", None)
    res = call_documented(func, x, y, fs, **kw)
    if res is None:
        return
    nf = res.f.shape[0]
    if np.asarray(x).ndim == 1 and (y is None or np.asarray(y).ndim == 1):
        assert res.estimate.shape == (nf,)
    else:
        assert res.estimate.ndim == 3 and nf in (res.estimate.shape[0], res.estimate.shape[-1])
    assert res.estimate.dtype == (np.float64 if func is kovrel.coherence else np.complex128)


@settings(derandomize=True, database=None, deadline=None, max_examples=200,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(x=data_arrays(max_len=1500), y=data_arrays(max_len=1500),
       func=st.sampled_from([kovrel.mimo_tfestimate, kovrel.multiple_coherence,
                             kovrel.noise_projection]), fs=fs_values, data=st.data())
def test_many_inputs_random_input(x, y, func, fs, data):
    kw = options(data.draw)
    assume(channel_count(x, kw) + channel_count(y, kw) <= 9)
    if func is not kovrel.noise_projection:
        kw.pop("scaling", None)
    res = call_documented(func, x, y, fs, **kw)
    if res is None:
        return
    nf = res.f.shape[0]
    q = len(res.inputs)
    assert res.H.shape == (q, nf) and res.coh.shape == (nf,) and res.flags.shape == (nf,)
    # Nothing NaN where no flag says why.
    quiet = res.flags == 0
    assert np.all(np.isfinite(res.coh[quiet])) and np.all(np.isfinite(res.H[:, quiet]))


@SETTINGS
@given(n_samples=mostly(st.integers(1, 10 ** 7), st.one_of(st.integers(-5, 0), st.sampled_from(
           [2 ** 53, 2 ** 64, 2.0, 2.5, "9", None, True]))),
       fs=fs_values, data=st.data())
def test_plan_random_input(n_samples, fs, data):
    kw = options(data.draw)
    for k in ("order", "average", "axis", "workers", "scaling", "gaps"):
        kw.pop(k, None)
    plan = call_documented(kovrel.lpsd_plan, n_samples, fs, **kw)
    if plan is not None:
        assert plan.f.shape == (len(plan),) and np.all(plan.n >= 1)


@SETTINGS
@given(name=mostly(st.sampled_from(kovrel.window_names() + ["Kaiser", "Flattop"]),
                   st.one_of(st.text(max_size=30), st.none(), st.integers())),
       n=mostly(st.integers(1, 100000), st.one_of(st.integers(-3, 0), st.sampled_from(
           [2 ** 31, 2 ** 70, 3.0, 3.5, np.nan, True, "5", None]))),
       psll=mostly(st.one_of(st.none(), st.floats(25, 250)),
                   st.one_of(st.floats(), st.sampled_from([1j, "120", True]))))
def test_window_random_input(name, n, psll):
    if name not in ("Kaiser", "Flattop") and psll is not None and isinstance(psll, float) \
            and 25 <= psll <= 250:
        psll = None
    w = call_documented(kovrel.window, name, n, psll=psll)
    if w is not None:
        assert w.win.shape == (int(n),) and w.win.dtype == np.float64 and w.nfft == int(n)


coefficients = mostly(
    st.lists(mostly(st.floats(-2, 2), st.sampled_from([0.0, np.nan, np.inf, 1e300])),
             min_size=1, max_size=12),
    st.one_of(st.lists(st.floats(-2, 2), max_size=45),
              st.sampled_from([[1j], ["a"], [[1.0, 2.0]], None, 3.0, [True, False], []])))


def state_form(v, seed):
    """A state of float64, long double, big-endian or unaligned values."""
    return [v, v.astype(np.longdouble), v.astype(">f8"), unaligned(v, 1 + seed % 7)][seed % 4]


@SETTINGS
@given(b=coefficients, a=coefficients, kovrel_order=st.booleans(),
       gain=mostly(st.floats(-10, 10), st.one_of(st.floats(), st.sampled_from([1j, "1", None]))),
       x=data_arrays(), state_seed=st.one_of(st.none(), st.integers(0, 100)),
       zero_phase=st.booleans())
def test_filters_random_input(b, a, kovrel_order, gain, x, state_seed, zero_phase):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kovrel.KovrelWarning)
        if kovrel_order:
            # Mostly as many coefficients as the denominator, as a structure holds.
            if isinstance(a, list) and isinstance(b, list) and len(b) > len(a):
                b = b[:len(a)]
            filt = call_documented(kovrel.IIRFilter.from_kovrel, b, a, gain=gain)
        else:
            filt = call_documented(kovrel.IIRFilter.from_scipy, b, a)
    if filt is None:
        return
    if state_seed is not None:
        rng = np.random.default_rng(state_seed)
        m = len(filt.state.inputs) + int(rng.integers(-1, 2)) * (state_seed % 3 == 0)
        call_documented(setattr, filt, "state",
                        (state_form(rng.standard_normal(max(m, 0)), state_seed),
                         state_form(rng.standard_normal(filt.ntaps - 1), state_seed)))
    func = (lambda v: kovrel.filtfilt(filt, v)) if zero_phase else filt.filter
    y = call_documented(func, x)
    if y is not None:
        assert np.asarray(x).ndim == 1
        assert y.shape == x.shape and y.dtype == np.float64
        assert filt.state.outputs.shape == (filt.ntaps - 1,)


@st.composite
def section_rows(draw):
    """S x 6 rows of moderate values, now and then with a special value
    placed (a0 = 0, NaN, overflow on the division)."""
    S = draw(st.integers(1, 30))
    seed = draw(st.integers(0, 2 ** 32 - 1))
    rows = np.random.default_rng(seed).uniform(-2, 2, (S, 6))
    for _ in range(draw(mostly(st.just(0), st.integers(1, 2), one_in=4))):
        rows[draw(st.integers(0, S - 1)), draw(st.integers(0, 5))] = draw(
            st.sampled_from([0.0, np.nan, np.inf, 1e300, 1e-300]))
    return draw(st.sampled_from([rows, rows.tolist(), rows.astype(np.longdouble),
                                 unaligned(rows, 1 + seed % 7)]))


sections = mostly(
    section_rows(),
    st.one_of(st.lists(st.lists(st.floats(-2, 2), max_size=7), max_size=3),
              st.sampled_from([[[1j] * 6], [["a"] * 6], None, 3.0, [[True] * 6], [], [[]]])))


@SETTINGS
@given(sos=sections, gain=mostly(st.floats(-10, 10), st.one_of(st.floats(), st.sampled_from(
           [1j, "1", True]))),
       x=data_arrays(), state_seed=st.one_of(st.none(), st.integers(0, 100)),
       call=st.sampled_from(["filter", "filtfilt", "steady"]),
       padtype=mostly(st.sampled_from(["odd", None, "none"]), st.sampled_from(["even", 1, ""])),
       padlen=st.one_of(st.none(), mostly(st.integers(0, 3000), st.sampled_from(
           [-1, 2.5, np.nan, True, "3", 2 ** 70]))))
def test_sections_random_input(sos, gain, x, state_seed, call, padtype, padlen):
    filt = call_documented(kovrel.SOSFilter.from_sos, sos, gain=gain)
    if filt is None:
        return
    S = filt.nsections
    assert filt.sos.shape == (S, 6) and np.all(filt.sos[:, 3] == 1)
    if state_seed is not None:
        rng = np.random.default_rng(state_seed)
        rows = S + int(rng.integers(-1, 2)) * (state_seed % 3 == 0)
        call_documented(setattr, filt, "state",
                        state_form(rng.standard_normal((max(rows, 0), 2)), state_seed))
    before = filt.state
    if call == "steady":
        z = call_documented(filt.steady_state, float(np.ravel(x)[0]) if np.size(x) and
                            np.asarray(x).dtype.kind in "fiu" else 1.0)
        if z is not None:
            assert z.shape == (S, 2)
        return
    if call == "filtfilt":
        y = call_documented(kovrel.sosfiltfilt, filt, x, padtype=padtype, padlen=padlen)
        assert same_state(filt.state, before)
    else:
        ref = filt.copy()
        y = call_documented(filt.filter, x)
    channels = None
    if y is not None:
        a = np.asarray(x)
        assert a.ndim in (1, 2)
        assert y.shape == a.shape and y.dtype == np.float64
        if a.ndim == 2 and call == "filter":
            # Each channel (a row: time along the last axis) as it gives alone.
            channels = a.shape[0]
            for c in range(channels):
                one = ref.copy()
                assert same_state(np.asarray(one.filter(a[c])), np.asarray(y[c]))
    assert filt.state.shape == ((S, 2) if channels is None or channels == 0 else (S, channels, 2))


def same_state(a, b):
    return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


roots = mostly(
    st.lists(mostly(st.complex_numbers(max_magnitude=2), st.sampled_from(
        [complex(np.nan, 0), complex(np.inf, 1), 0j, 1e300 + 0j])), max_size=24)
    .flatmap(lambda r: st.sampled_from([r + [v.conjugate() for v in r], r])),
    st.one_of(st.sampled_from([None, "z", [True], [[1.0, 2.0], [3.0, 4.0]], 3.0]),
              st.lists(st.floats(-2, 2), min_size=1001, max_size=1001)))


@SETTINGS
@given(z=roots, p=roots, k=mostly(st.floats(-10, 10), st.one_of(st.floats(), st.sampled_from(
           [1j, "1", True]))), x=data_arrays(max_len=500))
def test_zpk_random_input(z, p, k, x):
    filt = call_documented(kovrel.SOSFilter.from_zpk, z, p, k)
    if filt is None:
        return
    assert filt.sos.shape == (filt.nsections, 6) and np.all(filt.sos[:, 3] == 1)
    y = call_documented(filt.filter, x)
    if y is not None:
        assert y.shape == x.shape


def cut(a, axis, seed, small):
    """a cut along `axis` into chunks of random sizes (mostly 1 to 3 samples
    with `small`); the chunks keep a's dtype and layout."""
    rng = np.random.default_rng(seed)
    n = a.shape[axis]
    i = 0
    while i < n:
        k = int(rng.integers(1, 4)) if small else int(rng.integers(1, max(2, n // 3)))
        yield a[i:i + k] if axis == 0 else a[:, i:i + k]
        i += k


@settings(derandomize=True, database=None, deadline=None, max_examples=300,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(x=data_arrays(max_len=2000), fs=fs_values, seed=st.integers(0, 2 ** 32 - 1),
       small=st.booleans(), data=st.data())
def test_streams_over_random_chunks_equal_the_in_memory_run(x, fs, seed, small, data):
    # Whatever the cuts, the stream gives kovrel.lpsd's bits, and refuses
    # (as documented) what kovrel.lpsd refuses.
    kw = options(data.draw)
    want = call_documented(kovrel.lpsd, x, fs, **kw)
    a = np.asarray(x)
    if a.ndim not in (1, 2) or a.size == 0:
        return
    axis = kw.get("axis", -1)
    t = 0 if a.ndim == 1 else (axis % 2 if isinstance(axis, int) and -2 <= axis < 2 else None)
    chunks = cut(a, t, seed, small) if t is not None else iter([a])
    got = call_documented(kovrel.lpsd_stream, chunks, fs,
                          n_samples=a.shape[t if t is not None else -1], **kw)
    if want is None:
        assert got is None
        return
    assert got is not None
    for name in ("estimate", "sd", "K", "K_eff", "hop", "enbw"):
        w, g = getattr(want, name), getattr(got, name)
        assert w.shape == g.shape and np.array_equal(w, g, equal_nan=True), name
    assert got.nonfinite == want.nonfinite


share_values = st.one_of(st.integers(0, 64), st.floats(0, 1e308), st.sampled_from([5e-324, 1e308]))
bad_share_values = st.sampled_from([-1, -1e-300, np.nan, np.inf, -np.inf, "2", None, 1j, True])


@SETTINGS
@given(n=st.integers(0, 300), work_seed=st.integers(0, 2 ** 32 - 1),
       work_scale=st.sampled_from([1.0, 1e-300, 1e300, 0.0]),
       shares=mostly(st.lists(share_values, min_size=1, max_size=40),
                     st.one_of(st.lists(st.one_of(share_values, bad_share_values), max_size=6),
                               st.just([[1, 2]]), st.just(3)), one_in=4),
       bad_work=st.sampled_from([None] * 7 + [-1.0, np.nan, np.inf]))
def test_split_work_random_shares(n, work_seed, work_scale, shares, bad_work):
    # Every split covers the plan in order, groups of share zero are empty,
    # and each boundary lies within one frequency's work of its target;
    # anything else is refused naming the argument.
    work = np.random.default_rng(work_seed).uniform(0, 1, n) * work_scale
    if bad_work is not None and n:
        work[n // 2] = bad_work
    groups = call_documented(kovrel.distributed.split_work, work, shares)
    if groups is None:
        with pytest.raises(DOCUMENTED, match="shares|work"):
            kovrel.distributed.split_work(work, shares)
        return
    s = np.asarray(shares, dtype=float)
    assert bad_work is None or n == 0
    assert np.all(np.isfinite(s)) and np.all(s >= 0) and np.any(s > 0)
    assert len(groups) == len(s) and groups[0][0] == 0 and groups[-1][1] == n
    assert all(a <= b for a, b in groups)
    assert all(g[1] == h[0] for g, h in zip(groups, groups[1:]))
    rel = s / s.max()
    w = work / work.max() if n and work.max() > 0 else work
    sums = np.array([w[a:b].sum() for a, b in groups])
    want = rel / rel.sum() * w.sum()
    assert np.all(np.abs(sums - want) <= 2 * (w.max() if n else 0) + 1e-9 * w.sum())
    for (a, b), r in zip(groups, rel):
        if r == 0:
            assert a == b


@settings(derandomize=True, database=None, deadline=None, max_examples=150,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(n=st.integers(1, 3000), channels=st.integers(1, 3),
       dtype=st.sampled_from(["int16", "int32", "float32", "float64"]),
       order=st.sampled_from(["little", "big"]), offset=st.integers(0, 17),
       cut=st.one_of(st.none(), st.floats(0, 1)), hdf5=st.booleans(),
       chunk=st.integers(1, 4000), seed=st.integers(0, 2 ** 32 - 1),
       layout=st.sampled_from(["contiguous", "chunked", "compressed", "external"]),
       own_reader=st.booleans())
def test_records_on_disk_equal_the_in_memory_run_or_are_refused(n, channels, dtype, order,
                                                                offset, cut, hdf5, chunk, seed,
                                                                layout, own_reader):
    # A raw file after a header of any length (unaligned ones among them) or
    # an HDF5 dataset of any layout (through h5py, or an HDF5Record read by
    # kovrel's readers), whole or cut short after it was opened (an
    # HDF5Record: before), the external file cut with external storage: the result is
    # kovrel.lpsd's on the same samples, or an OSError / ValueError; never a
    # fault, never a spectrum of fill values.
    import os
    import tempfile

    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, channels)) * 1000
    code = (">" if order == "big" else "<") + np.dtype(dtype).str[1:]
    x = x.astype(code)
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "r")
        victim = p
        if hdf5:
            import h5py

            how = {"contiguous": {},
                   "chunked": {"chunks": (max(1, min(n, chunk // 3)), channels)},
                   "compressed": {"chunks": (max(1, min(n, chunk // 3)), channels),
                                  "compression": "gzip"},
                   "external": {"external": [(os.path.join(d, "e"), 0, x.nbytes)]}}[layout]
            if layout == "external":
                victim = os.path.join(d, "e")
            with h5py.File(p, "w") as f:
                f.create_dataset("x", data=x, **how)
            f = h5py.File(p, "r")
            source = kovrel.HDF5Record(p, "x") if own_reader else f["x"]
        else:
            with open(p, "wb") as f:
                f.write(b"\x01" * offset)
                x.tofile(f)
            source = kovrel.RawRecord(p, dtype, byte_order=order, channels=channels,
                                      offset=offset)
        try:
            k = n
            if cut is not None:
                keep = int(cut * os.path.getsize(victim))
                os.truncate(victim, keep)
                if not hdf5:
                    # A raw record is opened by the call: a shorter record
                    # of whole frames is a record.
                    k = max(0, keep - offset) // (x.itemsize * channels)
            want = call_documented(kovrel.lpsd, x[:k].astype(np.float64), 1.0, axis=0,
                                   jdes=20) if k else None
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    got = kovrel.lpsd_stream(source, 1.0, axis=0, jdes=20, chunk=chunk)
            except (OSError, ValueError) as e:
                event(type(e).__name__)
                got = None
            if want is None:
                assert got is None
            elif got is not None:
                assert np.array_equal(want.estimate, got.estimate, equal_nan=True)
            else:
                # Refused: only a file cut short may be.
                assert cut is not None
        finally:
            if hdf5:
                f.close()
