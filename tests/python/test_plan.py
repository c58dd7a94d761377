"""kovrel.lpsd_plan: the numbers of the Octave plan (kovrel_lpsd_plan and the
warnings of kovrel_plan_core) bit for bit, its documented relations, and its
refusals under the Octave identifiers."""

import warnings

import numpy as np
import pytest

import kovrel
from conftest import assert_same_bits

COLUMNS = ("f", "rdes", "rpp", "L", "m", "n", "r", "navg", "hop")
# Python name -> Octave field
SCALARS = {"ravg": "ravg", "rmin": "rmin", "n_samples": "N", "fs": "fs", "fmin": "fmin",
           "fmax": "fmax", "jdes": "Jdes", "kdes": "Kdes", "kmin": "Kmin", "olap": "olap",
           "mainlobe": "mainlobe"}
OPTION_NAMES = {"window": "window", "psll": "psll", "jdes": "Jdes", "kdes": "Kdes",
                "kmin": "Kmin", "fmin": "fmin", "fmax": "fmax", "olap": "olap"}
WINDOW_FIELDS = ("alpha", "psll", "rov", "nenbw", "w3db", "flatness", "ws", "ws2", "nfft",
                 "win")

# n_samples, fs, options, the warnings expected
PLAN_CASES = [
    (10 ** 6, 100.0, {}, set()),
    (2 ** 16, 1.0, {"jdes": 200, "olap": "rov"}, set()),
    (100000, 1234.5, {"fmin": 0.5, "fmax": 600.0, "jdes": 300, "kdes": 20, "kmin": 1}, set()),
    (50000, 10.0, {"window": "Kaiser", "psll": 150.7, "olap": 0.5}, set()),
    (50000, 10.0, {"window": "Flattop", "psll": 100}, set()),
    (50000, 10.0, {"window": "hanning", "olap": 0.25, "jdes": 100}, set()),
    (10000, 10.0, {"jdes": 5}, {"kovrel:lpsd:range"}),
    (10000, 10.0, {"fmin": 1e-5, "jdes": 100}, {"kovrel:lpsd:fmin"}),
    (1000, 10.0, {"jdes": 5000}, {"kovrel:lpsd:Jdes"}),
    # Hop 1 over 20000 samples, and 0.999 over 10^5: work far beyond what
    # the records support.
    (20000, 44100.0, {"olap": 0.999999}, {"kovrel:lpsd:cost"}),
    (100000, 1000.0, {"olap": 0.999}, {"kovrel:lpsd:cost"}),
    (10 ** 6, 1000.0, {"olap": 0.99}, set()),
    (3000, 48000.0, {"window": "Rectangular", "jdes": 2}, {"kovrel:lpsd:range"}),
    (2 ** 53, 1e9, {"jdes": 50}, {"kovrel:lpsd:range"}),
    (1, 1.0, {"fmin": 0.1, "fmax": 0.4, "jdes": 3, "kdes": 1, "kmin": 1}, None),
]


def _octave_options(opts):
    parts = []
    for key, value in opts.items():
        parts.append(f"'{OPTION_NAMES[key]}'")
        parts.append(f"'{value}'" if isinstance(value, str) else repr(float(value)))
    return ", ".join(parts)


def _octave_struct(opts):
    items = ", ".join(f"'{OPTION_NAMES[k]}', "
                      + (f"'{v}'" if isinstance(v, str) else repr(float(v)))
                      for k, v in opts.items())
    return f"struct ({items}{', ' if items else ''}'warn', false)"


