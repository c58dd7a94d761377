"""A plan made once and given to the estimates (plan=): every result the
same bits as the same options give without it, for arrays, records read
block by block and a Dask cluster; the plan kept in a file (save, load,
the command line's --save-plan and --plan) the same plan byte for byte in
every front end; a plan for other data, an option that would reshape it and
a file that is no plan refused in the same words everywhere."""

import dataclasses
import os
import subprocess

import numpy as np
import pytest

import kovrel
from conftest import assert_same_bits, cli_program

FS = 50.0
N = 6000
COLUMNS = ("f", "rdes", "rpp", "L", "m", "n", "r", "navg", "hop")

# Settings that shape a plan, each a plan of its own kind.
SHAPES = [dict(jdes=40), dict(),
          dict(window="kaiser", psll=88.8, jdes=25, olap="ROV"),
          dict(window="Flattop", psll=80, fmin=0.2, fmax=20.0, jdes=30),
          dict(window="Hanning", kdes=30, kmin=3, olap=0.4, jdes=50)]
# Run options, which combine with a plan.
RUNS = [dict(), dict(order=1, average="MEDIAN")]


def data(channels=2, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((channels, N))
    x[1] += 0.6 * np.convolve(x[0], [0.5, 0.3, 0.1], mode="same")
    return x


def assert_same_result(got, want):
    assert type(got) is type(want)
    for f in dataclasses.fields(want):
        a, b = getattr(got, f.name), getattr(want, f.name)
        if isinstance(b, np.ndarray):
            assert_same_bits(a, b, f.name)
        elif f.name in ("window", "plan"):
            continue
        elif b is None:
            assert a is None, f.name
        else:
            assert a == b, (f.name, a, b)
    for c in COLUMNS:
        assert_same_bits(getattr(got.plan, c), getattr(want.plan, c), "plan." + c)


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: ",".join(s) or "defaults")
def test_a_reused_plan_gives_the_results_of_its_options(shape):
    x = data()
    plan = kovrel.lpsd_plan(N, FS, **shape)
    for run in RUNS:
        assert_same_result(kovrel.lpsd(x, FS, plan=plan, **run), kovrel.lpsd(x, FS, **shape, **run))
        for fn in (kovrel.cpsd, kovrel.coherence, kovrel.tfestimate):
            assert_same_result(fn(x[0], x[1], FS, plan=plan, **run),
                               fn(x[0], x[1], FS, **shape, **run))
        assert_same_result(kovrel.cpsd(x, None, FS, plan=plan, scaling="spectrum", **run),
                           kovrel.cpsd(x, None, FS, scaling="spectrum", **shape, **run))
    # The same plan serves another record of the same size.
    y = data(seed=9)
    assert_same_result(kovrel.lpsd(y[1], FS, plan=plan), kovrel.lpsd(y[1], FS, **shape))


def test_records_read_block_by_block_take_a_plan(tmp_path):
    x = data()
    path = tmp_path / "x.bin"
    x.T.astype("<f8").tofile(path)
    rec = kovrel.RawRecord(path, "float64", channels=2)
    shape = dict(jdes=35, olap="rov", window="hanning")
    plan = kovrel.lpsd_plan(N, FS, **shape)
    assert_same_result(kovrel.lpsd_stream(rec, FS, plan=plan, chunk=777),
                       kovrel.lpsd_stream(rec, FS, **shape))
    for fn, ref in ((kovrel.cpsd_stream, kovrel.cpsd), (kovrel.coherence_stream, kovrel.coherence),
                    (kovrel.tfestimate_stream, kovrel.tfestimate)):
        assert_same_result(fn(rec, FS, plan=plan, chunk=1000),
                           ref(x.T, None, FS, axis=0, **shape))
    assert_same_result(kovrel.lpsd_stream(iter(np.array_split(x[0], 7)), FS, n_samples=N,
                                          plan=plan),
                       kovrel.lpsd(x[0], FS, **shape))


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_dask_run_takes_a_plan(tmp_path):
    distributed = pytest.importorskip("distributed")
    x = data()
    path = tmp_path / "x.bin"
    x.T.astype("<f8").tofile(path)
    rec = kovrel.RawRecord(path, "float64", channels=2)
    plan = kovrel.lpsd_plan(N, FS, jdes=30)
    with distributed.Client(n_workers=1, threads_per_worker=1, processes=False,
                            dashboard_address=None) as client:
        assert_same_result(kovrel.distributed.lpsd(rec, FS, client=client, tasks=3, plan=plan),
                           kovrel.lpsd(x.T, FS, axis=0, jdes=30))
        with pytest.raises(kovrel.KovrelError, match="'jdes' shapes the plan"):
            kovrel.distributed.cpsd(rec, FS, client=client, plan=plan, jdes=31)
        with pytest.raises(kovrel.KovrelError, match="the plan is for N = 6000"):
            kovrel.distributed.coherence(rec, 2 * FS, client=client, plan=plan)
        # Each task holds its slice of the plan's geometry to the rule.
        navg = plan.navg.copy()
        navg[-1] += 1
        with pytest.raises(kovrel.KovrelError, match="hop or count of frequency"):
            kovrel.distributed.lpsd(rec, FS, client=client, tasks=3,
                                    plan=dataclasses.replace(plan, navg=navg))


