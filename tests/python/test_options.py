"""The options of the estimates through every front end.

A table of values of every option (accepted ones, edges, refused ones,
words in other cases, values of the wrong kind) goes through Octave's
kovrel_lpsd, kovrel_cpsd and kovrel_plan_core, Python's kovrel.lpsd and
kovrel.cpsd and the command line's kovrel-lpsd. Each must come to the same
outcome under the same identifier, refuse in the same words (the option
named in the front end's own spelling), and give the same bits where it
accepts. The engine's options' table is the one source of all of it; the
Python signatures' defaults and docstrings and the command line's --help
are checked against it.
"""

import inspect
import math
import os
import re
import subprocess
from collections import namedtuple

import numpy as np
import pytest

import kovrel
from kovrel import _kovrel

from conftest import assert_same_bits, cli_program

FS = 10.0
N = 2000
BASE_JDES = 20

# One value of one option as each front end spells it: Python's value,
# Octave's expression, the command line's text. None: the front end cannot
# say it (the command line has text only) or treats it apart (a [] field of
# kovrel_plan_core's opts structure is no value); `ok` is the outcome,
# `identifier` the refusal's; `cross` the outcome of the cross spectra
# where it differs (scaling 'asd' is of auto spectra only).
Case = namedtuple("Case", "option py oct cli ok identifier plan_core cross",
                  defaults=(True, None, True))

def ok(option, py, oct_, cli, plan_core=True, cross=None):
    return Case(option, py, oct_, cli, True, None, plan_core, cross)


def bad(option, py, oct_, cli, identifier=None, plan_core=True, cross=None):
    return Case(option, py, oct_, cli, False,
                identifier or "kovrel:lpsd:" + option, plan_core, cross)


