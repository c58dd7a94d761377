"""A plain NumPy LPSD on a given plan: one matrix product per frequency, written
from the documented definitions, as the oracle for the compiled estimator at
every planned frequency (SciPy can check integer bins only)."""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import kovrel

FS = 1024            # integer: LPSD and Welch then share every normalisation
SEG = 4096           # the one segment length of the integer-bin plans
BINS = 8 * 2 ** np.arange(8)   # bins 8 .. 1024 of SEG samples, one per octave
STEPS = 1024         # log steps per octave
SCIPY_DETREND = {-1: False, 0: "constant", 1: "linear"}   # order -> detrend=


def integer_bin_options(olap):
    """Options and sample count under which every planned segment has SEG
    samples and every STEPS-th frequency falls on bin BINS[i] of SEG.

    Kdes = Kmin makes r_avg = r_min, and with STEPS steps per octave r' stays
    below r_min up to the top bin (1024 (2^(1/1024) - 1) < 1), so r'' = r_min
    everywhere: L = N / (1 + (1 - olap)(K - 1)) = SEG for the K chosen."""
    K = {0.0: 4, 0.5: 7}[olap]
    n_samples = int(SEG * (1 + (1 - olap) * (K - 1)))
    opts = dict(fmin=BINS[0] * FS / SEG, fmax=BINS[-1] * FS / SEG,
                jdes=STEPS * (len(BINS) - 1) + 1, kdes=K, kmin=K, olap=olap)
    return n_samples, K, opts


def median_bias(K):
    # Bias of the median of K chi-squared powers of two degrees of freedom.
    i = np.arange(1, (K - 1) // 2 + 1)
    return 1.0 + np.sum(1.0 / (2 * i + 1) - 1.0 / (2 * i))


def _detrend(segs, order):
    if order < 0:
        return segs
    n = segs.shape[-1]
    u = (np.arange(n) - (n - 1) / 2) / n
    basis = np.vander(u, order + 1, increasing=True)          # (n, order+1)
    coef, *_ = np.linalg.lstsq(basis, segs.T, rcond=None)     # (order+1, K)
    return segs - (basis @ coef).T


def cross_lpsd(xs, fs, plan, *, window="HFT116D", psll=None, order=-1, average="mean"):
    """xs (C, N). Returns S (C, C, nf) complex averages of X_a conj(X_b),
    P = 2 S / ws^2, Pxx = 2 S / (fs ws2), enbw = fs ws2 / ws^2."""
    xs = np.atleast_2d(np.asarray(xs, dtype=np.float64))
    C = xs.shape[0]
    nf = len(plan)
    S = np.zeros((C, C, nf), dtype=np.complex128)
    ws = np.zeros(nf)
    ws2 = np.zeros(nf)
    cache = {}
    for j in range(nf):
        n, hop, K = int(plan.n[j]), int(plan.hop[j]), int(plan.navg[j])
        if n not in cache:
            cache[n] = kovrel.window(window, n, psll=psll).win
        w = cache[n]
        ws[j], ws2[j] = w.sum(), (w * w).sum()
        k = np.arange(n)
        kernel = w * np.exp(-2j * np.pi * (plan.m[j] / plan.L[j]) * k)
        X = np.empty((C, K), dtype=np.complex128)
        for c in range(C):
            segs = sliding_window_view(xs[c], n)[::hop][:K]
            X[c] = _detrend(segs, order) @ kernel
        prod = X[:, None, :] * np.conj(X[None, :, :])         # (C, C, K)
        if average == "median":
            S[:, :, j] = (np.median(prod.real, axis=-1)
                          + 1j * np.median(prod.imag, axis=-1)) / median_bias(K)
        else:
            S[:, :, j] = prod.mean(axis=-1)
    P = 2 * S / ws ** 2
    Pxx = 2 * S / (fs * ws2)
    return S, P, Pxx, fs * ws2 / ws ** 2