# A plan rebuilt with one frequency's geometry changed: column, frequency,
# change, and the refusal (the estimator's, raised before any work).
EDITS = [("navg", 3, +1, "the segment length, hop or count of frequency 3 does not follow "
                         "from its L and the plan's olap: the plan was changed after it was "
                         "made; make it again"),
         ("n", 0, -1, "the segment length, hop or count of frequency 0 does not follow"),
         ("hop", 19, +1, "the segment length, hop or count of frequency 19 does not follow"),
         ("navg", 7, +0.5, "navg[7] = "),
         ("hop", 2, np.nan, "hop[2] = nan is not a whole number from 0 to 2^53")]


def test_a_plan_rebuilt_with_other_geometry_is_refused_never_run(tmp_path):
    x = data()
    plan = kovrel.lpsd_plan(N, FS, jdes=20, olap=0.5)
    path = tmp_path / "x.bin"
    x.T.astype("<f8").tofile(path)
    rec = kovrel.RawRecord(path, "float64", channels=2)
    calls = [lambda p: kovrel.lpsd(x, FS, plan=p),
             lambda p: kovrel.cpsd(x[0], x[1], FS, plan=p),
             lambda p: kovrel.lpsd_stream(x, FS, plan=p),
             lambda p: kovrel.tfestimate_stream(rec, FS, plan=p)]
    for column, j, change, text in EDITS:
        v = getattr(plan, column).copy()
        v[j] += change
        edited = dataclasses.replace(plan, **{column: v})
        for k, call in enumerate(calls):
            with pytest.raises(kovrel.KovrelError) as err:
                call(edited)
            assert str(err.value).startswith(text), (column, j, k, str(err.value))
    # The plan as made runs, as the options that made it do.
    assert_same_result(kovrel.lpsd(x, FS, plan=plan), kovrel.lpsd(x, FS, jdes=20, olap=0.5))


MISFITS = [  # n_samples, fs, the message
    (N - 1, FS, "the plan is for N = 6000 samples at fs = 50, the data have N = 5999 samples "
                "at fs = 50; make a plan for these data"),
    (N, 25.0, "the plan is for N = 6000 samples at fs = 50, the data have N = 6000 samples "
              "at fs = 25; make a plan for these data"),
    (N, np.nextafter(FS, 100), "the data have N = 6000 samples at fs = 50.000000000000007"),
]
SHAPING = [("window", "hanning"), ("psll", 100.0), ("jdes", 41), ("kdes", 10.0), ("kmin", 3.0),
           ("fmin", 0.5), ("fmax", 5.0), ("olap", "rov"), ("olap", 0.5)]


def test_a_plan_for_other_data_or_reshaped_is_refused_in_the_engines_words():
    plan = kovrel.lpsd_plan(N, FS, jdes=20)
    x = data()
    for n, fs, text in MISFITS:
        for call in (lambda: kovrel.lpsd(x[0][:n] if n <= N else x[0], fs, plan=plan),
                     lambda: kovrel.tfestimate(x[0][:n], x[1][:n], fs, plan=plan)):
            with pytest.raises(kovrel.KovrelError) as err:
                call()
            assert err.value.identifier == "kovrel:lpsd:plan"
            assert text in str(err.value)
    for name, value in SHAPING:
        for fn in (kovrel.lpsd, lambda v, fs, **k: kovrel.cpsd(v[0], v[1], fs, **k)):
            with pytest.raises(kovrel.KovrelError) as err:
                fn(x, FS, plan=plan, **{name: value})
            assert err.value.identifier == "kovrel:lpsd:plan"
            assert str(err.value).startswith(f"'{name}' shapes the plan and cannot be given "
                                             "together with a plan"), str(err.value)
    # An option at its default is no option given; the run's options combine.
    kovrel.lpsd(x, FS, plan=plan, jdes=1000, window="HFT116D", olap=0.0, order=2,
                scaling="asd", average="median")
    for bad in (42, "plan", {"f": plan.f}, dataclasses.asdict):
        with pytest.raises(TypeError, match="'plan' must be a plan"):
            kovrel.lpsd(x, FS, plan=bad)


