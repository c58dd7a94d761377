"""Many inputs, one output: one input against the ordinary estimates bit for
bit; several against NumPy's solve of kovrel's own averaged matrix; a known
system's true figures within their stated sd; the stated sds against a
Monte Carlo; records read in blocks against the arrays; bad input."""

import warnings

import numpy as np
import pytest

import kovrel
import mimo_reference as mr


def bits(a):
    return np.asarray(a).view(np.uint64) if np.asarray(a).dtype == float else \
        np.asarray(a).view(np.uint64)


@pytest.fixture(scope="module")
def known():
    rng = np.random.default_rng(3)
    x, y = mr.system(2 ** 16, rng)
    return x, y


@pytest.mark.parametrize("opts", [{}, {"olap": "rov", "order": 1}, {"average": "median"},
                                  {"window": "Hanning", "kdes": 30}])
def test_one_input_is_the_ordinary_estimate(known, opts):
    x, y = known
    tf = kovrel.tfestimate(x[1], y, mr.FS, jdes=60, **opts)
    coh = kovrel.coherence(x[1], y, mr.FS, jdes=60, **opts)
    for fn in (kovrel.mimo_tfestimate, kovrel.multiple_coherence, kovrel.noise_projection):
        r = fn(x[1], y, mr.FS, jdes=60, **opts)
        assert np.array_equal(bits(r.H[0].view(float)), bits(tf.estimate.view(float)))
        assert np.array_equal(bits(r.H_sd[0]), bits(tf.sd))
        assert np.array_equal(bits(r.H_sd_phase[0]), bits(tf.sd_phase))
        assert np.array_equal(bits(r.coh), bits(coh.estimate))
        assert np.array_equal(bits(r.coh_sd), bits(coh.sd))
        assert np.array_equal(bits(r.pcoh[0]), bits(coh.estimate))
        assert np.all(r.cond == 1)


@pytest.mark.parametrize("q, opts", [(2, {}), (3, {"olap": "rov", "order": 0}),
                                     (4, {"kdes": 40})])
def test_several_inputs_are_numpys_solve_of_kovrels_matrix(q, opts):
    rng = np.random.default_rng(10 + q)
    n = 2 ** 15
    s = rng.standard_normal((q, n))
    x = s + 0.5 * np.roll(s, 1, axis=0) + 0.2 * np.cumsum(s, axis=0) / n ** 0.5
    y = sum((i + 1) * np.convolve(x[i], [1.0, -0.3 * i], "same") for i in range(q)) + \
        rng.standard_normal(n)
    plan = kovrel.lpsd_plan(n, mr.FS, jdes=40, **{k: v for k, v in opts.items()
                                                  if k in ("olap", "kdes")})
    run = {k: v for k, v in opts.items() if k in ("order", "average")}
    S = kovrel.cpsd(np.vstack([x, y]), None, mr.FS, plan=plan, **run).estimate
    ref = mr.numpy_solve(S, range(q), q)
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        r = kovrel.noise_projection(x, y, mr.FS, scaling="density", plan=plan, **run)
        a = kovrel.noise_projection(x, y, mr.FS, scaling="asd", plan=plan, **run)
        sp = kovrel.noise_projection(x, y, mr.FS, scaling="spectrum", plan=plan, **run)
    assert not np.any(r.flags) and not w
    assert np.allclose(r.H, ref["H"], rtol=1e-12, atol=0)
    assert np.allclose(r.coh, ref["coh"], rtol=0, atol=1e-12)
    assert np.allclose(r.pcoh, ref["pcoh"], rtol=0, atol=1e-12)
    assert np.allclose(r.contrib, ref["contrib"], rtol=1e-12, atol=0)
    assert np.allclose(r.residual, ref["residual"], rtol=1e-10, atol=0)
    assert np.allclose(r.cond, ref["cond"], rtol=1e-11)
    assert np.allclose(r.coherent + r.residual, np.real(S[q, q]), rtol=1e-12)
    assert np.allclose(a.contrib ** 2, r.contrib, rtol=1e-14)
    assert np.allclose(2 * a.residual_sd / a.residual, r.residual_sd / r.residual, rtol=1e-14)
    assert np.array_equal(a.H, r.H)
    Ssp = kovrel.cpsd(np.vstack([x, y]), None, mr.FS, plan=plan, scaling="spectrum",
                      **run).estimate
    assert np.allclose(sp.Syy, np.real(Ssp[q, q]), rtol=1e-15)