CASES = [
    ok("window", "HFT116D", "'HFT116D'", "HFT116D"),
    ok("window", "hanning", "'hanning'", "hanning"),
    ok("window", "hft90D", "'hft90D'", "hft90D"),
    ok("window", "KAISER", "'KAISER'", "KAISER"),
    bad("window", "nosuch", "'nosuch'", "nosuch"),
    bad("window", "Hanning\0x", "['Hanning' char(0) 'x']", None),
    bad("window", "", "''", "", plan_core=False),
    bad("window", 5, "5", None),
    bad("window", ["HFT116D"], "{'HFT116D'}", None),
    ok("psll", None, "[]", None, plan_core=False),
    bad("psll", 100, "100", "100"),           # HFT116D takes no level
    bad("psll", math.nan, "NaN", "nan"),
    bad("psll", "x", "'x'", "x"),
    ok("Jdes", 2, "2", "2"),
    ok("Jdes", 10.0, "10", "1e1"),
    ok("Jdes", np.int16(30), "int16(30)", "30"),
    bad("Jdes", 1, "1", "1"),
    bad("Jdes", 2.5, "2.5", "2.5"),
    bad("Jdes", -3, "-3", "-3"),
    bad("Jdes", math.inf, "Inf", "inf"),
    bad("Jdes", math.nan, "NaN", "nan"),
    bad("Jdes", 2.0**31, "2^31", "2147483648"),
    bad("Jdes", "20", "'20'", None),
    bad("Jdes", "x", "'x'", "x"),
    bad("Jdes", True, "true", None),
    bad("Jdes", None, "[]", None, plan_core=False),
    bad("Jdes", 1 + 2j, "1+2i", None),
    bad("Jdes", [20, 30], "[20 30]", None),
    ok("Kdes", 50, "50", "50"),
    ok("Kdes", 0.5, "0.5", "0.5"),
    bad("Kdes", 0, "0", "0"),
    bad("Kdes", -1, "-1", "-1"),
    bad("Kdes", "x", "'x'", "x"),
    bad("Kdes", False, "false", None),
    ok("Kmin", 1, "1", "1"),
    bad("Kmin", 0, "0", "0"),
    bad("Kmin", math.inf, "Inf", "inf"),
    ok("fmin", None, "[]", None, plan_core=False),
    ok("fmin", 0.05, "0.05", "0.05"),
    bad("fmin", 0, "0", "0"),
    bad("fmin", -1, "-1", "-1"),
    bad("fmin", "low", "'low'", "low"),
    ok("fmax", 4, "4", "4"),
    ok("fmax", 5, "5", "5"),                 # fs/2
    bad("fmax", 5.5, "5.5", "5.5", identifier="kovrel:lpsd:range"),
    bad("fmax", 0, "0", "0"),
    ok("olap", 0, "0", "0"),
    ok("olap", 0.5, "0.5", "0.5"),
    ok("olap", 0.99, "0.99", "0.99"),
    ok("olap", "rov", "'rov'", "rov"),
    ok("olap", "ROV", "'ROV'", "ROV"),
    ok("olap", "Rov", "'Rov'", "Rov"),
    bad("olap", 1, "1", "1"),
    bad("olap", -0.1, "-0.1", "-0.1"),
    bad("olap", math.nan, "NaN", "nan"),
    bad("olap", "half", "'half'", "half"),
    bad("olap", True, "true", None),
    bad("olap", [0.5], "{0.5}", None),
    ok("order", -1, "-1", "-1"),
    ok("order", 0, "0", "0"),
    ok("order", 1.0, "1", "1.0"),
    ok("order", 2, "2", "2"),
    bad("order", 3, "3", "3"),
    bad("order", -2, "-2", "-2"),
    bad("order", 0.5, "0.5", "0.5"),
    bad("order", "line", "'line'", "line"),
    bad("order", True, "true", None),
    ok("average", "mean", "'mean'", "mean"),
    ok("average", "median", "'median'", "median"),
    ok("average", "MEDIAN", "'MEDIAN'", "MEDIAN"),
    ok("average", "Mean", "'Mean'", "Mean"),
    bad("average", "mode", "'mode'", "mode"),
    bad("average", "", "''", "", plan_core=False),
    bad("average", 1, "1", None),
    ok("scaling", "density", "'density'", "density"),
    ok("scaling", "Spectrum", "'Spectrum'", "Spectrum"),
    ok("scaling", "ASD", "'ASD'", "ASD", cross=False),
    bad("scaling", "power", "'power'", "power"),
    bad("scaling", 2, "2", None),
]


def spelling(front, option):
    return {"octave": option, "python": option.lower(), "cli": "--" + option.lower()}[front]


def words(front, option, message):
    """A refusal's text without the front end's prefix, the option named @."""
    text = re.sub(r"^(kovrel_\w+: )?(### )?", "", message.strip())
    # The plan's refusals that depend on the window or the range name the
    # option as the m-functions do.
    for name in {spelling(front, option), option}:
        text = re.sub(r"(?<![\w-])" + re.escape(name) + r"(?![\w])", "@", text)
    return text


def python_kwargs(case):
    kw = {"jdes": BASE_JDES}
    kw[case.option.lower()] = case.py
    return kw


def run_python(fn, case, *data):
    try:
        res = fn(*data, FS, **python_kwargs(case))
    except (ValueError, TypeError) as e:
        return ("refused", getattr(e, "identifier", None), words("python", case.option, str(e)),
                None)
    return ("ok", None, None, res)


def octave_args(case):
    args = f"'{case.option}', {case.oct}"
    if case.option != "Jdes":
        args += f", 'Jdes', {BASE_JDES}"
    return args


def octave_opts(case):
    s = f"struct ('{case.option}', {{{case.oct}}})"
    if case.option != "Jdes":
        s = f"setfield ({s}, 'Jdes', {BASE_JDES})"
    return s


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(21)
    x = rng.standard_normal(N)
    y = 0.5 * x + rng.standard_normal(N)
    return x, y