def test_a_saved_plan_loads_as_the_same_plan_and_is_the_command_lines_file(tmp_path):
    x = data()
    for shape in SHAPES:
        plan = kovrel.lpsd_plan(N, FS, **shape)
        path = tmp_path / "p.plan"
        plan.save(path)
        back = kovrel.lpsd_plan_load(path)
        for c in COLUMNS:
            assert_same_bits(getattr(back, c), getattr(plan, c), c)
        for f in ("n_samples", "fs", "fmin", "fmax", "jdes", "kdes", "kmin", "olap", "ravg",
                  "rmin", "mainlobe"):
            assert getattr(back, f) == getattr(plan, f), f
        assert back.window.name == plan.window.name
        assert_same_bits(back.window.win, plan.window.win, "window")
        assert_same_result(kovrel.lpsd(x, FS, plan=back), kovrel.lpsd(x, FS, **shape))
        with pytest.raises(dataclasses.FrozenInstanceError):
            back.f = None
        with pytest.raises(ValueError):
            back.f[0] = 1.0


CLI_SHAPES = [("--jdes 40", dict(jdes=40)),
              ("--window Kaiser --psll 133.7 --olap rov --jdes 40",
               dict(window="Kaiser", psll=133.7, olap="rov", jdes=40)),
              ("--window flattop --psll 70 --fmin 0.3 --fmax 20 --jdes 33",
               dict(window="flattop", psll=70, fmin=0.3, fmax=20.0, jdes=33))]


@pytest.mark.parametrize("args,shape", CLI_SHAPES, ids=[a for a, _ in CLI_SHAPES])
def test_the_command_lines_plan_file_is_pythons_byte_for_byte(tmp_path, args, shape):
    exe = cli_program()
    x = data()
    rec = tmp_path / "x.bin"
    x[0].astype("<f8").tofile(rec)
    saved = tmp_path / "cli.plan"
    subprocess.run([exe, str(rec), "--format", "float64", "--fs", str(FS), *args.split(),
                    "--save-plan", str(saved), "--out", str(tmp_path / "a.csv"), "--quiet"],
                   check=True, capture_output=True, timeout=120)
    plan = kovrel.lpsd_plan(N, FS, **shape)
    mine = tmp_path / "py.plan"
    plan.save(mine)
    assert saved.read_bytes() == mine.read_bytes()
    # The program runs a Python plan as its own; the spectrum of another
    # record on it is Python's on the plan, bit for bit.
    other = tmp_path / "y.bin"
    x[1].astype("<f8").tofile(other)
    out = tmp_path / "b.csv"
    subprocess.run([exe, str(other), "--format", "float64", "--fs", str(FS), "--plan",
                    str(mine), "--out", str(out), "--quiet"], check=True, capture_output=True,
                   timeout=120)
    cols = np.genfromtxt(out, delimiter=",", names=True)
    res = kovrel.lpsd(x[1], FS, plan=plan)
    assert_same_bits(cols["f"], res.f, "f")
    assert_same_bits(cols["Pxx_1"], res.estimate, "Pxx")


