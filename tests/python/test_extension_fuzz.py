"""Random calls of the compiled extension's own functions, below the
Python layer's checks: whatever they are handed, they return or raise
TypeError, ValueError or MemoryError; nothing crashes the interpreter."""

import atexit
import os
import shutil
import tempfile

import warnings

import numpy as np
import pytest

import kovrel
from kovrel import _kovrel

SEED = 20261224
ALLOWED = (TypeError, ValueError, MemoryError)

rng = np.random.default_rng(SEED)

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-300, 1e300, np.nan, np.inf, -np.inf, 2.0**31,
           2.0**31 - 1, 2.0**53, 25.0, 250.0, 120.0]
NAMES = kovrel.window_names() + ["Kaiser", "Flattop", "kaiser", "", "HFT116D\0x", "x" * 300,
                                 "rov", "\u00e9"]


def number():
    r = rng.random()
    if r < 0.4:
        return float(rng.choice(SPECIAL))
    if r < 0.7:
        return float(rng.normal() * 10.0 ** rng.integers(-3, 6))
    if r < 0.9:
        return int(rng.integers(-5, 5000))
    return pick([None, "1", [1.0], True, object(), 1j])


def pick(values):
    return values[int(rng.integers(len(values)))]


def size():
    """A count: mostly one the machine handles in a moment; sometimes one
    that must be refused (below 1, beyond the engines' counts, not finite,
    not a number)."""
    if rng.random() < 0.85:
        return int(rng.integers(1, 100000))
    return pick([-1, 0, 2**31, 2**53 + 1, 1e300, np.nan, -np.inf, 0.5, None, "7"])


def name():
    return NAMES[rng.integers(len(NAMES))] if rng.random() < 0.9 else number()


def unaligned(a):
    """a's values at an odd offset into a buffer (C order, not aligned)."""
    a = np.ascontiguousarray(a)
    buf = bytearray(a.nbytes + 8)
    u = np.frombuffer(buf, dtype=a.dtype, offset=int(rng.integers(1, 8)), count=a.size)
    u = u.reshape(a.shape)
    u[...] = a
    return u


# The forms an array argument takes besides C-ordered, aligned float64:
# other real dtypes and byte orders (converted), layouts (copied) and
# dtypes refused with a TypeError.
FORMS = [
    lambda a: a.astype(np.longdouble),
    lambda a: a.astype(np.float16),
    lambda a: a.astype(">f8"),
    lambda a: a.astype(np.uint64),
    unaligned,
    lambda a: unaligned(a.astype(">f8")),
    lambda a: np.asfortranarray(a),
    lambda a: a + 0j,
    lambda a: a > 0,
    lambda a: a.astype(object),
]


def form(a):
    """a as it comes, or now and then in one of the other FORMS."""
    if not isinstance(a, np.ndarray) or a.dtype.kind not in "fiu" or rng.random() < 0.75:
        return a
    with np.errstate(all="ignore"):
        return FORMS[int(rng.integers(len(FORMS)))](a)


