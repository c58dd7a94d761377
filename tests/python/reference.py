"""A plain NumPy LPSD on a given plan: one matrix product per frequency, written
from the documented definitions, as the oracle for the compiled estimator at
every planned frequency (SciPy can check integer bins only)."""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import kovrel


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