def _plan(n_samples, fs, opts):
    """The plan and the identifiers of the KovrelWarnings it raised."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        plan = kovrel.lpsd_plan(n_samples, fs, **opts)
    ids = {w.message.identifier for w in caught if issubclass(w.category, kovrel.KovrelWarning)}
    return plan, ids


@pytest.fixture(scope="module")
def octave_plans(octave):
    lines = []
    for k, (n, fs, opts, _) in enumerate(PLAN_CASES):
        extra = _octave_options(opts)
        lines.append(f"p = kovrel_lpsd_plan ({n}, {fs!r}{', ' if extra else ''}{extra});")
        lines.append(f"kv_put ('p{k}', p);")
        lines.append(f"q = kovrel_plan_core ({n}, {fs!r}, {_octave_struct(opts)});")
        lines.append(f"kv_put_ids ('w{k}', {{q.warnings.identifier}});")
    return octave.run("warning ('off', 'all');\n" + "\n".join(lines))


@pytest.mark.parametrize("k", range(len(PLAN_CASES)))
def test_plan_equals_octave_bit_for_bit(octave_plans, k):
    n, fs, opts, _ = PLAN_CASES[k]
    plan, ids = _plan(n, fs, opts)
    o = {key[len(f"p{k}."):]: v for key, v in octave_plans.items() if key.startswith(f"p{k}.")}
    assert len(plan) == o["f"].size
    for c in COLUMNS:
        col = getattr(plan, c)
        assert col.shape == (len(plan),), c
        assert_same_bits(np.asarray(col, dtype=np.float64), o[c].ravel(), c)
    for py, oc in SCALARS.items():
        assert_same_bits(np.float64(getattr(plan, py)), o[oc].ravel()[0], py)
    assert plan.window.name == o["window.name"]
    for field in WINDOW_FIELDS:
        assert_same_bits(np.atleast_1d(np.asarray(getattr(plan.window, field), dtype=float)),
                         o[f"window.{field}"].ravel(), f"window.{field}")
    octave_ids = {s for s in octave_plans[f"w{k}"].split("\n") if s}
    assert ids == octave_ids


@pytest.mark.parametrize("k", [k for k, c in enumerate(PLAN_CASES) if c[3] is not None])
def test_plan_warns_as_documented(k):
    n, fs, opts, expected = PLAN_CASES[k]
    _, ids = _plan(n, fs, opts)
    assert ids == expected


@pytest.mark.parametrize("call", [
    lambda x, y: kovrel.tfestimate(x, y, 44100.0, olap=0.999999),
    lambda x, y: kovrel.cpsd(x, y, 44100.0, jdes=10 ** 6),
    lambda x, y: kovrel.lpsd(x, 44100.0, olap=0.999999),
])
def test_the_cost_is_said_before_the_work(call):
    # As an error, the warning ends the call at its plan: it came before the
    # minutes of work these calls take.
    rng = np.random.default_rng(5)
    x, y = rng.standard_normal(20000), rng.standard_normal(20000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", message="the plan costs", category=kovrel.KovrelWarning)
        with pytest.raises(kovrel.KovrelWarning, match=r"about [0-9.e+]+ multiply-adds per "
                           r"channel, \d+ times .* on one core") as info:
            call(x, y)
    assert info.value.identifier == "kovrel:lpsd:cost"


@pytest.mark.parametrize("olap", [0.0, 0.5, "rov"])
def test_plan_columns_keep_their_documented_relations(olap):
    # The relations written in kovrel_lpsd_plan's help, computed here from
    # the plan's own inputs.
    n_samples, fs, jdes = 123457, 250.0, 400
    plan = kovrel.lpsd_plan(n_samples, fs, jdes=jdes, olap=olap)
    xi = plan.olap
    if olap == "rov":
        assert xi == pytest.approx(plan.window.rov / 100, rel=1e-15)
    else:
        assert xi == olap
    j = np.arange(jdes)
    g = np.log(plan.fmax) - np.log(plan.fmin)
    np.testing.assert_allclose(plan.f, plan.fmin * np.exp(j * g / (jdes - 1)), rtol=1e-13)
    np.testing.assert_allclose(plan.rdes, plan.f * (np.exp(g / (jdes - 1)) - 1), rtol=1e-12)
    np.testing.assert_allclose(plan.ravg, fs / n_samples * (1 + (1 - xi) * (plan.kdes - 1)),
                               rtol=1e-14)
    np.testing.assert_allclose(plan.rmin, fs / n_samples * (1 + (1 - xi) * (plan.kmin - 1)),
                               rtol=1e-14)
    assert np.all(plan.rpp >= plan.rmin * (1 - 1e-14))
    np.testing.assert_allclose(plan.L, fs / plan.rpp, rtol=1e-14)
    np.testing.assert_allclose(plan.m, plan.f / plan.rpp, rtol=1e-14)
    assert np.array_equal(plan.n, np.floor(plan.L + 0.5))
    np.testing.assert_allclose(plan.r, fs / plan.n, rtol=1e-15)
    # round() of the C library: halves away from zero (np.round takes them to even)
    hop = np.maximum(1, np.floor((1 - xi) * plan.n + 0.5))
    assert np.array_equal(plan.hop, hop)
    assert np.array_equal(plan.navg, np.floor((n_samples - plan.n) / hop) + 1)
    assert plan.window.nfft == 256 and plan.n_samples == n_samples and plan.fs == fs


def test_plan_is_frozen():
    import dataclasses
    plan = kovrel.lpsd_plan(10000, 10.0, jdes=20)
    with pytest.raises(dataclasses.FrozenInstanceError):
        plan.fs = 3.0


# n_samples, fs, options, exception
PLAN_ERRORS = [
    (10000, 0.0, {}, ValueError),
    (10000, -1.0, {}, ValueError),
    (10000, float("nan"), {}, ValueError),
    (10000, float("inf"), {}, ValueError),
    (0, 10.0, {}, ValueError),
    (-5, 10.0, {}, ValueError),
    (10000, 10.0, {"jdes": 1}, ValueError),
    (10000, 10.0, {"jdes": 2.5}, (TypeError, ValueError)),
    (10000, 10.0, {"jdes": 10 ** 12}, ValueError),
    (10000, 10.0, {"jdes": float("nan")}, (TypeError, ValueError)),
    (10000, 10.0, {"kdes": 0}, ValueError),
    (10000, 10.0, {"kdes": float("inf")}, ValueError),
    (10000, 10.0, {"kmin": -1}, ValueError),
    (10000, 10.0, {"kmin": float("nan")}, ValueError),
    (10000, 10.0, {"fmin": 0.0}, ValueError),
    (10000, 10.0, {"fmin": float("nan")}, ValueError),
    (10000, 10.0, {"fmax": 6.0}, ValueError),
    (10000, 10.0, {"fmax": 1e300}, ValueError),
    (10000, 10.0, {"fmin": 3.0, "fmax": 2.0}, ValueError),
    (10000, 10.0, {"olap": 1.0}, ValueError),
    (10000, 10.0, {"olap": -0.1}, ValueError),
    (10000, 10.0, {"olap": float("nan")}, ValueError),
    (10000, 10.0, {"olap": "rovx"}, ValueError),
    (10000, 10.0, {"window": "nosuch"}, ValueError),
    (10000, 10.0, {"window": "Kaiser", "psll": 10}, ValueError),
    (10000, 10.0, {"window": "Hanning", "psll": 100}, ValueError),
    (10000, 10.0, {"window": "Flattop", "psll": 249}, ValueError),
    (10, 10.0, {}, ValueError),
    (10000, 10.0 + 1j, {}, TypeError),
    (10000, "10", {}, TypeError),
    (10000, None, {}, TypeError),
    ("10000", 10.0, {}, TypeError),
    (10000, 10.0, {"kdes": 1j}, TypeError),
    (10000, 10.0, {"fmin": "1"}, TypeError),
    (10000, 10.0, {"window": 3}, TypeError),
    (10000, 10.0, {"olap": 0.5j}, TypeError),
    (10000, 10.0, {"olap": None}, (TypeError, ValueError)),
]


def _octave_can_say(n, fs, opts):
    return (isinstance(n, int) and isinstance(fs, float) and all(
        isinstance(v, str) if k == "window" else
        isinstance(v, str) if isinstance(v, str) and k == "olap" else
        (isinstance(v, (int, float)) and not isinstance(v, bool))
        for k, v in opts.items()))


@pytest.mark.parametrize("k", range(len(PLAN_ERRORS)))
def test_plan_refuses(k):
    n, fs, opts, exc = PLAN_ERRORS[k]
    with pytest.raises(exc):
        kovrel.lpsd_plan(n, fs, **opts)


@pytest.fixture(scope="module")
def octave_plan_errors(octave):
    """Octave's identifier for each refused case it can express."""
    lines = ["warning ('off', 'all');"]
    for k, (n, fs, opts, _) in enumerate(PLAN_ERRORS):
        if not _octave_can_say(n, fs, opts):
            continue
        extra = _octave_options(opts)
        lines.append(f"try, kovrel_lpsd_plan ({n}, {fs!r}{', ' if extra else ''}{extra}); "
                     f"kv_put ('e{k}', ''); catch err, kv_put ('e{k}', err.identifier); end")
    return octave.run("\n".join(lines))


def test_plan_refusals_carry_the_octave_identifiers(octave_plan_errors):
    for k, (n, fs, opts, _) in enumerate(PLAN_ERRORS):
        expected = octave_plan_errors.get(f"e{k}")
        if expected is None:
            continue
        assert expected, f"Octave accepted case {k}: {PLAN_ERRORS[k]}"
        try:
            kovrel.lpsd_plan(n, fs, **opts)
        except kovrel.KovrelError as err:
            assert err.identifier == expected, PLAN_ERRORS[k]
        except ValueError:
            pass  # a plain ValueError carries no identifier
        else:
            raise AssertionError(f"accepted: {PLAN_ERRORS[k]}")
