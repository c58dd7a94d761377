"""One rule for the arrays every function takes: integers and floating-point
numbers of every width, byte order and layout are converted to float64 as
NumPy casts them, and give the bits of the converted array; anything else
is a TypeError naming the argument. A float64 array at an odd offset into
a buffer gives, bit for bit, what the same values aligned give (the
engines load doubles directly: under UBSan, as CI runs this file, a
misaligned load aborts the interpreter)."""

import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import kovrel
from kovrel import _kovrel
from conftest import same_bits

rng = np.random.default_rng(20)
# Small whole numbers: every integer dtype holds them (the unsigned ones
# wrap the negative ones, the same wrap for the converted reference).
X = rng.integers(-100, 100, 3000).astype(np.float64)
Y = X[::-1] + rng.integers(-20, 20, 3000)
X2 = np.stack([X, Y])
B = np.array([1.0, 2.0, 1.0])
A = np.array([4.0, -2.0, 1.0])
SOS = np.array([[1.0, 2.0, 1.0, 4.0, -2.0, 1.0], [1.0, 0.0, -1.0, 2.0, 1.0, 0.0]])
STATE = np.array([[3.0, -1.0], [2.0, 5.0]])
HIST = np.array([7.0, -3.0])
ZEROS = np.array([-1.0, -1.0, 0.0])
POLES = np.array([0.0, 0.0, 0.0])
SPECTRUM = {"jdes": 30, "window": "Hanning"}


def iir(**kw):
    return kovrel.IIRFilter.from_scipy(kw.get("b", B), kw.get("a", A))


def with_iir_state(inputs, outputs):
    f = iir()
    f.state = (inputs, outputs)
    return f.filter(X)


def sections():
    return kovrel.SOSFilter.from_sos(SOS)


def with_sos_state(z):
    f = sections()
    f.state = z
    return f.filter(X)


# Each public function's array arguments: (what the refusal names, the
# float64 value, the call with that argument replaced).
ARGUMENTS = {
    "lpsd x": ("x", X, lambda v: kovrel.lpsd(v, 1.0, **SPECTRUM).estimate),
    "lpsd channels": ("x", X2, lambda v: kovrel.lpsd(v, 1.0, **SPECTRUM).estimate),
    "cpsd x": ("x", X, lambda v: kovrel.cpsd(v, Y, 1.0, **SPECTRUM).estimate),
    "cpsd y": ("y", Y, lambda v: kovrel.cpsd(X, v, 1.0, **SPECTRUM).estimate),
    "coherence y": ("y", Y, lambda v: kovrel.coherence(X, v, 1.0, **SPECTRUM).estimate),
    "tfestimate x": ("x", X, lambda v: kovrel.tfestimate(v, Y, 1.0, **SPECTRUM).estimate),
    "lpsd_stream source": ("source", X, lambda v: kovrel.lpsd_stream(v, 1.0, **SPECTRUM).estimate),
    "lpsd_stream chunks": ("a chunk of source", X, lambda v: kovrel.lpsd_stream(
        iter([v[:1000], v[1000:]]), 1.0, n_samples=X.size, **SPECTRUM).estimate),
    "cpsd_stream y": ("y", Y, lambda v: kovrel.cpsd_stream(X, 1.0, y=v, **SPECTRUM).estimate),
    "IIRFilter.filter x": ("x", X, lambda v: iir().filter(v)),
    "filtfilt x": ("x", X, lambda v: kovrel.filtfilt(iir(), v)),
    "from_scipy b": ("b", B, lambda v: iir(b=v).filter(X)),
    "from_scipy a": ("a", A, lambda v: iir(a=v).filter(X)),
    "from_kovrel a": ("numerator", B / 4,
                      lambda v: kovrel.IIRFilter.from_kovrel(v, A / 4).filter(X)),
    "from_kovrel b": ("denominator", A / 4,
                      lambda v: kovrel.IIRFilter.from_kovrel(B / 4, v).filter(X)),
    "IIRFilter.state inputs": ("state.inputs", HIST, lambda v: with_iir_state(v, HIST)),
    "IIRFilter.state outputs": ("state.outputs", HIST, lambda v: with_iir_state(HIST, v)),
    "SOSFilter.filter x": ("x", X, lambda v: sections().filter(v)),
    "sosfiltfilt x": ("x", X, lambda v: kovrel.sosfiltfilt(sections(), v)),
    "sosfiltfilt x unpadded": ("x", X, lambda v: kovrel.sosfiltfilt(sections(), v,
                                                                    padtype=None)),
    "from_sos sos": ("sos", SOS, lambda v: kovrel.SOSFilter.from_sos(v).filter(X)),
    "SOSFilter.state": ("state", STATE, with_sos_state),
    "from_zpk z": ("z", ZEROS, lambda v: kovrel.SOSFilter.from_zpk(v, POLES, 0.5).filter(X)),
    "from_zpk p": ("p", POLES, lambda v: kovrel.SOSFilter.from_zpk(ZEROS, v, 0.5).filter(X)),
}


