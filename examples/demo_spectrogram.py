"""A log-frequency spectrogram: six hours of a synthetic seismometer at
20 Hz whose microseism (0.1 to 0.3 Hz) swells with a storm, with a 3 Hz
machine that runs for two hours and a glitchy half hour; spectra of
10-minute stretches every 5 minutes, and the 5/50/95 % bands over them.

    python3 examples/demo_spectrogram.py [spectrogram.png [bands.png]]
"""

import sys
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

import kovrel  # noqa: E402

fs = 20.0
n = int(6 * 3600 * fs)
t = np.arange(n) / fs
rng = np.random.default_rng(7)
floor = 1e-3 * rng.standard_normal(n)                          # 1 mV / sqrt(20 Hz / 2)
b, a = scipy.signal.butter(2, [0.1, 0.3], btype="band", fs=fs)
storm = 1 + 30 * np.exp(-0.5 * ((t - 4 * 3600) / 2400) ** 2)   # swells at hour 4
micro = storm * 0.02 * scipy.signal.lfilter(b, a, rng.standard_normal(n))
machine = np.where((t > 3600) & (t < 3 * 3600), 5e-3 * np.sin(2 * np.pi * 3.0 * t), 0.0)
glitch = np.zeros(n)
hit = (t > 5 * 3600) & (t < 5.5 * 3600)
glitch[hit] = (rng.random(hit.sum()) < 2e-3) * rng.standard_normal(hit.sum()) * 0.5
x = floor + micro + machine + glitch

with warnings.catch_warnings():
    warnings.simplefilter("ignore", kovrel.KovrelWarning)
    sg = kovrel.spectrogram(x, fs, stretch=600, step=300, scaling="asd", jdes=200, kdes=20,
                        order=1)
print(f"{sg.count} stretches of {sg.stretch} samples, {len(sg.f)} frequencies "
      f"from {sg.f[0]:.3g} to {sg.f[-1]:.3g} Hz")

ax = sg.plot(unit="V")
ax.figure.set_size_inches(8, 4.5)
ax.figure.tight_layout()
ax.figure.savefig(sys.argv[1] if len(sys.argv) > 1 else "spectrogram.png", dpi=100)
plt.close("all")
ax = sg.plot_percentiles(unit="V")
ax.figure.set_size_inches(8, 4.5)
ax.figure.tight_layout()
ax.figure.savefig(sys.argv[2] if len(sys.argv) > 2 else "spectrogram_bands.png", dpi=100)
