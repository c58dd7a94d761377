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
    # The calibrated unit where there is one; "unit" for counts.
    ax.set_ylabel(_LPSD_LABELS[res.scaling].replace("unit", getattr(res, "unit", "") or "unit"))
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
        # One calibration's unit for every channel, where one is given.
        u = f"{res.unit}$^2$" if getattr(res, "unit", "") else "unit$_x$ unit$_y$"
        ax.set_ylabel(f"|Cross power spectrum| [{u}]" if res.scaling == "spectrum"
                      else f"|Cross power spectral density| [{u}/Hz]")
        ax.set_title(f"Cross spectrum, LPSD, {name} window, {n} frequencies")
    _frequency_label(ax)
    return ax


def plot_budget(res: Any, ax: Any = None, labels: Any = None) -> Any:
    """The noise budget of a MimoResult: the output's spectrum, each
    input's projection and the residual, bands of one sd."""
    ax = _axes(ax)
    f = res.f
    q = len(res.inputs)
    names = list(labels) if labels is not None else [f"input {c + 1}" for c in res.inputs]
    if len(names) != q:
        raise ValueError(f"labels: {q} names are needed, one per input (got {len(names)})")
    curves = [(res.Syy, res.Syy_sd, f"output {res.output + 1}", "k", 1.4)]
    curves += [(res.contrib[i], res.contrib_sd[i], names[i], None, 1.0) for i in range(q)]
    curves.append((res.residual, res.residual_sd, "residual (no input)", "0.5", 1.0))
    for v, s, label, color, width in curves:
        line, = ax.plot(f, v, linewidth=width, label=label, color=color)
        lo, hi = v - s, v + s
        positive = hi[hi > 0]
        floor = positive.min() / 10 if positive.size else 1.0
        ax.fill_between(f, np.where(lo > 0, lo, floor), hi, alpha=0.2, linewidth=0,
                        color=line.get_color())
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlim(f[0], f[-1])
    _frequency_label(ax)
    ax.set_ylabel(_LPSD_LABELS[res.scaling])
    ax.set_title(f"Noise budget, LPSD, {res.window.name} window, {len(f)} frequencies")
    ax.legend()
    return ax
# ---- spectra over time ----------------------------------------------------

def _spectrogram_curves(sg: Any, channel: Any) -> Tuple[np.ndarray, np.ndarray, str]:
    """The (count, nf) stack of one channel or pair, its percentiles and a
    label for it."""
    est, pct = np.asarray(sg.values), np.asarray(sg.percentiles)
    extra = est.ndim - 2
    if extra == 0:
        return est, pct, ""
    idx = (0,) * extra if channel is None else tuple(np.atleast_1d(channel))
    if len(idx) != extra:
        raise ValueError(f"channel must be {'an index' if extra == 1 else 'a pair (a, b)'} "
                         "into the estimate's channels")
    sel = (slice(None),) + idx
    label = "channel " + "-".join(str(i + 1) for i in idx)
    return est[sel], pct[sel], label


def _log_edges(f: np.ndarray) -> np.ndarray:
    # Cell edges on a log axis: geometric midpoints, and the outer ends a
    # half step beyond the first and last frequency.
    lf = np.log(f)
    mid = (lf[1:] + lf[:-1]) / 2 if f.size > 1 else lf
    first = lf[0] - (mid[0] - lf[0]) if f.size > 1 else lf[0] - 0.05
    last = lf[-1] + (lf[-1] - mid[-1]) if f.size > 1 else lf[-1] + 0.05
    return np.exp(np.concatenate([[first], mid, [last]]))