def unaligned(a):
    """a's values in a buffer at an odd offset: C-contiguous, not aligned."""
    buf = bytearray(a.size * a.itemsize + 8)
    u = np.frombuffer(buf, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape)
    u[...] = a
    assert not u.flags.aligned and u.flags.c_contiguous
    return u


def strided(a):
    wide = np.zeros(a.shape[:-1] + (2 * a.shape[-1],), a.dtype)
    wide[..., 1::2] = a
    return wide[..., 1::2]


# What the functions accept: the form under test from a float64 array.
ACCEPTED = {
    **{np.dtype(t).name: (lambda t: lambda a: a.astype(t))(t)
       for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32,
                 np.uint64, np.float16, np.float32, np.float64)},
    "longdouble": lambda a: a.astype(np.longdouble),
    # Values a double does not hold: rounded as NumPy casts them.
    "longdouble thirds": lambda a: a.astype(np.longdouble) / 3,
    "float16 thirds": lambda a: a.astype(np.float16) / np.float16(3),
    ">f8": lambda a: a.astype(">f8"),
    ">i4": lambda a: a.astype(">i4"),
    ">f4": lambda a: a.astype(">f4"),
    "unaligned": unaligned,
    "unaligned thirds": lambda a: unaligned(a / 3),
    "unaligned >f8": lambda a: unaligned(a.astype(">f8")),
    "strided": strided,
    "Fortran order": np.asfortranarray,
    "list": lambda a: a.tolist(),
}


def outcome(call, value):
    """The result, or the refusal's type and text."""
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        try:
            return call(value)
        except (TypeError, ValueError) as e:
            return (type(e), str(e))


@pytest.mark.parametrize("form", sorted(ACCEPTED))
@pytest.mark.parametrize("argument", sorted(ARGUMENTS))
def test_every_real_form_gives_the_bits_of_its_float64_copy(argument, form):
    _, base, call = ARGUMENTS[argument]
    with np.errstate(all="ignore"):
        given = ACCEPTED[form](base)
        reference = np.array(given, dtype=np.float64, order="C")
    assert reference.flags.aligned
    want = outcome(call, reference)
    assert isinstance(want, np.ndarray), want
    got = outcome(call, given)
    assert isinstance(got, np.ndarray), got
    assert same_bits(got, want)


REFUSED = {
    "complex": lambda a: a + 0j,
    "bool": lambda a: a > 0,
    "object": lambda a: a.astype(object),
    "text": lambda a: a.astype("U8"),
    "bytes": lambda a: a.astype("S8"),
    "dates": lambda a: np.zeros(a.shape, dtype="datetime64[s]"),
    "time spans": lambda a: np.zeros(a.shape, dtype="timedelta64[s]"),
    "records": lambda a: np.zeros(a.shape, dtype=[("v", "f8")]),
}


@pytest.mark.parametrize("form", sorted(REFUSED))
@pytest.mark.parametrize("argument", sorted(ARGUMENTS))
def test_every_other_dtype_is_a_type_error_naming_the_argument(argument, form):
    what, base, call = ARGUMENTS[argument]
    if form == "complex" and what in ("z", "p"):
        pytest.skip("zeros and poles are complex numbers")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(TypeError) as err:
            call(REFUSED[form](base))
    assert str(err.value).startswith(f"{what} must be")


# Below the layer: the extension converts every array argument itself, as
# it may be called directly.
def direct_calls(v):
    """The extension's array-taking functions with the arrays passed through
    v, each with a copy of its own; the results as a list of arrays."""
    plan = kovrel.lpsd_plan(X.size, 1.0, **SPECTRUM)
    common = (plan.window.name, plan.window.psll, 0.5, 0, 0)
    out = []
    for pairs in (False, True):
        r = _kovrel.cross([v(X.copy()), v(Y.copy())], 1.0, v(plan.m.copy()), v(plan.L.copy()),
                          *common, pairs, 1, None)
        out += [np.asarray(r["P"]), r["K"]]
    h = _kovrel.stream_create(X.size, 2, 1.0, v(plan.m.copy()), v(plan.L.copy()), *common,
                              True, 1, None)
    _kovrel.stream_feed(h, X2.T.copy(), 0)
    out.append(np.asarray(_kovrel.stream_finish(h, 1.0)["P"]))
    f = _kovrel.filter_make("f", 1, v(B / 4), v(A / 4), 1.0, v(HIST.copy()), v(HIST.copy()))
    out += [_kovrel.filter_pass(f, v(X.copy())), _kovrel.filtfilt(f, v(X.copy()))]
    _kovrel.filter_set_state(f, v(HIST[::-1].copy()), v(HIST.copy()))
    out.append(_kovrel.filter_pass(f, v(X.copy())))
    rows = SOS / SOS[:, 3:4]
    s = _kovrel.sos_make(v(rows.copy()), 1.0)
    _kovrel.sos_set_state(s, v(STATE.copy()))
    out += [_kovrel.sos_pass(s, v(X.copy())), _kovrel.sos_filtfilt(s, v(X.copy()), True, -1),
            _kovrel.sos_filtfilt(s, v(X.copy()), False, -1)]
    return out


