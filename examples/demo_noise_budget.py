#!/usr/bin/python3
"""The noise budget of a generated example: a sensor's output driven through
two witness channels that share a source (ground motion seen by a
seismometer, and a tilt sensor that sees part of it too) plus the sensor's
own noise. kovrel.noise_projection attributes the output's spectrum to both
witnesses at once; the residual is what neither explains.

    demo_noise_budget.py [noise_budget.png]
"""

import sys

import numpy as np
import scipy.signal

import kovrel


def main(path):
    fs = 256.0
    n = 2 ** 22
    rng = np.random.default_rng(2024)
    ground, tilt_own, own = rng.standard_normal((3, n))
    # Ground motion: red below a few Hz; the tilt sensor sees half of it.
    b, a = scipy.signal.butter(2, 2.0, fs=fs)
    seismic = scipy.signal.lfilter(b, a, ground) + 0.02 * ground
    tilt = 0.5 * seismic + scipy.signal.lfilter(*scipy.signal.butter(1, 0.5, fs=fs), tilt_own)
    # The output: seismic coupling falling as 1/f^2 above 5 Hz, tilt coupling
    # flat, and the sensor's own white noise.
    bs, as_ = scipy.signal.butter(2, 5.0, fs=fs)
    output = (scipy.signal.lfilter(bs, as_, seismic) + 0.3 * tilt + 3e-3 * own)
    budget = kovrel.noise_projection(np.stack([seismic, tilt]), output, fs, scaling="asd",
                                     olap="rov", jdes=400)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(8, 5))
    ax = budget.plot(fig.add_subplot(1, 1, 1), labels=["seismometer", "tilt sensor"])
    ax.set_ylabel("Amplitude spectral density [unit/$\\sqrt{\\mathrm{Hz}}$]")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print("multiple coherence from %.2f to %.2f; residual at 50 Hz %.2e unit/sqrt(Hz) "
          "(the sensor's own noise: %.2e)"
          % (budget.coh.min(), budget.coh.max(),
             np.interp(50, budget.f, budget.residual), 3e-3 * np.sqrt(2 / fs)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "noise_budget.png")
