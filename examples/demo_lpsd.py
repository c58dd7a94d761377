"""Calibrated LPSD spectrum of a synthetic signal, printed and plotted, in Python.

The signal of the Octave demo (examples/demo_lpsd.m): 2**20 samples at
1 kHz, a sinusoid of amplitude 1 V at 12.34 Hz plus white noise of
1 mV/sqrt(Hz), from a fixed seed. The spectrum comes from kovrel.lpsd on
its default plan (1000 log-spaced frequencies, flat-top window HFT116D);
the measured amplitude and noise density are printed against the values
put in, and a log-log plot is written to lpsd_demo_python.png (or to the
file named as the first argument). Exits with status 1 when a figure
misses its tolerance.

    python3 examples/demo_lpsd.py [plot.png]
"""

import sys
import time

import numpy as np

import kovrel


def main(pngfile: str) -> int:
    fs = 1000.0          # Hz
    N = 2**20            # samples, 17.5 minutes
    A = 1.0              # V, amplitude of the sinusoid
    f0 = 12.34           # Hz, not on any planned frequency
    asd = 1e-3           # V/sqrt(Hz), noise amplitude spectral density
    density = asd**2     # V^2/Hz, one-sided
    sigma = np.sqrt(density * fs / 2)
    rng = np.random.default_rng(1)
    t = np.arange(N) / fs
    x = A * np.sin(2 * np.pi * f0 * t) + sigma * rng.standard_normal(N)

    start = time.perf_counter()
    res = kovrel.lpsd(x, fs)
    elapsed = time.perf_counter() - start
    f, pxx = res

    # The tone: the largest power within a few bins of f0; a flat-top window
    # reads the full power there wherever f0 falls between frequencies.
    near = np.abs(f - f0) < 3 * res.plan.rpp
    k = int(np.argmax(res.ps * near))
    a_meas = np.sqrt(2 * res.ps[k])
    # The noise: frequencies well clear of the tone's main lobe, with enough
    # averages that each estimate scatters by less than 15 %.
    clear = (np.abs(f - f0) > 10 * res.plan.rpp) & (res.K >= 50)
    d_meas = float(np.mean(pxx[clear]))

    print(f"\nkovrel LPSD demo (Python): {N} samples at {fs:g} Hz, {res.window.name} window, "
          f"{len(f)} frequencies {f[0]:.3g}..{f[-1]:.4g} Hz")
    print(f"  spectrum computed in {elapsed:.2f} s; {int(res.K.min())} to {int(res.K.max())} "
          "averages per frequency")
    print(f"\n  {'quantity':<26} {'expected':>14} {'measured':>14} {'error':>10}")
    for name, want, got in (("tone amplitude [V]", A, a_meas),
                            ("noise density [V^2/Hz]", density, d_meas),
                            ("noise ASD [V/sqrt(Hz)]", asd, np.sqrt(d_meas))):
        print(f"  {name:<26} {want:>14.6g} {got:>14.6g} {100 * (got / want - 1):>9.3f}%")
    print(f"  tone put in at {f0:g} Hz, found at {f[k]:.4f} Hz "
          f"(resolution there {res.plan.rpp[k]:.3f} Hz)")
    print(f"  noise averaged over {int(clear.sum())} frequencies from {f[clear].min():.3g} to "
          f"{f[clear].max():.4g} Hz\n")

    # Tolerances: the window's flatness (0.0028 dB, 3.2e-4 in amplitude)
    # plus the noise; the density from several hundred frequencies of 50 or
    # more averages each.
    ok = (abs(a_meas / A - 1) < 1e-3 and abs(f[k] - f0) <= res.plan.rpp[k]
          and abs(d_meas / density - 1) < 0.03)

    plot(res, f0, A, density, pngfile)
    print(f"  plot written to {pngfile}")
    if not ok:
        print("demo_lpsd.py: a measured figure is outside its tolerance "
              "(amplitude 0.1 %, density 3 %)", file=sys.stderr)
        return 1
    print("  all figures within tolerance (amplitude 0.1 %, density 3 %)")
    return 0


def plot(res: kovrel.LpsdResult, f0: float, A: float, density: float, pngfile: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    f = res.f
    fig = plt.figure(figsize=(9, 6.5))
    grid = fig.add_gridspec(3, 1)
    ax = fig.add_subplot(grid[0:2, 0])
    res.plot(ax)
    ax.loglog([f[0], f[-1]], [density, density], "r--", linewidth=2,
              label="noise density put in")
    # Where the tone's power A^2/2 would sit if it were spread over the
    # equivalent noise bandwidth at its frequency: the peak height.
    k = int(np.argmin(np.abs(f - f0)))
    ax.loglog([f0], [A**2 / 2 / res.enbw[k]], "ko", markersize=8, fillstyle="none",
              label="tone: A$^2$/2 / ENBW")
    ax.set_xlabel("")
    ax.set_ylabel("PSD [V$^2$/Hz]")
    ax.set_title(f"kovrel.lpsd: 1 V at {f0:g} Hz plus 1 mV/sqrt(Hz) white noise, "
                 f"{res.window.name} window, {res.n_samples} samples at {res.fs:g} Hz",
                 fontsize=9)
    ax.legend(loc="upper right")

    ax2 = fig.add_subplot(grid[2, 0], sharex=ax)
    ax2.loglog(f, res.K, "k-", linewidth=1.5, label="averages")
    ax2.loglog(f, res.L, "m-", linewidth=1.5, label="segment length [samples]")
    ax2.grid(True, which="both", alpha=0.3)
    ax2.set_ylim(1, 1e8)
    ax2.set_xlabel("Frequency [Hz]")
    ax2.set_ylabel("count")
    ax2.legend(loc="upper center", ncol=2)
    fig.tight_layout()
    fig.savefig(pngfile, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "lpsd_demo_python.png"))