@pytest.mark.parametrize("form", ["unaligned", "unaligned >f8", "longdouble", ">f8", "strided",
                                  "float16", "list"])
def test_the_extension_converts_each_array_argument_itself(form):
    def given(a):
        with np.errstate(all="ignore"):
            return ACCEPTED[form](a)

    def reference(a):
        with np.errstate(all="ignore"):
            return np.array(ACCEPTED[form](a), dtype=np.float64, order="C")

    got, want = direct_calls(given), direct_calls(reference)
    assert len(got) == len(want)
    for k, (g, w) in enumerate(zip(got, want)):
        assert same_bits(g, w), k


@pytest.mark.parametrize("call", [
    "f.filter(x)", "kovrel.filtfilt(f, x)", "s.filter(x)", "kovrel.sosfiltfilt(s, x)",
    "kovrel.sosfiltfilt(s, x, padtype=None)", "kovrel.lpsd(x, 1.0, jdes=20)",
    "kovrel.cpsd(x, x, 1.0, jdes=20)"])
def test_long_double_samples_do_not_crash_the_interpreter(call):
    # The reproducer in a process of its own: a crash is seen as the
    # child's status, not as the loss of the test run.
    script = textwrap.dedent(f"""
        import numpy as np, kovrel

        def run(x):
            f = kovrel.IIRFilter.from_scipy([1.0, 2.0, 1.0], [4.0, -2.0, 1.0])
            s = kovrel.SOSFilter.from_sos([[1.0, 2.0, 1.0, 4.0, -2.0, 1.0]])
            y = {call}
            return np.ascontiguousarray(getattr(y, "estimate", y))

        x = (np.arange(4000) % 17).astype(np.longdouble) / 3
        y, z = run(x), run(x.astype(np.float64))
        assert np.array_equal(y.view(np.uint8), z.view(np.uint8))
        print("same")
        """)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300, env=child_environment())
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "same"


def child_environment():
    env = dict(os.environ)
    here = os.path.dirname(os.path.dirname(kovrel.__file__))
    env["PYTHONPATH"] = here + os.pathsep + env.get("PYTHONPATH", "")
    return env


def test_a_record_laid_out_as_readers_give_it_is_named_with_the_axis_to_pass(tmp_path):
    # The reproducer: scipy.io.wavfile.read's (264600, 2) handed over with
    # the default axis failed with "fmin (264600) must be below fmax
    # (-110250); 2 samples are too few".
    from scipy.io import wavfile
    fs = 44100
    pcm = (3000 * np.random.default_rng(4).standard_normal((264600, 2))).astype(np.int16)
    wavfile.write(tmp_path / "m.wav", fs, pcm)
    rate, m = wavfile.read(tmp_path / "m.wav")
    assert m.shape == (264600, 2)
    calls = [
        ("x", lambda a: kovrel.lpsd(a, rate)),
        ("source", lambda a: kovrel.lpsd_stream(a, rate)),
        ("x", lambda a: kovrel.cpsd(a, None, rate)),
        ("x", lambda a: kovrel.coherence(a[:, :1], a[:, 1:], rate)),
    ]
    for what, call in calls:
        for a in (m, m[:, :1], np.ascontiguousarray(m.T).T):
            with pytest.raises(ValueError, match=rf"^{what} has shape \(264600, [12]\): "
                                                 r"[12] samples along axis 1 .*pass axis=0$"):
                call(a)
    # Named as the message says, the columns are the channels, bit for bit.
    res = kovrel.lpsd(m, rate, axis=0, jdes=50)
    for c in range(2):
        one = kovrel.lpsd(m[:, c], rate, jdes=50)
        assert same_bits(res.estimate[:, c], one.estimate)
    # Arrays whose time axis is long enough are taken as they are.
    for shape in [(3, 100), (100, 70)]:
        kovrel.lpsd(np.random.default_rng(1).standard_normal(shape), 1.0, jdes=5,
                    window="Hanning", kmin=1)
