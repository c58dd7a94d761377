"""The plots of the results, drawn as the Octave functions draw them
without output arguments. Matplotlib is imported here only."""

from __future__ import annotations

from typing import Any, List, Tuple

import numpy as np


def _axes(ax: Any) -> Any:
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    return plt.figure().add_subplot(1, 1, 1)


def _band(ax: Any, f: np.ndarray, lo: np.ndarray, hi: np.ndarray, logy: bool,
          alpha: float = 0.25, label: Any = None, color: Any = None) -> None:
    # On a log axis a band that reaches zero or below is drawn down to a
    # tenth of the curve's smallest positive value instead of vanishing.
    if logy:
        positive = hi[hi > 0]
        floor = positive.min() / 10 if positive.size else 1.0
        lo = np.where(lo > 0, lo, floor)
    ax.fill_between(f, lo, hi, alpha=alpha, linewidth=0, label=label, color=color)


# The confidence band: lighter, beneath the band of one sd.
_CONF_ALPHA = 0.12


def _conf_label(res: Any) -> str:
    return f"{100 * res.conf:g} % confidence"


def _frequency_label(ax: Any) -> None:
    ax.set_xlabel("Frequency [Hz]")


_LPSD_LABELS = {
    "spectrum": "Power spectrum [unit$^2$]",
    "asd": "Amplitude spectral density [unit/$\\sqrt{\\mathrm{Hz}}$]",
    "density": "Power spectral density [unit$^2$/Hz]",
}


def plot_lpsd(res: Any, ax: Any = None) -> Any:
    ax = _axes(ax)
    f = res.f
    y = np.asarray(res.estimate)
    sd = np.asarray(res.sd)
    # One curve per channel: the frequency axis last.
    if y.ndim == 2 and res._frequency_first:
        y, sd = y.T, sd.T
    lo, hi = np.asarray(res.lo), np.asarray(res.hi)
    if lo.ndim == 2 and res._frequency_first:
        lo, hi = lo.T, hi.T
    ys = y.reshape(-1, f.shape[0])
    sds = sd.reshape(-1, f.shape[0])
    los, his = lo.reshape(-1, f.shape[0]), hi.reshape(-1, f.shape[0])
    for k, (l, h) in enumerate(zip(los, his)):
        _band(ax, f, l, h, True, _CONF_ALPHA, _conf_label(res) if k == 0 else None, f"C{k}")
    for k, (v, s) in enumerate(zip(ys, sds)):
        _band(ax, f, v - s, v + s, True, label="$\\pm$1 sd" if k == 0 else None,
              color=f"C{k}")
    for k, v in enumerate(ys):
        ax.plot(f, v, linewidth=1, label=f"channel {k + 1}" if len(ys) > 1 else "estimate",
                color=f"C{k}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    _frequency_label(ax)
    ax.set_ylabel(_LPSD_LABELS[res.scaling])
    ax.set_title(f"LPSD, {res.window.name} window, {res.n_samples} samples, "
                 f"{len(f)} frequencies")
    ax.set_xlim(f[0], f[-1])
    ax.legend()
    return ax


def _pairs(res: Any) -> List[Tuple[Tuple[int, ...], str]]:
    """Index tuples of the curves, each pair once; the diagonal of a matrix
    of one set of channels left out."""
    est = res.estimate
    if est.ndim == 1:
        return [((), "")]
    time_last = not res._frequency_first
    ca, cb = (est.shape[0], est.shape[1]) if time_last else (est.shape[1], est.shape[2])
    out = []
    for a in range(ca):
        for b in range(cb):
            if res._pairs_of_one and b <= a and ca > 1:
                continue
            idx = (a, b) if time_last else (slice(None), a, b)
            out.append((idx, f"{a + 1}-{b + 1}"))
    return out


def _curve(a: np.ndarray, idx: Tuple[Any, ...]) -> np.ndarray:
    return a[idx] if idx else a


def _draw(ax: Any, res: Any, value: Any, sd: np.ndarray, logy: bool,
          lo: Any = None, hi: Any = None) -> None:
    f = res.f
    pairs = _pairs(res)
    if lo is not None:
        for k, (idx, _) in enumerate(pairs):
            _band(ax, f, _curve(lo, idx), _curve(hi, idx), logy, _CONF_ALPHA,
                  _conf_label(res) if k == 0 and len(pairs) == 1 else None, f"C{k}")
    for k, (idx, _) in enumerate(pairs):
        v = value(_curve(res.estimate, idx))
        if logy:
            v = np.abs(v)
        s = _curve(sd, idx)
        _band(ax, f, v - s, v + s, logy, color=f"C{k}")
    for k, (idx, label) in enumerate(pairs):
        ax.plot(f, value(_curve(res.estimate, idx)), linewidth=1, label=label or None,
                color=f"C{k}")
    ax.set_xscale("log")
    if logy:
        ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlim(f[0], f[-1])
    if len(pairs) > 1:
        ax.legend()


def plot_cross(res: Any, ax: Any = None) -> Any:
    n = len(res.f)
    name = res.window.name
    if res.kind == "tfestimate":
        if ax is None:
            import matplotlib.pyplot as plt

            fig = plt.figure()
            ax1, ax2 = fig.add_subplot(2, 1, 1), fig.add_subplot(2, 1, 2, sharex=None)
        else:
            ax1, ax2 = ax
        _draw(ax1, res, np.abs, res.sd, True, res.lo, res.hi)
        ax1.set_ylabel("|H|")
        ax1.set_title(f"Transfer function, LPSD, {name} window, {n} frequencies")
        deg = 180 / np.pi
        _draw(ax2, res, lambda z: np.angle(z) * deg, res.sd_phase * deg, False,
              res.phase_lo * deg, res.phase_hi * deg)
        ax2.set_ylabel("Phase [deg]")
        _frequency_label(ax2)
        return ax1, ax2
    ax = _axes(ax)
    if res.kind == "coherence":
        _draw(ax, res, np.real, res.sd, False, res.lo, res.hi)
        ax.set_ylim(0, 1.05)
        ax.set_ylabel("Magnitude-squared coherence")
        ax.set_title(f"Coherence, LPSD, {name} window, {n} frequencies")
    else:
        _draw(ax, res, np.abs, res.sd, True)
        ax.set_ylabel("|Cross power spectrum| [unit$_x$ unit$_y$]" if res.scaling == "spectrum"
                      else "|Cross power spectral density| [unit$_x$ unit$_y$/Hz]")
        ax.set_title(f"Cross spectrum, LPSD, {name} window, {n} frequencies")
    _frequency_label(ax)
    return ax
