"""Spectra over time: every stretch bit for bit the estimate of its slice
alone (arrays, records on disk, iterables of chunks), the statistics over
stretches against NumPy's, the refusals of every front end's words, and
the plots."""

import warnings

import numpy as np
import pytest

import kovrel
from conftest import assert_same_bits

FS = 50.0


def record(n, c=1, seed=3):
    rng = np.random.default_rng(seed)
    common = rng.standard_normal(n)
    x = np.stack([rng.standard_normal(n) + 0.6 * common + 0.01 * np.arange(n) / n
                  for _ in range(c)])
    # A loud stretch in the middle: the stretches differ beyond their scatter.
    x[:, n // 2:n // 2 + 400] *= 20
    return x[0] if c == 1 else x


OPTS = dict(jdes=60, kdes=10)

# what, samples, channels, stretch s, step s (None: the stretch), options
CASES = [
    ("side by side, a partial stretch dropped", 6100, 1, 20.0, None, {}),
    ("overlapping, detrended, recommended overlap", 6000, 1, 30.0, 10.0,
     dict(order=1, olap="rov")),
    ("apart, median, two channels", 6000, 2, 16.0, 40.0, dict(average="median")),
    ("asd of three channels, overlap by all but one sample", 2400, 3, 47.98, 0.02,
     dict(scaling="asd")),
]


@pytest.mark.parametrize("what,n,c,stretch,step,opts", CASES, ids=[c[0] for c in CASES])
def test_every_stretch_is_lpsd_of_its_slice_bit_for_bit(what, n, c, stretch, step, opts):
    x = record(n, c)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sg = kovrel.spectrogram(x, FS, stretch=stretch, step=step, **OPTS, **opts)
    S = int(round(stretch * FS))
    T = S if step is None else int(round(step * FS))
    count = (n - S) // T + 1
    assert (sg.stretch, sg.step, sg.count) == (S, T, count)
    assert sg.dropped == n - ((count - 1) * T + S)
    assert [str(w.message) for w in caught if "whole stretch" in str(w.message)] == (
        [f"kovrel.spectrogram: the last {sg.dropped} samples ({sg.dropped / FS:g} s) fill no "
         f"whole stretch of {S} samples and are not estimated"] if sg.dropped else [])
    assert_same_bits(sg.t, np.arange(count) * T / FS, "start times")
    for k in range(count):
        part = x[..., k * T:k * T + S]
        want = kovrel.lpsd(part, FS, **OPTS, **opts)
        assert_same_bits(sg.estimate[k], want.estimate, f"{what}: stretch {k}")
        assert_same_bits(sg.sd[k], want.sd, f"{what}: sd of stretch {k}")
        assert_same_bits(sg.K[k], want.K, f"{what}: K of stretch {k}")
        assert_same_bits(sg.K_eff[k], want.K_eff, f"{what}: Keff of stretch {k}")
        assert_same_bits(sg.f, want.f, "frequencies")
    # The loud stretch stands out at every frequency (the median passes
    # over a burst within a stretch, the mean does not), where some
    # stretches miss it.
    if opts.get("average") != "median" and T >= 100:
        top = np.max(sg.values, axis=0) / np.min(sg.values, axis=0)
        assert np.all(top > 3)


CROSS = [
    ("cpsd", "cpsd", dict(scaling="spectrum")),
    ("coherence", "coherence", {}),
    ("tfestimate", "tfestimate", dict(olap=0.5)),
]


@pytest.mark.parametrize("kind,fn,opts", CROSS, ids=[c[0] for c in CROSS])
def test_cross_estimates_per_stretch_are_those_of_each_slice(kind, fn, opts):
    x = record(5000, 3, seed=8)
    sg = kovrel.spectrogram(x[0], FS, y=x[1:], stretch=30.0, step=20.0, estimate=kind, **OPTS,
                            **opts)
    assert sg.estimate.shape == (sg.count, 1, 2, len(sg.f))
    for k in range(sg.count):
        part = x[:, k * 1000:k * 1000 + 1500]
        want = getattr(kovrel, fn)(part[0], part[1:], FS, **OPTS, **opts)
        assert_same_bits(sg.estimate[k], want.estimate.reshape(sg.estimate[k].shape),
                         f"{kind}: stretch {k}")
    # Every pair of one matrix of channels, the diagonal included.
    sg = kovrel.spectrogram(x, FS, stretch=50.0, estimate=kind, **OPTS, **opts)
    want = getattr(kovrel, fn)(x[:, 2500:], None, FS, **OPTS, **opts)
    assert_same_bits(sg.estimate[1], want.estimate, f"{kind}: the matrix of stretch 1")


def test_records_on_disk_and_chunks_give_the_arrays_numbers(tmp_path):
    x = record(7000, 2, seed=5)
    want = kovrel.spectrogram(x, FS, stretch=40.0, step=25.0, **OPTS)
    path = tmp_path / "rec.bin"
    x.T.astype(">f8").tofile(path)
    rec = kovrel.RawRecord(str(path), "float64", byte_order="big", channels=2)
    for chunk in (1, 333, 2000, 7000):
        if chunk == 1:
            got = kovrel.spectrogram(rec, FS, stretch=40.0, step=25.0, chunk=chunk, jdes=8,
                                     kdes=10)
            small = kovrel.spectrogram(x, FS, stretch=40.0, step=25.0, jdes=8, kdes=10)
            assert_same_bits(got.estimate, small.estimate, "blocks of one sample")
            continue
        got = kovrel.spectrogram(rec, FS, stretch=40.0, step=25.0, chunk=chunk, **OPTS)
        assert_same_bits(got.estimate, want.estimate, f"a raw record in blocks of {chunk}")
        assert_same_bits(got.percentiles, want.percentiles, "its percentiles")
    rng = np.random.default_rng(2)
    cuts = np.sort(rng.choice(np.arange(1, 7000), 40, replace=False))
    chunks = (x[:, a:b] for a, b in zip(np.r_[0, cuts], np.r_[cuts, 7000]))
    got = kovrel.spectrogram(chunks, FS, stretch=40.0, step=25.0, n_samples=7000, **OPTS)
    assert_same_bits(got.estimate, want.estimate, "an iterable of chunks")
    h5py = pytest.importorskip("h5py")
    with h5py.File(tmp_path / "rec.h5", "w") as f:
        f["x"] = x.T
    got = kovrel.spectrogram(kovrel.HDF5Record(str(tmp_path / "rec.h5"), "/x"), FS,
                             stretch=40.0, step=25.0, chunk=999, **OPTS)
    assert_same_bits(got.estimate, want.estimate, "an HDF5Record")


def test_percentiles_and_levels_are_numpys_over_the_stacked_spectra():
    x = record(20000, 2, seed=9)
    q = [0, 5, 12.5, 50, 95, 99.9, 100]
    sg = kovrel.spectrogram(x, FS, stretch=10.0, step=7.0, percentiles=q, level=0.05,
                            scaling="spectrum", **OPTS)
    assert sg.percentiles.shape == (len(q), 2, len(sg.f))
    assert_same_bits(sg.percentiles, np.percentile(sg.estimate, q, axis=0), "percentiles")
    assert_same_bits(sg.above, np.mean(sg.estimate > 0.05, axis=0), "fraction above")
    assert_same_bits(sg.median, np.median(sg.estimate, axis=0), "median")
    # Magnitudes for complex estimates; NaN stretches give NaN percentiles.
    tf = kovrel.spectrogram(x[0], FS, y=x[1], stretch=40.0, estimate="tfestimate", **OPTS)
    assert_same_bits(tf.values, np.hypot(tf.estimate.real, tf.estimate.imag), "|H|")
    assert_same_bits(tf.percentiles, np.percentile(tf.values, [5, 50, 95], axis=0),
                     "percentiles of |H|")
    y = x[0].copy()
    y[12345] = np.nan
    with pytest.warns(kovrel.KovrelWarning, match="NaN or Inf"):
        sg = kovrel.spectrogram(y, FS, stretch=40.0, **OPTS)
    bad = np.isnan(sg.estimate).any(axis=0)
    assert bad.any() and np.all(np.isnan(sg.percentiles[:, bad]))
    assert_same_bits(sg.percentiles[:, ~bad], np.percentile(sg.estimate[:, ~bad], [5, 50, 95],
                                                            axis=0), "beside NaN")


BAD = [
    # options, message, identifier
    (dict(stretch=200.0), "stretch of 200 s (10000 samples) is longer than the record "
     "(4000 samples, 80 s at fs = 50)", "kovrel:lpsd:stretch"),
    (dict(stretch=0.5), "stretch of 0.5 s (25 samples) is shorter than the plan allows",
     "kovrel:lpsd:stretch"),
    (dict(stretch=0.001), "stretch of 0.001 s is less than one sample at fs = 50",
     "kovrel:lpsd:stretch"),
    (dict(stretch=10.0, step=0), "'step' must be positive (got 0)", "kovrel:lpsd:step"),
    (dict(stretch=10.0, step=-2.5), "'step' must be positive (got -2.5)", "kovrel:lpsd:step"),
    (dict(stretch=10.0, step=0.001), "step of 0.001 s is less than one sample",
     "kovrel:lpsd:step"),
    (dict(stretch=0), "'stretch' must be positive (got 0)", "kovrel:lpsd:stretch"),
    (dict(stretch=-1), "'stretch' must be positive (got -1)", "kovrel:lpsd:stretch"),
    (dict(stretch=float("nan")), "'stretch' must be a finite real number",
     "kovrel:lpsd:stretch"),
    (dict(stretch=None), "stretch must be given", "kovrel:lpsd:stretch"),
    (dict(stretch=10.0, percentiles=[5, 101]), "'percentiles' must be percentages from 0 to "
     "100 (got 101)", "kovrel:lpsd:percentiles"),
    (dict(stretch=10.0, percentiles=[]), "percentiles must be a list",
     "kovrel:lpsd:percentiles"),
    (dict(stretch=10.0, level=float("inf")), "'level' must be a finite real number",
     "kovrel:lpsd:level"),
    (dict(stretch=10.0, estimate="welch"), "estimate must be one of", "kovrel:lpsd:option"),
    # A plan no record of these options takes is the plan's refusal, not the
    # stretch's.
    (dict(stretch=10.0, fmin=30.0), "fmin (30) must be below fmax", "kovrel:lpsd:range"),
]


@pytest.mark.parametrize("opts,message,identifier", BAD, ids=[b[1][:40] for b in BAD])
def test_bad_stretches_steps_and_statistics_are_refused_by_name(opts, message, identifier):
    x = record(4000)
    with pytest.raises(kovrel.KovrelError) as e:
        kovrel.spectrogram(x, FS, jdes=60, **opts)
    assert message in str(e.value)
    assert e.value.identifier == identifier
    with pytest.raises(TypeError):
        kovrel.spectrogram(x, FS, stretch="10")
    with pytest.raises(TypeError):
        kovrel.spectrogram(x, FS, stretch=10.0, percentiles="5")


def test_a_plan_for_the_stretch_is_taken_and_one_for_the_record_refused():
    x = record(6000)
    plan = kovrel.lpsd_plan(1000, FS, **OPTS)
    sg = kovrel.spectrogram(x, FS, stretch=20.0, plan=plan)
    assert_same_bits(sg.estimate, kovrel.spectrogram(x, FS, stretch=20.0, **OPTS).estimate)
    with pytest.raises(kovrel.KovrelError, match="the plan is for N = 6000 samples") as e:
        kovrel.spectrogram(x, FS, stretch=20.0, plan=kovrel.lpsd_plan(6000, FS, **OPTS))
    assert e.value.identifier == "kovrel:lpsd:plan"


def test_the_plots_label_time_log_frequency_and_the_colour_scale(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = record(30000, 2)
    sg = kovrel.spectrogram(x, FS, stretch=60.0, step=30.0, scaling="asd", **OPTS)
    ax = sg.plot(channel=1, unit="V")
    assert ax.get_yscale() == "log"
    assert ax.get_xlabel().startswith("Time")
    assert ax.get_ylabel() == "Frequency [Hz]"
    bar = ax.figure.axes[-1]
    assert "dB re 1 V" in bar.get_ylabel() and "Hz" in bar.get_ylabel()
    mesh = ax.collections[0]
    # One cell per stretch and frequency, in dB of the ASD.
    assert_same_bits(np.asarray(mesh.get_array()).reshape(len(sg.f), sg.count),
                     20 * np.log10(sg.estimate[:, 1].T), "the colours")
    ax.figure.savefig(tmp_path / "sg.png")
    plt.close("all")
    ax = sg.plot_percentiles(channel=0, unit="V")
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels == ["5 to 95 %", "median"]
    assert_same_bits(ax.lines[0].get_ydata(), np.median(sg.estimate[:, 0], axis=0), "median")
    ax.figure.savefig(tmp_path / "bands.png")
    plt.close("all")
    with pytest.raises(ValueError, match="channel"):
        sg.plot(channel=(0, 1))


CLI_CASES = [
    # what, channels, command-line options, spectrogram options
    ("psd, overlapping, percentiles and a level", 2,
     ["--stretch", "40", "--step", "25", "--percentiles", "10,50,90", "--level", "0.05",
      "--scaling", "spectrum"],
     dict(stretch=40.0, step=25.0, percentiles=[10, 50, 90], level=0.05, scaling="spectrum")),
    ("coherence of every pair, side by side", 3,
     ["--stretch", "30", "--estimate", "coherence", "--pairs", "all"],
     dict(stretch=30.0, estimate="coherence")),
    ("tf apart, median", 2, ["--stretch", "20", "--step", "45", "--estimate", "tf",
                            "--average", "median"],
     dict(stretch=20.0, step=45.0, estimate="tfestimate", average="median")),
]


@pytest.mark.parametrize("what,c,args,opts", CLI_CASES, ids=[k[0] for k in CLI_CASES])
def test_the_command_line_writes_every_stretch_as_python_has_it(tmp_path, what, c, args, opts):
    import subprocess
    from conftest import cli_program

    exe = cli_program()
    x = record(7100, c, seed=21)
    path = tmp_path / "x.bin"
    x.T.astype("<f8").tofile(path)
    out = tmp_path / "sg.csv"
    r = subprocess.run([exe, str(path), "--format", "float64", "--channels", str(c), "--fs",
                        str(FS), "--jdes", "60", "--kdes", "10", "--chunk", "777", "--out",
                        str(out)] + args, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sg = kovrel.spectrogram(x, FS, **OPTS, **opts)
    R = np.genfromtxt(out, delimiter=",", names=True)
    nf = len(sg.f)
    assert R.shape == (sg.count * nf,)
    assert_same_bits(R["stretch"], np.repeat(np.arange(1, sg.count + 1), nf), "stretch")
    assert_same_bits(R["t"], np.repeat(sg.t, nf), "t")
    assert_same_bits(R["f"], np.tile(sg.f, sg.count), "f")
    assert_same_bits(R["K"], sg.K.ravel(), "K")
    if sg.kind == "psd":
        for ch in range(c):
            assert_same_bits(R[f"P_{ch + 1}"], sg.estimate[:, ch].ravel(), f"P_{ch + 1}")
            for t, q in enumerate(sg.q):
                assert_same_bits(R[f"p{q:g}_{ch + 1}"], np.tile(sg.percentiles[t, ch], sg.count),
                                 f"p{q:g}")
            assert_same_bits(R[f"above_{ch + 1}"], np.tile(sg.above[ch], sg.count), "above")
    elif sg.kind == "coherence":
        for a in range(c):
            for b in range(a + 1, c):
                assert_same_bits(R[f"Cxy_{a + 1}_{b + 1}"], sg.estimate[:, a, b].ravel(), "Cxy")
                assert_same_bits(R[f"p50_{a + 1}_{b + 1}"],
                                 np.tile(sg.percentiles[1, a, b], sg.count), "p50")
    else:
        assert_same_bits(R["H_1_2_re"], sg.estimate[:, 0, 1].real.ravel(), "H re")
        assert_same_bits(R["H_1_2_im"], sg.estimate[:, 0, 1].imag.ravel(), "H im")
        assert_same_bits(R["sd_mag_1_2"], sg.sd[:, 0, 1].ravel(), "sd of |H|")


def test_the_command_line_refuses_bad_stretches_and_writes_nothing(tmp_path):
    import subprocess
    from conftest import cli_program

    exe = cli_program()
    path = tmp_path / "x.bin"
    record(4000).astype("<f8").tofile(path)
    out = tmp_path / "never.csv"
    rows = [
        (["--stretch", "200"], "### --stretch of 200 s (10000 samples) is longer than the record"),
        (["--stretch", "0.5"], "### --stretch of 0.5 s (25 samples) is shorter than the plan "
                               "allows"),
        (["--stretch", "10", "--step", "0"], "### '--step' must be positive (got 0)"),
        (["--stretch", "10", "--step", "-3"], "### '--step' must be positive (got -3)"),
        (["--stretch", "-10"], "### '--stretch' must be positive (got -10)"),
        (["--step", "10"], "### --step needs --stretch"),
        (["--stretch", "10", "--percentiles", "5,101"],
         "### '--percentiles' must be percentages from 0 to 100 (got 101)"),
        (["--stretch", "10", "--level", "x"], "### '--level' must be a finite real number"),
        (["--stretch", "10", "--fmin", "30"], "### fmin (30) must be below fmax"),
    ]
    for args, message in rows:
        r = subprocess.run([exe, str(path), "--format", "float64", "--fs", str(FS), "--out",
                            str(out)] + args, capture_output=True, text=True, timeout=60)
        assert r.returncode == 2, (args, r.stderr)
        assert message in r.stderr, (args, r.stderr)
        assert list(tmp_path.iterdir()) == [path], args


OCTAVE_CASES = [
    # Octave's options, Python's
    ("'stretch', 20", dict(stretch=20.0)),
    ("'stretch', 30, 'step', 10, 'scaling', 'asd', 'order', 1, 'percentiles', [1 50 99], "
     "'level', 0.2", dict(stretch=30.0, step=10.0, scaling="asd", order=1,
                          percentiles=[1, 50, 99], level=0.2)),
    ("'stretch', 16, 'step', 40, 'average', 'median', 'olap', 'rov'",
     dict(stretch=16.0, step=40.0, average="median", olap="rov")),
]


def test_octave_gives_every_stretch_and_statistic_as_python(octave):
    x = record(6100, seed=31)
    lines = ["x = kv_get ('x');", "warning ('off', 'kovrel:lpsd:stretch');"]
    for k, (args, _) in enumerate(OCTAVE_CASES):
        lines.append(f"S = kovrel_lpsd (x, {FS}, 'Jdes', 60, 'Kdes', 10, {args});")
        for field in ("estimate", "sd", "K", "Keff", "t", "percentiles", "f"):
            lines.append(f"kv_put ('s{k}_{field}', S.{field});")
        lines.append(f"if ~isempty (S.above), kv_put ('s{k}_above', S.above); end")
        lines.append(f"kv_put ('s{k}_dropped', S.dropped);")
    for bad, text in [("'stretch', 200", "longer than the record"),
                      ("'stretch', 0.5", "shorter than the plan allows"),
                      ("'stretch', 10, 'step', 0", "'step' must be positive (got 0)"),
                      ("'stretch', 10, 'step', -1", "'step' must be positive (got -1)")]:
        lines.append(f"try, kovrel_lpsd (x, {FS}, {bad}); kv_put ('bad', 'no error');"
                     f" catch e, kv_put ('bad_{len(lines)}', [e.identifier ' ' e.message]); end")
    out = octave.run("\n".join(lines), {"x": x})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for k, (_, opts) in enumerate(OCTAVE_CASES):
            sg = kovrel.spectrogram(x, FS, jdes=60, kdes=10, **opts)
            assert_same_bits(out[f"s{k}_estimate"], sg.estimate, f"case {k}: estimate")
            assert_same_bits(out[f"s{k}_sd"], sg.sd, f"case {k}: sd")
            assert_same_bits(out[f"s{k}_K"], sg.K, f"case {k}: K")
            assert_same_bits(out[f"s{k}_Keff"], sg.K_eff, f"case {k}: Keff")
            assert_same_bits(out[f"s{k}_t"].ravel(), sg.t, f"case {k}: t")
            assert_same_bits(out[f"s{k}_f"].ravel(), sg.f, f"case {k}: f")
            assert_same_bits(out[f"s{k}_percentiles"], sg.percentiles, f"case {k}: percentiles")
            if sg.above is not None:
                assert_same_bits(out[f"s{k}_above"].ravel(), sg.above, f"case {k}: above")
            assert int(out[f"s{k}_dropped"].ravel()[0]) == sg.dropped
    assert "bad" not in out
    bad = [v for name, v in sorted(out.items()) if name.startswith("bad_")]
    assert len(bad) == 4
    for text, want in zip(bad, ["longer than the record", "shorter than the plan allows",
                                "'step' must be positive (got 0)",
                                "'step' must be positive (got -1)"]):
        assert want in text and text.startswith("kovrel:lpsd:st"), text


def test_octave_cross_functions_per_stretch_are_pythons(octave):
    x = record(5000, 2, seed=41)
    lines = ["x = kv_get ('x'); y = kv_get ('y');", "warning ('off', 'kovrel:lpsd:stretch');"]
    calls = [("kovrel_mscohere", "coherence", "'stretch', 20, 'step', 15"),
             ("kovrel_tfestimate", "tfestimate", "'stretch', 30, 'level', 1"),
             ("kovrel_cpsd", "cpsd", "'stretch', 25, 'scaling', 'spectrum'")]
    for k, (fn, _, args) in enumerate(calls):
        lines.append(f"S = {fn} (x, y, {FS}, 'Jdes', 60, 'Kdes', 10, {args});")
        lines.append(f"kv_put ('e{k}', S.estimate); kv_put ('p{k}', S.percentiles);")
        lines.append(f"kv_put ('s{k}', S.sd);")
    out = octave.run("\n".join(lines), {"x": x[0], "y": x[1]})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for k, (_, kind, _) in enumerate(calls):
            opts = dict(stretch=20.0, step=15.0) if k == 0 else (
                dict(stretch=30.0, level=1.0) if k == 1 else dict(stretch=25.0,
                                                                   scaling="spectrum"))
            sg = kovrel.spectrogram(x[0], FS, y=x[1], estimate=kind, jdes=60, kdes=10, **opts)
            assert_same_bits(out[f"e{k}"], sg.estimate, f"{kind}: estimate")
            assert_same_bits(out[f"s{k}"], sg.sd, f"{kind}: sd")
            assert_same_bits(out[f"p{k}"], sg.percentiles, f"{kind}: percentiles")