def test_a_known_system_is_recovered_within_its_stated_sd():
    # Neighbouring frequencies share their data, so one record's errors
    # run together over many of them: eight independent records count.
    rng = np.random.default_rng(5)
    z = {k: [] for k in ("H0", "H1", "phase0", "phase1", "coh", "pcoh0", "pcoh1", "residual")}
    for _ in range(8):
        x, y = mr.system(2 ** 15, rng)
        r = kovrel.mimo_tfestimate(x, y, mr.FS, jdes=60, olap="rov")
        t = mr.truth(r.f)
        # Where segments are short (K_eff in the thousands here) the
        # responses' change within a resolution bandwidth outweighs the
        # random error.
        ok = (r.K_eff >= 20) & (r.K_eff <= 500)
        for i in range(2):
            # First-order figures hold where the partial coherence is well
            # above the estimate's bias (about q / K_eff).
            oi = ok & (t["pcoh"][i] >= 0.1)
            z[f"H{i}"].append((np.abs(r.H[i]) - np.abs(t["H"][i]))[oi] / r.H_sd[i][oi])
            z[f"phase{i}"].append(np.angle(r.H[i] / t["H"][i])[oi] / r.H_sd_phase[i][oi])
            z[f"pcoh{i}"].append((r.pcoh[i] - t["pcoh"][i])[oi] / r.pcoh_sd[i][oi])
        z["coh"].append((r.coh - t["coh"])[ok] / r.coh_sd[ok])
        z["residual"].append((r.residual - t["residual"])[ok] / r.residual_sd[ok])
        # What the second input adds once the first is accounted for:
        # 1 - coh = (1 - coherence with x1 alone) (1 - pcoh of x2), an
        # identity of the estimates themselves.
        single = kovrel.coherence(x[0], y, mr.FS, plan=r.plan).estimate
        assert np.allclose(1 - r.coh, (1 - single) * (1 - r.pcoh[1]), rtol=1e-9, atol=0)
    for k, v in z.items():
        v = np.concatenate(v)
        assert v.size > 100, k
        assert np.mean(np.abs(v) < 2) > 0.88, (k, np.mean(np.abs(v) < 2))
        assert 0.75 < np.std(v) < 1.25, (k, np.std(v))
        assert abs(np.mean(v)) < 0.3, (k, np.mean(v))


def test_the_stated_sds_against_a_monte_carlo():
    # 300 realisations (the figures of 1000 come from mimo_monte_carlo.py):
    # the measured spread over the stated sd within 10 % on average over
    # the frequencies with K_eff from 50 up, within 25 % at each.
    ratios, keff, _, _ = mr.monte_carlo(kovrel, 300, n=2 ** 13, jdes=30, kdes=60)
    assert keff.min() >= 50 and keff.min() < 60
    for k, v in ratios.items():
        assert 0.9 < np.mean(v) < 1.1, (k, v)
        assert np.all((v > 0.75) & (v < 1.25)), (k, v)
    # Where the inputs explain nothing, the stated bias (about q / K_eff) is
    # what the estimate reads above the truth.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, keff, _, bias = mr.monte_carlo(kovrel, 300, n=2 ** 13, jdes=30, kdes=60, noise=30.0)
    low = keff < 100
    assert 0.9 < np.mean(bias[low]) < 1.2, bias[low]


def test_records_in_blocks_give_the_arrays_result_bit_for_bit(known, tmp_path):
    x, y = known
    X = np.vstack([x, y])
    mem = kovrel.noise_projection(x, y, mr.FS, jdes=50, olap="rov")
    path = tmp_path / "rec.f64"
    X.T.astype("<f8").tofile(path)
    rec = kovrel.RawRecord(str(path), "float64", channels=3)
    for source, chunk in ((X, 1000), (rec, 777), (rec, None)):
        s = kovrel.noise_projection_stream(source, mr.FS, output=2, chunk=chunk, jdes=50,
                                           olap="rov", axis=None if source is rec else -1)
        for k in ("H", "coh", "pcoh", "contrib", "contrib_sd", "residual", "residual_sd",
                  "coh_sd", "H_sd", "cond", "Syy"):
            a, b = getattr(mem, k), getattr(s, k)
            assert np.array_equal(a.view(float).view(np.uint64),
                                  b.view(float).view(np.uint64)), k
    # An iterable of chunks of uneven widths, time along the last axis.
    cuts = [0, 1, 999, 5000, 5001, 40000, X.shape[1]]
    chunks = (X[:, a:b] for a, b in zip(cuts[:-1], cuts[1:]))
    s = kovrel.noise_projection_stream(chunks, mr.FS, output=2, n_samples=X.shape[1], jdes=50,
                                       olap="rov", axis=-1)
    for k in ("H", "coh", "pcoh", "contrib_sd", "residual"):
        a, b = getattr(mem, k), getattr(s, k)
        assert np.array_equal(a.view(float).view(np.uint64), b.view(float).view(np.uint64)), k
    # Inputs named, in another order: the same figures permuted.
    s = kovrel.noise_projection_stream(X, mr.FS, output=2, inputs=[1, 0], jdes=50, olap="rov")
    assert np.allclose(s.H[::-1], mem.H, rtol=1e-13)
    assert np.allclose(s.coh, mem.coh, rtol=1e-13)


