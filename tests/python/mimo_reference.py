"""A known system of two partly coherent inputs and one output, its true
multiple-input figures, NumPy's solve of kovrel's averaged spectral matrix,
and the Monte Carlo of the stated standard deviations (imported by the
tests with a few hundred realisations; run as ``mimo_monte_carlo.py`` with
a thousand)."""

import numpy as np
import scipy.signal

FS = 1000.0
H1 = ([1.0, 0.5], [1.0])           # FIR responses, b over a
H2 = ([0.3, 0.4, 0.2], [1.0])
MIX = 0.6                           # x2 = MIX * s1 + s2: inputs coherent by 0.26
NOISE = 0.5                         # output noise's sd


def system(n, rng, noise=NOISE):
    s1, s2, e = rng.standard_normal((3, n))
    x1 = s1
    x2 = MIX * s1 + s2
    y = (scipy.signal.lfilter(*H1, x1) + scipy.signal.lfilter(*H2, x2) + noise * e)
    return np.stack([x1, x2]), y


def truth(f, noise=NOISE):
    """True H (2, nf), multiple coherence, partial coherences (2, nf),
    contributions and residual (densities at FS, one-sided) of `system`."""
    h = np.stack([scipy.signal.freqz(*H1, f, fs=FS)[1], scipy.signal.freqz(*H2, f, fs=FS)[1]])
    G = np.array([[1.0, MIX], [MIX, MIX ** 2 + 1.0]])   # the inputs' density, white
    unit = 2.0 / FS
    nf = len(f)
    coh = np.empty(nf)
    pcoh = np.empty((2, nf))
    contrib = np.empty((2, nf))
    Syy = np.empty(nf)
    for j in range(nf):
        hj = h[:, j]
        Gyy = np.real(np.conj(hj) @ G @ hj) + noise ** 2
        Syy[j] = Gyy * unit
        coh[j] = 1 - noise ** 2 / Gyy
        Z = np.empty((3, 3), complex)    # <conj(z_a) z_b>, output last
        Z[:2, :2] = G
        Z[:2, 2] = G @ hj
        Z[2, :2] = np.conj(Z[:2, 2])
        Z[2, 2] = Gyy
        B = np.linalg.inv(Z)
        for i in range(2):
            pcoh[i, j] = abs(B[i, 2]) ** 2 / (B[i, i].real * B[2, 2].real)
            contrib[i, j] = abs(hj[i]) ** 2 * G[i, i] * unit
    return {"H": h, "coh": coh, "pcoh": pcoh, "contrib": contrib, "Syy": Syy,
            "residual": noise ** 2 * unit * np.ones(nf)}


def numpy_solve(S, inputs, output):
    """From kovrel's matrix S (C, C, nf), S[a, b] = <X_a conj(X_b)>: H, the
    multiple coherence, the partial coherences (inverse of the whole
    matrix), the contributions, the residual and the 1-norm condition of
    the inputs' coherence matrix, by NumPy per frequency."""
    inputs = list(inputs)
    q = len(inputs)
    nf = S.shape[-1]
    out = {k: np.empty((q, nf), complex if k == "H" else float) for k in ("H", "pcoh", "contrib")}
    for k in ("coh", "residual", "cond"):
        out[k] = np.empty(nf)
    order = inputs + [output]
    for j in range(nf):
        Z = np.conj(S[np.ix_(order, order, [j])][:, :, 0])   # <conj(z_a) z_b>
        G = Z[:q, :q]
        g = Z[:q, q]
        syy = Z[q, q].real
        H = np.linalg.solve(G, g)
        out["H"][:, j] = H
        c = np.real(np.conj(g) @ H) / syy
        out["coh"][j] = c
        out["residual"][j] = (1 - c) * syy
        B = np.linalg.inv(Z)
        for i in range(q):
            out["pcoh"][i, j] = abs(B[i, q]) ** 2 / (B[i, i].real * B[q, q].real)
            out["contrib"][i, j] = abs(H[i]) ** 2 * G[i, i].real
        d = 1 / np.sqrt(np.real(np.diag(G)))
        out["cond"][j] = np.real(np.linalg.cond(d[:, None] * G * d[None, :], 1))
    return out


def monte_carlo(kovrel, realisations, n=2 ** 14, seed=7, jdes=24, kdes=200, average="mean",
                noise=NOISE):
    """Measured spread over `realisations` records against the mean stated
    sd, per quantity and frequency with K_eff >= 50: a dict of arrays of
    ratios (measured / stated), the frequencies' K_eff and frequencies, and
    the mean error of the multiple coherence over its stated bias."""
    rng = np.random.default_rng(seed)
    plan = kovrel.lpsd_plan(n, FS, jdes=jdes, kdes=kdes, olap=0.5)
    keep = None
    samples = {k: [] for k in ("H0", "H1", "coh", "pcoh0", "pcoh1", "residual", "contrib0",
                               "contrib1", "phase0")}
    stated = {k: [] for k in samples}
    bias = []
    for _ in range(realisations):
        x, y = system(n, rng, noise)
        r = kovrel.noise_projection(x, y, FS, scaling="density", plan=plan, average=average)
        if keep is None:
            keep = r.K_eff >= 50
        t = truth(r.f, noise)
        vals = {"H0": (np.abs(r.H[0]), r.H_sd[0]), "H1": (np.abs(r.H[1]), r.H_sd[1]),
                "phase0": (np.angle(r.H[0] / t["H"][0]), r.H_sd_phase[0]),
                "coh": (r.coh, r.coh_sd), "pcoh0": (r.pcoh[0], r.pcoh_sd[0]),
                "pcoh1": (r.pcoh[1], r.pcoh_sd[1]),
                "residual": (r.residual, r.residual_sd),
                "contrib0": (r.contrib[0], r.contrib_sd[0]),
                "contrib1": (r.contrib[1], r.contrib_sd[1])}
        for k, (v, s) in vals.items():
            samples[k].append(v[keep])
            stated[k].append(s[keep])
        bias.append((r.coh - t["coh"])[keep])
        stated_bias = r.coh_bias[keep]
    ratios = {k: np.std(np.array(samples[k]), axis=0, ddof=1) / np.mean(np.array(stated[k]),
                                                                          axis=0)
              for k in samples}
    return ratios, r.K_eff[keep], r.f[keep], np.mean(np.array(bias), axis=0) / stated_bias