def damaged(image):
    cut = image[: len(image) // 2]
    flipped = bytearray(image)
    flipped[len(image) // 3] ^= 1
    return [("empty", b"", "holds no plan"), ("text", b"f,Pxx\n1,2\n", "holds no plan"),
            ("cut", cut, "cut short"), ("longer", image + b"\0", "bytes after its end"),
            ("flipped", bytes(flipped), "check sum")]


def test_a_file_that_is_no_plan_is_refused_alike_by_python_and_the_command_line(tmp_path):
    plan = kovrel.lpsd_plan(N, FS, jdes=20)
    good = tmp_path / "good.plan"
    plan.save(good)
    x = data()
    rec = tmp_path / "x.bin"
    x[0].astype("<f8").tofile(rec)
    try:
        exe = cli_program()
    except pytest.skip.Exception:
        exe = None
    for what, image, reason in damaged(good.read_bytes()):
        path = tmp_path / (what + ".plan")
        path.write_bytes(image)
        with pytest.raises(kovrel.KovrelError) as err:
            kovrel.lpsd_plan_load(path)
        assert err.value.identifier == "kovrel:lpsd:plan"
        assert reason in str(err.value), what
        if exe:
            r = subprocess.run([exe, str(rec), "--format", "float64", "--fs", str(FS), "--plan",
                                str(path)], capture_output=True, text=True, timeout=120)
            assert r.returncode == 2, what
            assert r.stderr.startswith("### ") and str(err.value) in r.stderr, (what, r.stderr)
    if exe:
        # The misfit and the conflict in the same words as Python's.
        r = subprocess.run([exe, str(rec), "--format", "float64", "--fs", "25", "--plan",
                            str(good)], capture_output=True, text=True, timeout=120)
        assert r.returncode == 2
        with pytest.raises(kovrel.KovrelError) as err:
            kovrel.lpsd(x[0], 25.0, plan=plan)
        assert r.stderr == f"### {err.value}\n"
        r = subprocess.run([exe, str(rec), "--format", "float64", "--fs", str(FS), "--plan",
                            str(good), "--kmin", "3"], capture_output=True, text=True, timeout=120)
        assert r.returncode == 2
        assert r.stderr == ("### '--kmin' shapes the plan and cannot be given together with a "
                            "plan; give it when the plan is made\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="not a regular file"):
        kovrel.lpsd_plan_load(fifo)
    with pytest.raises(ValueError, match="not a regular file"):
        plan.save(fifo)
    assert (tmp_path / "fifo").is_fifo()
    with pytest.raises(ValueError, match="not a regular file"):
        plan.save(tmp_path)
    assert not [p for p in os.listdir(tmp_path) if ".part-" in p]


def _body(message):
    """An error's text without its front end's framing (the function's name,
    the "### " of the gateways)."""
    message = message.strip()
    if ": " in message.split(" ")[0] + " ":
        message = message.split(": ", 1)[1]
    return message[4:] if message.startswith("### ") else message


def test_one_failure_reads_alike_in_octave_python_and_the_command_line(tmp_path, octave):
    # Two failures each front end can meet with the same plan: the data
    # of another length (refused by the plan's fit) and a plan edited by
    # hand (refused by the estimator, which names the frequency in the
    # front end's own way: L(20) in Octave, frequency 19 in Python). Same
    # text and identifier everywhere; the command line shows the text.
    x = data()
    plan = kovrel.lpsd_plan(N, FS, jdes=20, olap=0.5)
    edited = dataclasses.replace(plan, hop=plan.hop + (np.arange(20) == 19))
    got = octave.run("""
        x = kv_get ('x');
        p = kovrel_lpsd_plan (6000, 50, 'Jdes', 20, 'olap', 0.5);
        q = p;
        q.hop(20) += 1;
        calls = {@() kovrel_lpsd (x(1:end-1), 50, 'plan', p), ...
                 @() kovrel_lpsd (x, 50, 'plan', q), ...
                 @() kovrel_cpsd (x, x, 50, 'plan', q)};
        for k = 1:numel (calls)
          try
            calls{k} ();
            kv_put (sprintf ('m%d', k), 'ran');
          catch err
            kv_put (sprintf ('m%d', k), err.message);
            kv_put (sprintf ('i%d', k), err.identifier);
          end
        end
    """, {"x": x[0]})
    want = []
    for call in (lambda: kovrel.lpsd(x[0][:-1], FS, plan=plan),
                 lambda: kovrel.lpsd(x[0], FS, plan=edited),
                 lambda: kovrel.cpsd(x[0], x[0], FS, plan=edited)):
        with pytest.raises(kovrel.KovrelError) as err:
            call()
        want.append((str(err.value), err.value.identifier))
    for k, (text, ident) in enumerate(want, 1):
        assert _body(got[f"m{k}"]) == text.replace("frequency 19", "L(20)"), k
        assert got[f"i{k}"] == ident, k
    # The command line on the same plan, kept in a file, and a record one
    # sample short.
    exe = cli_program()
    saved = tmp_path / "p.plan"
    plan.save(saved)
    rec = tmp_path / "x.bin"
    x[0][:-1].astype("<f8").tofile(rec)
    proc = subprocess.run([exe, str(rec), "--format", "float64", "--fs", str(FS), "--plan",
                           str(saved), "--out", str(tmp_path / "a.csv")],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 2
    assert want[0][0] in proc.stderr, proc.stderr
    assert not (tmp_path / "a.csv").exists()