def test_bad_input_is_refused_or_flagged(known):
    x, y = known
    with pytest.raises(ValueError, match="same number of samples"):
        kovrel.mimo_tfestimate(x, y[:-1], mr.FS)
    with pytest.raises(ValueError, match="output, must be 1-D"):
        kovrel.multiple_coherence(x, x, mr.FS)
    with pytest.raises(kovrel.KovrelError, match="channel 1 of x"):
        kovrel.noise_projection(np.vstack([x[0], y]), y.copy(), mr.FS)
    X = np.vstack([x, y])
    for output, inputs, words in ((2, [0, 2], "also among the inputs"),
                                  (5, None, "output channel 5 is not one"),
                                  (2, [0, 0], "named twice"),
                                  (2, [0, 3], "input channel 3 is not one"),
                                  (2, [0.5], "whole channel numbers")):
        with pytest.raises(kovrel.KovrelError, match=words) as e:
            kovrel.noise_projection_stream(X, mr.FS, output=output, inputs=inputs, jdes=40)
        assert str(e.value).startswith("### ")
        assert e.value.identifier == "kovrel:lpsd:channels"
    # A median's matrix need not be positive definite (a coherence above 1):
    # one input is the ordinary estimate and says so per frequency, more
    # are refused.
    with pytest.raises(kovrel.KovrelError, match="2 inputs take the mean"):
        kovrel.noise_projection(x, y, mr.FS, average="median")
    rng = np.random.default_rng(1)
    n = 600
    z = rng.standard_normal(n)
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        r = kovrel.multiple_coherence(z + 0.3 * rng.standard_normal(n), z, mr.FS,
                                      average="median", kdes=5, jdes=30)
    over = r.coh > 1 + 1e-9
    assert over.any() and np.array_equal((r.flags & r.INDEFINITE) != 0, over)
    assert any(getattr(m.message, "identifier", "") == "kovrel:lpsd:indefinite" for m in w)
    # Seven inputs from a record that averages at most 7 segments.
    rng = np.random.default_rng(0)
    with pytest.raises(kovrel.KovrelError, match="7 inputs need more than 7") as e:
        kovrel.noise_projection(rng.standard_normal((7, 3000)), rng.standard_normal(3000),
                                mr.FS, kdes=4)
    assert e.value.identifier == "kovrel:lpsd:averages"
    # Fully coherent inputs: a warning naming the frequencies, NaN where
    # undetermined, and the multiple coherence of the one input.
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        r = kovrel.noise_projection(np.stack([x[0], -2 * x[0]]), y, mr.FS, jdes=30)
    msgs = [str(m.message) for m in w if isinstance(m.message, kovrel.KovrelWarning)]
    assert any("singular" in m and "Hz" in m for m in msgs), msgs
    assert all(m.filename == __file__ for m in w)
    assert np.all(r.flags & r.SINGULAR) and np.all(np.isinf(r.cond))
    assert np.all(np.isnan(r.H)) and np.all(np.isnan(r.contrib))
    one = kovrel.coherence(x[0], y, mr.FS, jdes=30).estimate
    assert np.allclose(r.coh, one, rtol=1e-10)
    # Nearly coherent: computed, and flagged as badly conditioned.
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        r = kovrel.noise_projection(np.stack([x[0], x[0] + 1e-6 * x[1]]), y, mr.FS, jdes=30)
    assert any(getattr(m.message, "identifier", "") == "kovrel:lpsd:illConditioned" for m in w)
    assert np.all(r.cond > r.ILL_CONDITION) and np.all(np.isfinite(r.H))


def test_the_noise_budget_plot(known):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x, y = known
    r = kovrel.noise_projection(x, y, mr.FS, jdes=50)
    ax = r.plot(labels=["one", "two"])
    names = [t.get_text() for t in ax.get_legend().get_texts()]
    assert names == ["output 3", "one", "two", "residual (no input)"]
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    assert np.array_equal(ax.get_lines()[1].get_ydata(), r.contrib[0])
    with pytest.raises(ValueError, match="2 names"):
        r.plot(labels=["one"])
    plt.close("all")