def _colour_quantity(sg: Any, unit: str) -> Tuple[Any, str]:
    if sg.kind == "coherence":
        return (lambda v: v), "Magnitude-squared coherence"
    if sg.kind == "tfestimate":
        return (lambda v: 20 * np.log10(v)), "|H| [dB]"
    if sg.kind == "cpsd":
        return ((lambda v: 10 * np.log10(v)),
                "|Cross spectral density| [dB re 1 unit$_x$ unit$_y$/Hz]"
                if sg.scaling != "spectrum" else "|Cross power| [dB re 1 unit$_x$ unit$_y$]")
    # Auto spectra: the ASD in dB, whatever the scaling held (a power
    # spectrum's dB are those of its amplitude, 10 log10 P = 20 log10 sqrt P).
    if sg.scaling == "asd":
        return (lambda v: 20 * np.log10(v)), f"ASD [dB re 1 {unit}/$\\sqrt{{\\mathrm{{Hz}}}}$]"
    if sg.scaling == "density":
        return (lambda v: 10 * np.log10(v)), f"ASD [dB re 1 {unit}/$\\sqrt{{\\mathrm{{Hz}}}}$]"
    return (lambda v: 10 * np.log10(v)), f"Amplitude (rms per bin) [dB re 1 {unit}]"


def plot_spectrogram(sg: Any, ax: Any = None, channel: Any = None, unit: str = "unit") -> Any:
    ax = _axes(ax)
    v, _, label = _spectrogram_curves(sg, channel)
    to_colour, bar_label = _colour_quantity(sg, unit)
    with np.errstate(divide="ignore", invalid="ignore"):
        c = to_colour(np.asarray(v, dtype=float))
    t = np.asarray(sg.t)
    # Each stretch's column spans from its start to the next one's (the
    # last: its step), so that overlapping stretches do not hide each other.
    width = sg.step / sg.fs
    t_edges = np.concatenate([t, [t[-1] + width]])
    mesh = ax.pcolormesh(t_edges, _log_edges(sg.f), c.T, shading="flat", cmap="viridis")
    ax.set_yscale("log")
    ax.set_ylim(_log_edges(sg.f)[[0, -1]])
    ax.set_xlabel("Time from the record's start [s]")
    ax.set_ylabel("Frequency [Hz]")
    bar = ax.figure.colorbar(mesh, ax=ax)
    bar.set_label(bar_label)
    ax.set_title(f"LPSD spectrogram{', ' + label if label else ''}: {sg.count} stretches of "
                 f"{sg.stretch / sg.fs:g} s every {sg.step / sg.fs:g} s, {sg.plan.window.name} "
                 f"window, {len(sg.f)} frequencies", fontsize="medium")
    return ax


def plot_percentile_bands(sg: Any, ax: Any = None, channel: Any = None,
                          unit: str = "unit") -> Any:
    ax = _axes(ax)
    _, pct, label = _spectrogram_curves(sg, channel)
    f = sg.f
    q = np.asarray(sg.q)
    order = np.argsort(q)
    q, pct = q[order], pct[order]
    logy = sg.kind != "coherence"
    # Bands between percentiles symmetric about the median, widest palest.
    lo, hi = 0, len(q) - 1
    shade = 0.15
    while lo < hi:
        ax.fill_between(f, pct[lo], pct[hi], alpha=shade, linewidth=0, color="C0",
                        label=f"{q[lo]:g} to {q[hi]:g} %")
        shade += 0.15
        lo, hi = lo + 1, hi - 1
    med = sg.median if channel is None and np.asarray(sg.values).ndim == 2 else None
    if med is None:
        v, _, _ = _spectrogram_curves(sg, channel)
        med = _median_of(v)
    ax.plot(f, med, color="C1", linewidth=1.2, label="median")
    ax.set_xscale("log")
    if logy:
        ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlim(f[0], f[-1])
    _frequency_label(ax)
    labels = {"density": f"Power spectral density [{unit}$^2$/Hz]",
              "spectrum": f"Power spectrum [{unit}$^2$]",
              "asd": f"Amplitude spectral density [{unit}/$\\sqrt{{\\mathrm{{Hz}}}}$]"}
    ax.set_ylabel({"coherence": "Magnitude-squared coherence", "tfestimate": "|H|",
                   "cpsd": "|Cross spectrum|"}.get(sg.kind, labels.get(sg.scaling, "")))
    ax.set_title(f"Percentiles over {sg.count} stretches of {sg.stretch / sg.fs:g} s"
                 f"{', ' + label if label else ''}", fontsize="medium")
    ax.legend()
    return ax


def _median_of(v: np.ndarray) -> np.ndarray:
    from . import _kovrel

    return _kovrel.stretch_percentiles(np.ascontiguousarray(v), np.array([50.0]))[0]