@pytest.fixture(scope="module")
def octave_outcomes(octave, data):
    x, y = data
    calls = []
    for k, c in enumerate(CASES):
        calls.append(f"""
try
  [P, f] = kovrel_lpsd (x, {FS}, {octave_args(c)});
  kv_put ('l{k}', P); kv_put ('lf{k}', f);
catch e
  kv_put ('l{k}_id', e.identifier); kv_put ('l{k}_msg', e.message);
end
try
  [P, f] = kovrel_cpsd (x, y, {FS}, {octave_args(c)});
  kv_put ('c{k}', P);
catch e
  kv_put ('c{k}_id', e.identifier); kv_put ('c{k}_msg', e.message);
end
try
  p = kovrel_plan_core ({N}, {FS}, setfield ({octave_opts(c)}, 'warn', false));
  kv_put ('p{k}', p.f);
catch e
  kv_put ('p{k}_id', e.identifier); kv_put ('p{k}_msg', e.message);
end
""")
    return octave.run("x = kv_get ('x'); y = kv_get ('y');\n" + "".join(calls),
                      {"x": x, "y": y})


def octave_outcome(out, tag, k, option):
    if f"{tag}{k}_id" in out:
        return ("refused", out[f"{tag}{k}_id"], words("octave", option, out[f"{tag}{k}_msg"]),
                None)
    return ("ok", None, None, out[f"{tag}{k}"])


def run_cli(exe, path, case):
    args = [exe, str(path), "--format", "float64", "--fs", repr(FS), "--quiet"]
    if case.option != "Jdes":
        args += ["--jdes", str(BASE_JDES)]
    args += [f"--{case.option.lower()}={case.cli}"]
    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=120)
    if r.returncode == 0:
        rows = [line.split(",") for line in r.stdout.splitlines()]
        cols = {name: np.array([float(v[i]) for v in rows[1:]])
                for i, name in enumerate(rows[0])}
        return ("ok", None, None, cols)
    assert r.returncode == 2, (case, r.returncode, r.stderr)
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("### "), (case, r.stderr)
    return ("refused", None, words("cli", case.option, lines[0]), None)


def estimate_of(res, scaling):
    return {"density": res.psd, "spectrum": res.ps, "asd": res.asd}[scaling]


@pytest.mark.parametrize("k", range(len(CASES)),
                         ids=[f"{c.option}={c.oct}" for c in CASES])
def test_every_front_end_takes_or_refuses_an_option_value_alike(k, data, octave_outcomes,
                                                                tmp_path):
    case = CASES[k]
    x, y = data
    cross_ok = case.ok if case.cross is None else case.cross
    outcomes = {
        "kovrel_lpsd": (octave_outcome(octave_outcomes, "l", k, case.option), case.ok),
        "kovrel_cpsd": (octave_outcome(octave_outcomes, "c", k, case.option), cross_ok),
        "kovrel.lpsd": (run_python(kovrel.lpsd, case, x), case.ok),
        "kovrel.cpsd": (run_python(kovrel.cpsd, case, x, y), cross_ok),
    }
    if case.plan_core:
        outcomes["kovrel_plan_core"] = (octave_outcome(octave_outcomes, "p", k, case.option),
                                        case.ok)
    if case.cli is not None:
        path = tmp_path / "x.bin"
        x.astype("<f8").tofile(path)
        outcomes["kovrel-lpsd"] = (run_cli(cli_program(), path, case), case.ok)

    for front, ((state, _, _, _), want) in outcomes.items():
        assert (state == "ok") == want, (front, case, outcomes[front][0][:3])
    refusals = {f: o[0] for f, o in outcomes.items() if o[0][0] == "refused"}
    if case.option != "scaling" or not case.ok:
        # One identifier (the command line has none to show) and one text.
        ids = {o[1] for f, o in refusals.items() if f != "kovrel-lpsd"}
        assert ids <= {case.identifier}, (case, refusals)
        texts = {o[2] for o in refusals.values()}
        assert len(texts) <= 1, (case, texts)
    else:
        # 'asd' of a cross spectrum: refused by both cross functions alike.
        assert {o[1] for o in refusals.values()} <= {"kovrel:lpsd:scaling"}
        assert set(refusals) <= {"kovrel_cpsd", "kovrel.cpsd"}

    if not case.ok:
        return
    # Accepted: the same bits everywhere.
    scaling = case.py.lower() if case.option == "scaling" else "density"
    py = outcomes["kovrel.lpsd"][0][3]
    assert_same_bits(outcomes["kovrel_lpsd"][0][3].ravel(), estimate_of(py, scaling),
                     f"kovrel_lpsd and kovrel.lpsd, {case}")
    if "kovrel_plan_core" in outcomes:
        assert_same_bits(outcomes["kovrel_plan_core"][0][3].ravel(), py.f,
                         f"kovrel_plan_core's f, {case}")
    if "kovrel-lpsd" in outcomes:
        cols = outcomes["kovrel-lpsd"][0][3]
        label = {"density": "Pxx_1", "spectrum": "P_1", "asd": "ASD_1"}[scaling]
        assert_same_bits(cols["f"], py.f, f"kovrel-lpsd's f, {case}")
        assert_same_bits(cols[label], estimate_of(py, scaling), f"kovrel-lpsd, {case}")
    if cross_ok:
        pc = outcomes["kovrel.cpsd"][0][3]
        assert_same_bits(outcomes["kovrel_cpsd"][0][3].ravel(), pc.estimate.ravel(),
                         f"kovrel_cpsd and kovrel.cpsd, {case}")