def test_the_command_line_gives_the_arrays_result_bit_for_bit(known, tmp_path):
    import subprocess

    from conftest import cli_program

    exe = cli_program()
    x, y = known
    X = np.vstack([x[1], y, x[0]])          # the output in the middle
    path = tmp_path / "rec.f64"
    X.T.astype("<f8").tofile(path)
    base = [exe, str(path), "--format", "float64", "--channels", "3", "--fs", str(mr.FS),
            "--jdes", "40", "--olap", "rov", "--quiet", "--out", "-"]
    inputs = np.stack([x[1], x[0]])
    for est, scaling in (("mimo-tf", "density"), ("multiple-coherence", "density"),
                         ("projection", "asd"), ("projection", "spectrum")):
        out = subprocess.run(base + ["--estimate", est, "--output-channel", "2",
                                     "--scaling", scaling], capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        R = np.genfromtxt(out.stdout.splitlines(), delimiter=",", names=True)
        m = kovrel.noise_projection(inputs, y, mr.FS, jdes=40, olap="rov", scaling=scaling)
        cols = {"mimo-tf": {"H_1_2_re": m.H[0].real, "H_3_2_im": m.H[1].imag,
                            "sd_mag_3_2": m.H_sd[1], "sd_phase_1_2": m.H_sd_phase[0]},
                "multiple-coherence": {"Cmult_2": m.coh, "sd_mult_2": m.coh_sd,
                                       "bias_mult_2": m.coh_bias, "Cpart_3_2": m.pcoh[1],
                                       "sd_part_1_2": m.pcoh_sd[0]},
                "projection": {"P_1_2": m.contrib[0], "sd_3_2": m.contrib_sd[1],
                               "Syy_2": m.Syy, "residual_2": m.residual,
                               "sd_residual_2": m.residual_sd, "coherent_2": m.coherent}}[est]
        for name, want in cols.items():
            assert np.array_equal(R[name].view(np.uint64), want.view(np.uint64)), (est, name)
        assert np.array_equal(R["cond"], m.cond) and np.array_equal(R["flags"], m.flags)
    for args, status, words in ((["--estimate", "projection"], 2, "--output-channel C"),
                                (["--estimate", "tf", "--output-channel", "2"], 2,
                                 "names the output"),
                                (["--estimate", "mimo-tf", "--output-channel", "4"], 2,
                                 "hold 3 channels"),
                                (["--estimate", "projection", "--output-channel", "1",
                                  "--average", "median"], 2, "take the mean"),
                                (["--estimate", "tf", "--scaling", "asd"], 2, "projection")):
        out = subprocess.run(base + args, capture_output=True, text=True)
        assert out.returncode == status and "### " in out.stderr and words in out.stderr, \
            (args, out.returncode, out.stderr)


def test_octave_gives_the_same_numbers_bit_for_bit(octave, known):
    x, y = known
    n = 20000
    xs, ys = x[:, :n].copy(), y[:n].copy()
    out = octave.run("""
        warning ('off', 'all');
        X = kv_get ('X')';  y = kv_get ('y');
        [P, f, info] = kovrel_noise_projection (X, y, 1000, 'Jdes', 40, 'scaling', 'asd');
        kv_put ('P', P); kv_put ('res', info.residual); kv_put ('ressd', info.residual_sd);
        kv_put ('pcoh', info.pcoh); kv_put ('cond', info.cond); kv_put ('f', f);
        kv_put ('T', kovrel_tfestimate (X, [y, 2 * y], 1000, 'mimo', 'Jdes', 40));
        kv_put ('C', kovrel_mscohere (X, y, 1000, 'mimo', 'Jdes', 40));
        """, {"X": xs, "y": ys})
    m = kovrel.noise_projection(xs, ys, mr.FS, jdes=40, scaling="asd")
    two = kovrel.mimo_tfestimate(xs, 2 * ys, mr.FS, jdes=40)

    def same(a, b):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))

    assert same(out["f"].ravel(), m.f)
    assert same(out["P"].T, m.contrib) and same(out["pcoh"].T, m.pcoh)
    assert same(out["res"].ravel(), m.residual) and same(out["ressd"].ravel(), m.residual_sd)
    assert same(out["cond"].ravel(), m.cond) and same(out["C"].ravel(), m.coh)
    # MATLAB's layout: T(:, output, input).
    T = out["T"]
    assert T.shape == (m.f.size, 2, 2)
    for i in range(2):
        assert same(T[:, 0, i].copy(), m.H[i]) and same(T[:, 1, i].copy(), two.H[i])


def test_a_run_dictionary_with_short_columns_is_refused_before_it_is_read():
    # The extension's own entry: Keff or sd of another length than K was
    # read past its end (found by the random calls under AddressSanitizer).
    from kovrel import _kovrel
    rng = np.random.default_rng(4)
    m, L = np.array([3.0, 5.0, 8.0]), np.array([150.0, 120.0, 100.0])
    R = _kovrel.cross([rng.standard_normal(2000) for _ in range(3)], 1.0, m, L, "Hanning", 0.0,
                      0.0, -1, 0, True, 1, None, "density")
    for key in ("Keff", "sd"):
        for bad in (np.asarray(R[key])[:1], np.zeros(0)):
            S = dict(R)
            S[key] = bad
            with pytest.raises(ValueError, match="one value per frequency"):
                _kovrel.mimo(S, [0, 1], 2, False, False, 0)
