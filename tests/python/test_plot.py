"""The .plot() of the results: Matplotlib only when called, and the curves
drawn are the results' own numbers (as the Octave functions plot them)."""

import os
import subprocess
import sys

import numpy as np
import pytest

import kovrel

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def test_matplotlib_is_imported_only_by_plot():
    code = ("import os, sys\n"
            "sys.path[:0] = [p for p in os.environ.get('KOVREL_PYTHONPATH', '')"
            ".split(os.pathsep) if p]\n"
            "import numpy as np, kovrel\n"
            "x = np.random.default_rng(0).standard_normal(5000)\n"
            "kovrel.lpsd(x, 10.0, jdes=50); kovrel.tfestimate(x, x, 10.0, jdes=50)\n"
            "print('matplotlib' in sys.modules)\n")
    env = dict(os.environ)
    env.setdefault("KOVREL_PYTHONPATH", os.path.dirname(os.path.dirname(kovrel.__file__)))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "False"


def _curves(ax):
    return [(np.asarray(l.get_xdata()), np.asarray(l.get_ydata())) for l in ax.get_lines()]


def test_lpsd_plot_draws_each_channel_log_log():
    x = np.random.default_rng(1).standard_normal((2, 8000))
    res = kovrel.lpsd(x, 10.0, jdes=60, scaling="asd")
    ax = res.plot()
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    curves = _curves(ax)
    assert len(curves) == 2
    for c, (fx, fy) in enumerate(curves):
        np.testing.assert_array_equal(fx, res.f)
        np.testing.assert_array_equal(fy, res.estimate[c])
    # Into given axes, and the same curves for the other layout.
    fig, own = plt.subplots()
    cols = kovrel.lpsd(x.T, 10.0, jdes=60, scaling="asd", axis=0)
    assert cols.plot(ax=own) is own
    for (_, a), (_, b) in zip(_curves(own), curves):
        np.testing.assert_array_equal(a, b)


def test_cross_plots_draw_magnitude_coherence_and_bode():
    rng = np.random.default_rng(2)
    x = rng.standard_normal(8000)
    y = np.convolve(x, [0.5, 0.3], "same") + 0.3 * rng.standard_normal(8000)
    pxy = kovrel.cpsd(x, y, 10.0, jdes=50)
    ax = pxy.plot()
    assert ax.get_yscale() == "log"
    np.testing.assert_array_equal(_curves(ax)[0][1], np.abs(pxy.estimate))

    coh = kovrel.coherence(x, y, 10.0, jdes=50)
    ax = coh.plot()
    assert ax.get_yscale() == "linear"
    np.testing.assert_array_equal(_curves(ax)[0][1], coh.estimate)

    tf = kovrel.tfestimate(x, y, 10.0, jdes=50)
    axes = tf.plot()
    assert len(axes) == 2
    mag, phase = _curves(axes[0])[0][1], _curves(axes[1])[0][1]
    np.testing.assert_array_equal(mag, np.abs(tf.estimate))
    np.testing.assert_allclose(phase, np.degrees(np.angle(tf.estimate)), rtol=1e-14)

    # A channel matrix of one set draws each pair once.
    m = kovrel.cpsd(np.stack([x, y, x + y]), None, 10.0, jdes=50)
    assert len(_curves(m.plot())) == 3