# ---- the table and what is written from it ----

TABLE = {row["name"]: row for row in _kovrel.option_table()}

SIGNATURES = [kovrel.lpsd, kovrel.lpsd_plan, kovrel.cpsd, kovrel.coherence, kovrel.tfestimate,
              kovrel.lpsd_stream, kovrel.cpsd_stream, kovrel.coherence_stream,
              kovrel.tfestimate_stream]


def test_the_table_holds_every_option_once_with_its_identifier():
    assert list(TABLE) == ["window", "psll", "Jdes", "Kdes", "Kmin", "fmin", "fmax", "olap",
                           "order", "average", "scaling", "stretch", "step", "percentiles",
                           "level", "gaps", "scale", "unit",
                           "conf"]
    for name, row in TABLE.items():
        assert row["identifier"] == "kovrel:lpsd:" + name
        assert row["help"] and "\n" not in row["help"]
        if row["words"]:
            assert all(w == w.lower() for w in row["words"])


@pytest.mark.parametrize("fn", SIGNATURES, ids=lambda f: f.__name__)
def test_python_keyword_defaults_are_the_tables(fn):
    params = inspect.signature(fn).parameters
    seen = 0
    for name, row in TABLE.items():
        p = params.get(name.lower())
        if p is None:
            continue
        seen += 1
        assert p.default == row["default"], (fn.__name__, name, p.default, row["default"])
    assert seen >= 8, fn.__name__


def test_python_docstrings_list_every_option_in_the_tables_words():
    doc = inspect.getdoc(kovrel.lpsd)
    for name, row in TABLE.items():
        assert re.search(r"^(\w+, )*" + name.lower() + r"\b", doc, re.M), name
        for w in row["words"]:
            assert f"'{w}'" in doc, (name, w)
        if row["default"] is not None and name != "window":
            d = row["default"]
            shown = f"{d:g}" if isinstance(d, float) else str(d)
            pattern = r"default\s+(``)?'?" + re.escape(shown) + r"\b"
            assert re.search(pattern, doc), (name, shown)


def test_the_command_lines_help_lists_the_tables_options():
    exe = cli_program()
    r = subprocess.run([exe, "--help"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0
    text = " ".join(r.stdout.split())
    for name, row in TABLE.items():
        assert f"--{name.lower()} " in text, name
        assert " ".join(row["help"].split()) in text, name


def test_python_reads_the_channel_limit_from_the_engine():
    assert _kovrel.MAX_CHANNELS == 4096
    with pytest.raises(ValueError):
        kovrel.lpsd(np.zeros((_kovrel.MAX_CHANNELS + 1, 4)), 1.0, jdes=2)