def array(max_len=3000):
    r = rng.random()
    n = int(rng.integers(0, max_len))
    if r < 0.6:
        a = rng.standard_normal(n)
    elif r < 0.7:
        a = np.full(n, rng.choice(SPECIAL))
    elif r < 0.8:
        a = rng.standard_normal((2, n // 2 + 1))
    elif r < 0.85:
        a = rng.standard_normal(2 * n + 1)[::2]
    elif r < 0.9:
        a = rng.integers(-3, 3, n)
    elif r < 0.95:
        a = rng.standard_normal(n).astype(np.float32)
    else:
        return number()
    return form(a)


def segments():
    nf = int(rng.integers(0, 40))
    L = np.abs(rng.standard_normal(nf)) * 10.0 ** rng.integers(0, 4) + rng.choice([0.0, 0.6])
    m = np.abs(rng.standard_normal(nf)) * 20
    if rng.random() < 0.2:
        # Lengths the engine refuses, or short ones (a length near 2^31 is
        # valid, and its window takes seconds to make).
        L[rng.integers(0, max(nf, 1)) % max(nf, 1):] = pick(
            [0.0, -1.0, 0.4, 0.5, 1.0, 2.0, np.nan, np.inf, -np.inf, 2.0**31, 1e300])
    if rng.random() < 0.1:
        m = m[:-1]
    return form(np.ascontiguousarray(m)), form(np.ascontiguousarray(L))


def call_window():
    n = size()
    _kovrel.window(name(), n, None if rng.random() < 0.5 else number())


def call_plan():
    N = number() if rng.random() < 0.3 else float(rng.integers(1, 10**7))
    jdes = size()
    olap = pick([0.0, 0.0, 0.0, 0.5, 0.5, "rov", "rov", "x", number(), number()])
    _kovrel.plan(N, number() if rng.random() < 0.3 else 1000.0, name(), *[
        None if rng.random() < 0.6 else number() for _ in range(1)], jdes,
        number() if rng.random() < 0.3 else 100.0, number() if rng.random() < 0.3 else 2.0,
        None if rng.random() < 0.7 else number(), None if rng.random() < 0.7 else number(), olap)


def geometry(L, olap, nx):
    """n, hop and navg for the call: none, the rule's for L (int64 or the
    plan's float64), one entry changed (refused), fractional, negative,
    past 2^53, of another length or kind, or only some of the three."""
    r = rng.random()
    if r < 0.4:
        return {}
    try:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            Lf = np.asarray(L, dtype=float).ravel()
            n = np.floor(Lf + 0.5)
            hop = np.maximum(1.0, np.round((1.0 - float(olap)) * n))
            K = np.where(nx >= n, np.floor((nx - n) / hop) + 1, 0.0)
    except (TypeError, ValueError, OverflowError):
        n = hop = K = np.zeros(3)
    g = {"n": n, "hop": hop, "navg": K}
    with np.errstate(all="ignore"):
        if r < 0.6 and np.all(np.isfinite(n)) and np.all(np.abs(n) < 2**62):
            g = {k: v.astype(np.int64) for k, v in g.items()}
    key = pick(["n", "hop", "navg"])
    if r > 0.75 and g[key].size:
        v = g[key].astype(float)
        with np.errstate(all="ignore"):
            v[int(rng.integers(v.size))] += pick([1, -1, 0.5, np.nan, np.inf, 2.0**60, -2.0**63])
        g[key] = v
    elif r > 0.7:
        g[key] = pick([None, array(), "n", np.zeros(g[key].size + 1), np.ones(1, bool),
                       np.array([2**64 - 1], np.uint64)])
    return g


def call_cross():
    nx = int(rng.integers(0, 3000))
    C = int(rng.integers(0, 4)) if rng.random() < 0.2 else int(rng.integers(1, 4))
    chans = [form(rng.standard_normal(nx)) for _ in range(C)]
    if rng.random() < 0.2 and chans:
        chans[-1] = array()
    m, L = segments()
    good = rng.random() < 0.7
    _kovrel.cross(chans, 1.0 if good else number(), m, L,
                  pick(["HFT116D", "Hanning", "Kaiser", "Flattop"]) if good else name(),
                  120.0 if good else number(), pick([0.0, 0.5, 0.9]) if good else number(),
                  int(rng.integers(-1, 3)) if good else int(rng.integers(-3, 4)),
                  int(rng.integers(0, 2)) if good else int(rng.integers(-1, 3)),
                  bool(rng.integers(2)), int(rng.integers(0, 5)) if good else int(rng.integers(-1, 5)),
                  None, scaling(), **geometry(L, 0.0, nx), **gaps(good, chans))


def gaps(good, chans=()):
    """The gaps mode (now and then one out of range) and kmin; with skip, a
    channel now and then gets a NaN or an infinity."""
    mode = int(rng.integers(0, 2)) if good else int(rng.integers(-1, 3))
    if mode == 1 and chans and rng.random() < 0.5:
        c = chans[int(rng.integers(len(chans)))]
        if isinstance(c, np.ndarray) and c.ndim == 1 and c.size and c.dtype == np.float64 \
                and c.flags.writeable:
            c[int(rng.integers(c.size))] = pick([np.nan, np.inf, -np.inf])
    return {"gaps": mode, "kmin": float(pick([0.0, 1.0, 2.0, 5.0, 1e9]))}


def call_mimo():
    # A real run's matrix, its arrays now and then of another shape, kind or
    # with NaN, and selections of every kind.
    C = int(rng.integers(2, 6))
    nx = int(rng.integers(200, 3000))
    m, L = np.array([3.0, 5.0, 8.0]), np.array([150.0, 120.0, 100.0])
    R = _kovrel.cross([rng.standard_normal(nx) for _ in range(C)], 1.0, m, L, "Hanning", 0.0,
                      pick([0.0, 0.5]), -1, int(rng.integers(0, 2)), True, 1, None, "density")
    if rng.random() < 0.3:
        key = pick(["P", "Pxx", "coh", "coh_sd", "H", "H_sd", "H_sd_mag", "K", "Keff", "sd"])
        v = np.array(R[key])
        with np.errstate(all="ignore"):
            R[key] = pick([v[..., :-1], v[:1], v.real if np.iscomplexobj(v) else v + 0j,
                           np.where(rng.random(v.shape) < 0.3, np.nan, v), np.zeros(0),
                           v.reshape(-1), np.inf * v, -v])
    q = int(rng.integers(0, C + 2))
    inputs = [int(c) for c in rng.integers(-1, C + 1, q)] if rng.random() < 0.3 else \
        [int(c) for c in rng.permutation(C)[:q]]
    output = int(rng.integers(-1, C + 1)) if rng.random() < 0.3 else \
        int(pick([c for c in range(C) if c not in inputs] or [0]))
    _kovrel.mimo(R, inputs, output, bool(rng.integers(2)), bool(rng.integers(2)),
                 int(rng.integers(0, 2)) if rng.random() < 0.9 else int(rng.integers(-2, 4)))


def response():
    """A response tuple for the calibration: a good one mostly, now and then
    one of the wrong kind, length or content."""
    r = rng.random()
    if r < 0.3:
        return ("none",)
    if r < 0.6:
        z = rng.standard_normal(int(rng.integers(0, 4))) * 10 + 1j * rng.standard_normal(1)
        p = -np.abs(rng.standard_normal(int(rng.integers(0, 4)))) * 10
        return ("zpk", pick([z, [], [np.nan], "z"]), pick([p, p * 0, []]),
                pick([1.0, 0.0, -2.5, np.inf, 3]), pick([False, True, np.bool_(True)]))
    if r < 0.85:
        f = np.sort(np.abs(rng.standard_normal(int(rng.integers(0, 6))))) * 100
        return ("table", pick([f, f[::-1], np.append(f, np.nan)]),
                pick([f + 1j, np.ones(f.size), np.zeros(f.size), np.ones(f.size + 1)]))
    return pick([("zpk",), ("table", 1), ("none", 2), ("x",), (), [1, 2], None, 5, ("zpk", 1, 2, "k", 0)])


def call_calibrate():
    nx = int(rng.integers(64, 2000))
    C = int(rng.integers(1, 4))
    all_pairs = bool(rng.integers(2))
    m, L = np.array([6.0, 8.0]), np.array([32.0, 48.0])
    R = _kovrel.cross([rng.standard_normal(nx) for _ in range(C)], 1.0, m, L, "Hanning", 0.0,
                      0.0, -1, 0, all_pairs, 1, None, "density", **geometry(L, 0.0, nx))
    f = m / L
    if rng.random() < 0.2:
        f = pick([f[:1], np.append(f, 0.3), f.reshape(2, 1), np.array([np.nan, 0.2]), "f"])
    if rng.random() < 0.1:
        R = dict(R, P=pick([R["P"][:1], np.zeros(3), "P", R["P"][..., :1]]))
    count = pick([C, C, C, 0, C + 1])
    _kovrel.calibrate(R, f, pick([1.0, 1.0, number()]),
                      pick(["density", "spectrum"]) if all_pairs else scaling(), all_pairs,
                      pick([1.0, 2.5, number()]), [response() for _ in range(count)])
    if rng.random() < 0.5:
        fr = np.sort(rng.random(int(rng.integers(0, 6))))
        _kovrel.band_rms(pick([fr, fr[::-1], "f"]), pick([fr, fr[:1]]), number(), number())
        _kovrel.cumulative_rms(fr, pick([fr, fr[:1], fr.reshape(-1, 1)]))
        _kovrel.polar(pick([fr + 1j, np.zeros((2, 0), complex), fr]))


def scaling():
    """A scaling word: the table's (any case; 'asd' refused with every pair)
    or not one."""
    return pick(["density", "spectrum", "asd", "Spectrum"]) if rng.random() < 0.85 else pick(
        ["", "power", "density\0", "x" * 300])


def call_filter():
    nb = int(rng.integers(0, 45))
    na = int(rng.integers(1, nb + 1)) if nb > 0 and rng.random() < 0.8 else int(rng.integers(0, 45))
    num = rng.standard_normal(na) * 0.1
    den = np.r_[1.0, rng.standard_normal(max(nb - 1, 0)) * 0.05][:nb]
    f = _kovrel.filter_make("f" * int(rng.integers(0, 60 if rng.random() < 0.2 else 51)),
                            int(rng.integers(-5, 2**31 - 1)),
                            form(num), form(den), float(rng.choice(SPECIAL)),
                            form(np.zeros(max(na - 1, 0))), form(np.zeros(max(nb - 1, 0))))
    for _ in range(3):
        r = rng.random()
        if r < 0.4:
            _kovrel.filter_pass(f, array())
        elif r < 0.6:
            _kovrel.filtfilt(f, array())
        elif r < 0.8:
            _kovrel.filter_set_state(f, array(60) if rng.random() < 0.5
                                     else form(rng.standard_normal(f.na - 1)),
                                     form(rng.standard_normal(
                                         max(f.ntaps - 1 + int(rng.integers(-1, 2)), 0))))
        else:
            _kovrel.filter_state(f)
            _kovrel.filter_reset(f)


def call_sections():
    r = rng.random()
    if r < 0.75:
        S = int(rng.integers(1, 40))
        rows = np.hstack([rng.standard_normal((S, 3)), np.ones((S, 1)),
                          rng.standard_normal((S, 2)) * 0.3])
        if rng.random() < 0.2:
            rows[int(rng.integers(S)), int(rng.integers(6))] = rng.choice(SPECIAL)
    elif r < 0.9:
        rows = array(60) if rng.random() < 0.5 \
            else np.ones((int(rng.integers(0, 3)), int(rng.integers(0, 8))))
    else:
        rows = number()
    f = _kovrel.sos_make(form(rows), float(rng.choice(SPECIAL)) if rng.random() < 0.3 else 1.0)
    for _ in range(3):
        r = rng.random()
        if r < 0.35:
            _kovrel.sos_pass(f, array())
        elif r < 0.6:
            _kovrel.sos_filtfilt(f, array(), bool(rng.integers(2)),
                                 int(rng.choice([-1, -5, 0, 1, 10, 3000, 2**40, 2**62])))
        elif r < 0.75:
            rows = f.nsections + int(rng.integers(-1, 2)) * (rng.random() < 0.3)
            z = rng.standard_normal((max(rows, 0), int(rng.choice([2, 2, 2, 1, 3]))))
            if rng.random() < 0.2 and z.size:
                z.flat[0] = rng.choice(SPECIAL)
            _kovrel.sos_set_state(f, form(z) if rng.random() < 0.9 else array(60))
        elif r < 0.9:
            _kovrel.sos_steady_state(f, number())
        else:
            _kovrel.sos_state(f)
            _kovrel.sos_reset(f)
            f = f.__copy__()


def block(C):
    """A block for a stream of C channels: mostly (k, C) float64, now and
    then of another width, dtype, layout, or not an array at all."""
    r = rng.random()
    k = int(rng.integers(0, 700))
    if r < 0.5:
        return rng.standard_normal((k, C))
    if r < 0.6:
        return np.ascontiguousarray(rng.standard_normal((C, k)))
    if r < 0.7:
        return rng.standard_normal((2 * k + 1, C))[::2]
    if r < 0.75:
        return rng.standard_normal((k, C))[::-1]
    if r < 0.8:
        return rng.standard_normal((k, C + int(rng.integers(-1, 2))))
    if r < 0.85:
        return np.frombuffer(bytes(8 * (k * C + 1)), np.float64, k * C, 4).reshape(k, C)
    if r < 0.9:
        return np.broadcast_to(rng.standard_normal((1, C)), (k, C))
    return array()


def call_stream():
    C = int(rng.integers(1, 4)) if rng.random() < 0.9 else pick([0, -1, 4097, 2**40])
    nx = int(rng.integers(1, 5000)) if rng.random() < 0.85 else pick(
        [0, -1, 2**31, 2**40, 2**53, 2**53 + 1])
    m, L = segments()
    good = rng.random() < 0.7
    olap = pick([0.0, 0.5, 0.9]) if good else number()
    h = _kovrel.stream_create(
        nx, C, 1.0 if good else number(), m, L,
        pick(["HFT116D", "Hanning", "Kaiser", "Flattop"]) if good else name(),
        120.0 if good else number(), olap,
        int(rng.integers(-1, 3)) if good else int(rng.integers(-3, 4)),
        int(rng.integers(0, 2)) if good else int(rng.integers(-1, 3)), bool(rng.integers(2)),
        int(rng.integers(0, 5)), None,
        buffer=int(rng.choice([0, 0, 2048, 8192, -1])) if nx < 10**6 else 4096,
        **geometry(L, olap, nx), **gaps(good))
    for _ in range(int(rng.integers(0, 6))):
        r = rng.random()
        if r < 0.6:
            _kovrel.stream_feed(h, block(C), int(rng.choice([0, 0, 0, 1, 2, -1])))
        elif r < 0.8:
            rest = nx - h.fed
            if 0 < rest < 20000:
                _kovrel.stream_feed(h, rng.standard_normal((rest, C)), 0)
            _kovrel.stream_finish(h, 1.0 if rng.random() < 0.9 else number(), scaling())
        elif r < 0.9:
            _kovrel.stream_close(h)
        else:
            h.fed, h.done, h.nonfinite, h.footprint


def call_stretch():
    C = int(rng.integers(1, 4)) if rng.random() < 0.9 else pick([0, -1, 4097])
    nx = int(rng.integers(1, 5000)) if rng.random() < 0.85 else pick([0, -1, 2**40, 2**53 + 1])
    S = int(rng.integers(1, max(2, nx + 1))) if rng.random() < 0.85 else pick([0, -1, nx + 1])
    T = int(rng.integers(1, 3000)) if rng.random() < 0.9 else pick([0, -5])
    m, L = segments()
    good = rng.random() < 0.7
    olap = pick([0.0, 0.5]) if good else number()
    if rng.random() < 0.2:
        _kovrel.stretch_layout(number(), None if rng.random() < 0.3 else number(), number(),
                               int(rng.integers(-3, 10**6)))
    h = _kovrel.stretch_create(
        nx, S, T, C, 1.0 if good else number(), m, L,
        pick(["HFT116D", "Hanning"]) if good else name(), 120.0, olap,
        int(rng.integers(-1, 3)), int(rng.integers(0, 2)), bool(rng.integers(2)),
        int(rng.integers(0, 3)), None, scaling(),
        buffer=int(rng.choice([0, 0, 2048, -1])), **geometry(L, olap, S))
    for _ in range(int(rng.integers(0, 6))):
        r = rng.random()
        if r < 0.6:
            _kovrel.stretch_feed(h, block(C), int(rng.choice([0, 0, 0, 1, 2, -1])))
        elif r < 0.8:
            # The whole record (too many after other blocks: refused).
            if 0 < nx < 20000 and C > 0 and rng.random() < 0.5:
                _kovrel.stretch_feed(h, rng.standard_normal((nx, C)), 0)
            R = _kovrel.stretch_finish(h)
            values = R["P"].real if rng.random() < 0.5 else array()
            _kovrel.stretch_percentiles(values, np.array([number() if rng.random() < 0.2
                                                          else 50.0]))
            _kovrel.stretch_above(values, number())
        elif r < 0.9:
            _kovrel.stretch_close(h)
        else:
            h.count, h.done, h.footprint


OPTION_NAMES = [row["name"] for row in _kovrel.option_table()]


def option_value():
    """Any value an option might be handed: numbers, words of every option
    in any case, texts with NULs or far too long, arrays, other objects."""
    r = rng.random()
    if r < 0.4:
        return number()
    if r < 0.7:
        w = pick(["rov", "mean", "median", "density", "spectrum", "asd", "Hanning", "kaiser"])
        return pick([w, w.upper(), w.title(), w + "\0", w[:-1]])
    return pick([name(), np.float32(0.5), np.int64(3), np.array(2.0), np.array([1.0, 2.0]),
                 np.bool_(True), 10**400, -(10**400), float("nan"), b"rov", {"a": 1}])


_PLAN_IMAGE = None


def call_plan_image():
    """plan_read on a genuine image cut, extended or with bytes changed, or
    on bytes of no plan; plan_image on columns of any shape; plan_fits on
    any numbers. A read that succeeds gives the image it was read from."""
    global _PLAN_IMAGE
    if _PLAN_IMAGE is None:
        p = kovrel.lpsd_plan(5000, 100.0, jdes=20, olap="rov")
        _PLAN_IMAGE = _kovrel.plan_image(p.n_samples, p.fs, p.fmin, p.fmax, p.jdes, p.kdes,
                                         p.kmin, p.olap, p.ravg, p.rmin, p.mainlobe,
                                         p._level, p.window.name,
                                         [getattr(p, c) for c in ("f", "rdes", "rpp", "L", "m",
                                                                  "n", "r", "navg", "hop")])
    r = rng.random()
    if r < 0.6:
        b = bytearray(_PLAN_IMAGE)
        for _ in range(int(rng.integers(0, 3))):
            at = int(rng.integers(len(b)))
            b[at] ^= int(rng.integers(1, 256))
        if rng.random() < 0.3:
            del b[int(rng.integers(len(b))):]
        if rng.random() < 0.2:
            b += bytes(int(rng.integers(1, 9)))
        data = bytes(b)
    elif r < 0.8:
        data = bytes(rng.integers(0, 256, int(rng.integers(0, 400)), dtype=np.uint8))
    elif r < 0.9:
        _kovrel.plan_fits(number(), number(), number(), number())
        return
    else:
        J = int(rng.choice([0, 1, 2, 20, 300]))
        cols = [rng.standard_normal(J if rng.random() < 0.9 else J + 1)
                for _ in range(int(rng.choice([9, 9, 8, 10])))]
        _kovrel.plan_image(*[number() for _ in range(12)], name(), cols)
        return
    try:
        d = _kovrel.plan_read(data)
    except kovrel.KovrelError:
        return
    assert data == _PLAN_IMAGE, "a changed image was read as a plan"
    assert d["f"].shape == (20,)


def call_option():
    """The options' table's one check: a float, a word of the row, a text or
    None, else a KovrelError or TypeError naming the row's identifier."""
    name = pick(OPTION_NAMES + ["nope", "", "JDES", "olap\0"])
    value = option_value()
    try:
        got = _kovrel.option(name, value)
    except (TypeError, ValueError) as e:
        row = next((r for r in _kovrel.option_table() if r["name"].lower() == name.lower()),
                   None)
        if row is not None:
            assert getattr(e, "identifier", None) == row["identifier"], (name, value, e)
            assert str(e), (name, value)
        raise
    assert got is None or isinstance(got, (float, str)), (name, value, got)


RECORD_DIR = tempfile.mkdtemp(prefix="kovrel-fuzz-records-")
atexit.register(shutil.rmtree, RECORD_DIR, True)


def record_file(offset):
    """A file for the record readers: raw bytes after a header of `offset`
    bytes, mostly whole frames of 1 to 3 channels of any type; an HDF5 file
    whose dataset, of any layout, may be cut short (with external storage:
    its external file), text, a directory, a FIFO without a writer or
    nothing at all."""
    path = os.path.join(RECORD_DIR, f"r{int(rng.integers(1 << 30))}")
    r = rng.random()
    if r < 0.55:
        with open(path, "wb") as f:
            f.write(rng.bytes(max(0, offset) + 24 * int(rng.integers(0, 800))
                              if rng.random() < 0.8 else int(rng.integers(0, 20000))))
    elif r < 0.8:
        import h5py

        shape = pick([(int(rng.integers(1, 3000)),), (int(rng.integers(1, 1500)), 2),
                      (3, int(rng.integers(1, 1500))), (2, 2, 2), (0,)])
        data = rng.standard_normal(shape).astype(pick(["f8", "f4", "i2", "<i8", ">f8"]))
        victim = path
        kw = pick([{}, dict(chunks=True), dict(chunks=True, compression="gzip"), "external"])
        if kw == "external":
            victim = path + ".ext"
            kw = dict(external=[(victim, 0, max(1, data.nbytes))])
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=data, **kw)
            f["t"] = np.array([b"ab"] * 3)
        if rng.random() < 0.4 and os.path.getsize(victim) > 0:
            os.truncate(victim, int(rng.integers(0, os.path.getsize(victim))))
    elif r < 0.87:
        with open(path, "w") as f:
            f.write("not a record\n" * int(rng.integers(0, 50)))
    elif r < 0.92:
        os.mkdir(path)
    elif r < 0.96:
        os.mkfifo(path)
    return path


def call_record():
    offset = int(pick([0, 0, 1, 3, 7, 100, 20000, -1]))
    path = record_file(offset)
    hdf5 = rng.random() < 0.4
    kind = _kovrel.RECORD_HDF5 if hdf5 else _kovrel.RECORD_RAW
    if rng.random() < 0.05:
        kind = int(rng.integers(-2, 4))
    samples = -1 if rng.random() < 0.6 else int(pick([0, -2, 1, 7, 100, 5000, 2**62]))
    h = _kovrel.record_open(
        kind, path, int(rng.integers(-1, 5)) if rng.random() < 0.1 else int(rng.integers(0, 4)),
        int(pick([0, 1, 1, 0, 2, -1])) if rng.random() < 0.1 else int(rng.integers(0, 2)),
        int(pick([1, 2, 3])) if rng.random() < 0.9 else int(pick([0, -1, 5000, 2**16 + 1])),
        offset, samples,
        pick(["x", "/x", "t", "", "nope", "x\0y"]), int(pick([-1, -1, 0, 1, 2, -2])))
    # A raw record whose file is cut after it was opened: the reads past
    # the cut are refused.
    if rng.random() < 0.3 and os.path.isfile(path):
        os.truncate(path, int(rng.integers(0, os.path.getsize(path) + 1)))
    for _ in range(int(rng.integers(0, 5))):
        width = int(rng.integers(0, 3000))
        rows = h.channels if rng.random() < 0.8 else int(rng.integers(0, 4))
        out = pick([np.empty((rows, width)), np.empty((rows, width), np.float32),
                    np.empty((width, rows)).T, np.empty(width), np.empty((rows, width))[:, ::2],
                    np.frombuffer(bytearray(8 * rows * width + 4), np.float64, rows * width,
                                  4).reshape(rows, width)])
        first = int(rng.integers(-2, h.samples + 2))
        count = int(rng.integers(-2, width + 2))
        if rng.random() < 0.6:
            # A read the reader should serve, unless the file was cut.
            first = int(rng.integers(0, h.samples))
            count = int(rng.integers(0, min(width, h.samples - first) + 1))
            out = np.empty((h.channels, width))
        _kovrel.record_read(h, first, count, out)
    _kovrel.record_close(h)
    if rng.random() < 0.3:
        _kovrel.record_close(h)
        _kovrel.record_read(h, 0, 1, np.empty((h.channels, 1)))


def call_stats():
    """The laws of the confidence limits on any numbers, and the limits of a
    result dictionary of any shapes, contents and levels."""
    x = array(50) if rng.random() < 0.5 else number()
    n = array(50) if rng.random() < 0.3 else pick([2.0, 4.5, 24.0, 24.5, 80.0, number()])
    level = pick([0.95, 0.5]) if rng.random() < 0.7 else number()
    r = rng.random()
    if r < 0.15:
        _kovrel.stats_chi2_quantile(x, n)
    elif r < 0.25:
        _kovrel.stats_gamma_p(n, x)
    elif r < 0.35:
        _kovrel.stats_coherence_cdf(x, pick([0.0, 0.5, 0.99, number()]), n)
    elif r < 0.45:
        _kovrel.stats_coherence_limits(x, n, level)
    elif r < 0.55:
        _kovrel.stats_coherence_moments(x, n)
        _kovrel.stats_coherence_sd(x, n)
    elif r < 0.6:
        _kovrel.stats_transfer_sd(x, n)
        _kovrel.stats_transfer_radius(x, n, level)
        _kovrel.stats_f2_quantile(x, n)
    elif r < 0.65:
        _kovrel.stats_median_alias_factor(x)
        _kovrel.stats_power_imbalance(array(300), number())
    else:
        C = int(rng.integers(1, 4))
        nf = int(rng.integers(0, 30))
        pairs = bool(rng.integers(2))
        shape = (C, C, nf) if pairs else (C, nf)
        if rng.random() < 0.1:
            shape = (C + 1, nf)
        R = {"K": rng.integers(0, 40, nf).astype(float), "Keff": rng.random(nf) * 40,
             "sd": rng.random(nf), "P": rng.random(shape), "Pxx": rng.random(shape),
             "ASD": rng.random(shape), "coh": rng.random(shape) * 1.2 - 0.1,
             "H": rng.standard_normal(shape) + 1j * rng.standard_normal(shape)}
        if rng.random() < 0.1:
            R[pick(list(R))] = array()
        _kovrel.limits(R, int(rng.integers(-1, 4)), int(rng.integers(0, 2)), pairs, level)


@pytest.mark.parametrize("call,count", [(call_window, 2000), (call_plan, 5000),
                                        (call_cross, 3000), (call_filter, 5000),
                                        (call_sections, 5000), (call_stream, 2000),
                                        (call_stretch, 1500),
                                        (call_record, 1500), (call_option, 5000),
                                        (call_plan_image, 3000), (call_mimo, 1500),
                                        (call_calibrate, 1500), (call_stats, 3000)],
                         ids=["window", "plan", "cross", "filter", "sections", "stream",
                              "stretch", "record", "option", "plan_image", "mimo",
                              "calibrate", "stats"])
def test_random_calls_return_or_raise_documented_errors(call, count):
    # The record readers' own failures (files missing, cut short) are OSErrors.
    allowed = ALLOWED + (OSError,) if call is call_record else ALLOWED
    for _ in range(count):
        try:
            call()
        except allowed:
            pass
