"""Spectra over time: the LPSD estimate of every stretch of a record, on
one plan made for the stretch, and the statistics over the stretches
(percentiles, the fraction above a level), all formed by the engine."""

from __future__ import annotations

import contextlib
import dataclasses
import numbers
import warnings
from typing import Any, Optional, Sequence

import numpy as np

from . import _checks, _kovrel
from ._errors import KovrelError, warn
from ._lpsd import (LpsdPlan, Olap, _engine_options, _geometry, _make_plan, _option,
                    _progress_shown, _sampling_rate, _scaling, _warn_nonfinite)
from ._stream import _aligned, _block_size, _cross_layout, _opened

_ESTIMATES = ("psd", "cpsd", "coherence", "tfestimate")


@dataclasses.dataclass
class Spectrogram:
    """The spectra of a record's stretches, on one frequency axis.

    Attributes
    ----------
    f : ndarray (nf,)
        Frequencies, Hz: those of ``plan`` (made for ``stretch`` samples).
    t : ndarray (count,)
        Start of each stretch, seconds from the record's first sample.
    estimate : ndarray
        (count, nf) for one channel (or one pair), (count, C, nf) for the
        auto spectra of C channels, (count, Ca, Cb, nf) for cross
        estimates: the density, power spectrum or ASD (``scaling``), the
        complex cross spectrum, the coherence or the transfer function of
        each stretch, bit for bit the estimate of that stretch alone.
    sd : ndarray
        Its standard deviation (of the magnitude for complex estimates),
        shaped alike.
    K, K_eff, sd_rel : ndarray (count, nf)
        Segments, effective averages and relative sd of a power, per
        stretch and frequency.
    values : ndarray
        What the statistics are taken of: ``estimate``, or its magnitude
        for the cross spectrum and the transfer function.
    q : ndarray (nq,)
        The percentiles asked for, in %.
    percentiles : ndarray (nq, ...)
        ``values``' percentiles over the stretches, per frequency
        (linear interpolation, numpy.percentile's default definition).
    level : float or None; above : ndarray or None
        The level asked for, and per frequency the fraction of stretches
        whose ``values`` lie above it.
    stretch, step, dropped : int
        Samples per stretch, from one start to the next, and at the
        record's end in no whole stretch (not estimated).
    """

    f: np.ndarray
    t: np.ndarray
    estimate: np.ndarray
    sd: np.ndarray
    K: np.ndarray
    K_eff: np.ndarray
    sd_rel: np.ndarray
    values: np.ndarray
    q: np.ndarray
    percentiles: np.ndarray
    level: Optional[float]
    above: Optional[np.ndarray]
    kind: str
    scaling: str
    fs: float
    n_samples: int
    stretch: int
    step: int
    dropped: int
    plan: LpsdPlan
    nonfinite: int
    extras: dict = dataclasses.field(default_factory=dict, repr=False)

    @property
    def count(self) -> int:
        return int(self.t.shape[0])

    @property
    def median(self) -> np.ndarray:
        """The 50 % percentile over stretches (computed if it was not asked for)."""
        hit = np.nonzero(self.q == 50.0)[0]
        if hit.size:
            return self.percentiles[hit[0]]
        return _kovrel.stretch_percentiles(self.values, np.array([50.0]))[0]

    def plot(self, ax: Any = None, channel: Any = None, unit: str = "unit") -> Any:
        """Spectrogram: time on x, log frequency on y, colour in dB of the
        ASD (or of the estimate for coherence and transfer functions), with
        a labelled colour bar. ``channel``: the channel (or (a, b) pair) to
        draw, default the first; ``unit``: the data's unit for the labels."""
        from ._plot import plot_spectrogram

        return plot_spectrogram(self, ax, channel, unit)

    def plot_percentiles(self, ax: Any = None, channel: Any = None, unit: str = "unit") -> Any:
        """The percentile bands over the stretches around the median
        spectrum, on log-log axes."""
        from ._plot import plot_percentile_bands

        return plot_percentile_bands(self, ax, channel, unit)


def _seconds(name: str, value: Any) -> Optional[float]:
    v = _option(name, value)
    return None if v is None else float(v)


def _percentages(q: Any) -> np.ndarray:
    if isinstance(q, (str, bytes)) or not isinstance(q, (Sequence, np.ndarray, numbers.Real)):
        raise TypeError("percentiles must be a number or a sequence of numbers from 0 to 100")
    qs = np.atleast_1d(np.asarray(q, dtype=object))
    if qs.ndim != 1 or qs.size == 0:
        raise KovrelError("percentiles must be a list of numbers from 0 to 100",
                          "kovrel:lpsd:percentiles")
    return np.array([float(_option("percentiles", v)) for v in qs], dtype=np.float64)


def spectrogram(source: Any, fs: float = 1.0, *, stretch: float, step: Optional[float] = None,
                y: Any = None, estimate: str = "psd", n_samples: Optional[int] = None,
                channels: Any = None, chunk: Optional[int] = None, scaling: str = "density",
                window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
                kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
                fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                average: str = "mean", percentiles: Any = (5.0, 50.0, 95.0),
                level: Optional[float] = None, axis: Optional[int] = None,
                workers: Optional[int] = None, plan: Optional[LpsdPlan] = None) -> Spectrogram:
    """LPSD spectra of every stretch of a record: a log-frequency spectrogram.

    The record is cut into stretches of ``stretch`` seconds, one starting
    every ``step`` seconds (default: the stretch, side by side; less
    overlaps them), and each is estimated alone on one plan made for the
    stretch's number of samples, so that every stretch has the same
    frequencies, segments and error figures; each stretch's numbers are,
    bit for bit, those of :func:`kovrel.lpsd` (or the cross estimates) on
    that slice of the record. Samples after the last whole stretch are not
    estimated (``dropped``, and a warning). The record is read once, block
    by block, with memory bounded by the stretch, not the record.

    Parameters
    ----------
    source : array_like, numpy.memmap, h5py.Dataset, RawRecord, HDF5Record or iterable
        The record, as :func:`kovrel.lpsd_stream` takes it.
    fs : float, optional
        Sampling rate, default 1.
    stretch : float
        Seconds per stretch; rounded to whole samples. Refused when it is
        not positive, holds less than one sample, is longer than the record
        or shorter than the plan allows.
    step : float, optional
        Seconds from one stretch's start to the next, positive; default the
        stretch.
    y : same kinds as source, optional
        The second record of a cross estimate (with as many samples).
    estimate : {'psd', 'cpsd', 'coherence', 'tfestimate'}, optional
        The auto spectra of every channel (default), or the cross estimate
        of :func:`kovrel.cpsd`, :func:`kovrel.coherence` or
        :func:`kovrel.tfestimate` per stretch.
    percentiles : float or sequence of float, optional
        Percentiles over the stretches of every frequency, 0 to 100;
        default (5, 50, 95). The definition is numpy.percentile's default
        (linear interpolation between the sorted stretches), and the
        numbers are its own.
    level : float, optional
        A level in the units of ``values`` (the estimate in its scaling,
        the magnitude of a cross spectrum or transfer function): ``above``
        is then the fraction of stretches above it, per frequency.
    n_samples, channels, chunk, axis
        As for :func:`kovrel.lpsd_stream`.
    scaling, window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, workers
        As for :func:`kovrel.lpsd`.
    plan : LpsdPlan, optional
        A plan made for ``stretch`` samples at ``fs``.

    Returns
    -------
    Spectrogram

    Raises
    ------
    KovrelError
        As :func:`kovrel.lpsd_stream`, and for ``stretch``, ``step``,
        ``percentiles`` and ``level`` (identifiers ``kovrel:lpsd:stretch``
        and so on).

    Warns
    -----
    KovrelWarning
        ``kovrel:lpsd:stretch`` when samples at the end fill no whole
        stretch; NaN or Inf samples; the plan's warnings.

    Examples
    --------
    >>> sg = kovrel.spectrogram(x, 100.0, stretch=600, scaling="asd", jdes=200)
    >>> sg.plot(unit="V")
    >>> sg.percentiles            # (3, nf): 5, 50 and 95 % over the stretches
    >>> sg = kovrel.spectrogram(kovrel.RawRecord("week.bin", "int16"), 16000.0,
    ...                         stretch=3600, step=1800, level=1e-6)
    """
    if not isinstance(estimate, str) or estimate.lower() not in _ESTIMATES:
        raise KovrelError(f"estimate must be one of {', '.join(_ESTIMATES)} (got {estimate!r})",
                          "kovrel:lpsd:option")
    kind = estimate.lower()
    cross = kind != "psd"
    stretch_s = _seconds("stretch", stretch)
    if stretch_s is None:
        raise KovrelError("stretch must be given: the seconds of each stretch",
                          "kovrel:lpsd:stretch")
    step_s = _seconds("step", step)
    q = _percentages(percentiles)
    level_v = _option("level", level)
    scaling = _scaling(scaling, auto=not cross) if kind in ("psd", "cpsd") else "density"
    order_i, average_i = _engine_options(order, average)
    threads = _checks.workers(workers)
    fs = _sampling_rate(fs)
    name = "kovrel.spectrogram"
    with contextlib.ExitStack() as stack:
        rx = stack.enter_context(_opened(source, n_samples, axis, channels, "source"))
        if y is None:
            if cross and rx.ndim == 1:
                raise ValueError(f"{name}: y is needed for a cross estimate of a 1-D source")
            one_d, _, C, ia, ib = _cross_layout(rx.ndim, rx.axis, rx.channels)
            blocks = rx.blocks(_block_size(chunk, C))
        else:
            if not cross:
                raise ValueError(f"{name}: y is for the cross estimates (estimate='cpsd', "
                                 "'coherence' or 'tfestimate')")
            ry = stack.enter_context(_opened(y, rx.n if n_samples is None else n_samples, axis,
                                             None, "y"))
            if ry.n != rx.n:
                raise ValueError(f"{name}: the source and y must hold the same number of "
                                 f"samples ({rx.n} and {ry.n})")
            one_d, _, C, ia, ib = _cross_layout(rx.ndim, rx.axis, rx.channels, ry.ndim,
                                                ry.axis, ry.channels)
            size = _block_size(chunk, C)
            blocks = _aligned(rx.blocks(size), ry.blocks(size))
        N = rx.n
        lay = _kovrel.stretch_layout(stretch_s, step_s, fs, N)
        S = lay["stretch"]
        try:
            plan = _make_plan(S, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                              stacklevel=4, plan=plan)
        except KovrelError as e:
            if e.identifier == "kovrel:lpsd:plan" or plan is not None or S == N:
                raise
            # The stretch's length is at fault only when the whole record
            # takes a plan of these options.
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    _make_plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                               stacklevel=4)
            except KovrelError:
                raise e from None
            _kovrel.stretch_plan_refusal(stretch_s, S, str(e))
        with _progress_shown(name, False) as line:
            h = _kovrel.stretch_create(N, S, lay["step"], C, plan.fs, plan.m, plan.L,
                                       plan.window.name, plan.window.psll, plan.olap, order_i,
                                       average_i, cross, threads, line, scaling,
                                       **_geometry(plan))
            try:
                for b in blocks:
                    _kovrel.stretch_feed(h, b, 0)
                R = _kovrel.stretch_finish(h)
            finally:
                _kovrel.stretch_close(h)
    _warn_nonfinite(name, R["nonfinite"], C * N, stacklevel=2)
    if lay["dropped"] > 0:
        warn("kovrel:lpsd:stretch",
             f"{name}: the last {lay['dropped']} samples ({lay['dropped'] / fs:g} s) fill no "
             f"whole stretch of {S} samples and are not estimated", stacklevel=2)
    est, sd, values, extras = _pick(kind, scaling, R, ia, ib, one_d, y is None)
    pct = _kovrel.stretch_percentiles(values, q)
    above = None if level_v is None else _kovrel.stretch_above(values, float(level_v))
    return Spectrogram(f=plan.f.copy(), t=R["start"], estimate=est, sd=sd, K=R["K"],
                       K_eff=R["Keff"], sd_rel=R["sd"], values=values, q=q, percentiles=pct,
                       level=None if level_v is None else float(level_v), above=above,
                       kind=kind, scaling=scaling, fs=fs, n_samples=N, stretch=S,
                       step=lay["step"], dropped=lay["dropped"], plan=plan,
                       nonfinite=R["nonfinite"], extras=extras)


def _pick(kind: str, scaling: str, R: dict, ia: np.ndarray, ib: np.ndarray, one_d: bool,
          pairs_of_one: bool):
    """The estimate, its sd and the values the statistics take, from the
    engine's stacked arrays: auto spectra (count, C, nf); cross
    (count, C, C, nf), cut to the block of x's channels against y's."""
    if kind == "psd":
        key = {"density": "Pxx", "spectrum": "P", "asd": "ASD"}[scaling]
        est, sd = R[key], R["sd_est"]
        if one_d:
            est, sd = est[:, 0], sd[:, 0]
        return est, sd, est, {"P": R["P"], "Pxx": R["Pxx"], "ASD": R["ASD"]}

    def block(a: np.ndarray) -> np.ndarray:
        b = a[:, ia][:, :, ib]
        return b[:, 0, 0] if one_d else b

    # Magnitudes as the engine's hypot forms them (numpy.abs may differ in
    # the last bit), so that every front end's statistics agree.
    if kind == "cpsd":
        est = block(R["P"] if scaling == "spectrum" else R["Pxx"])
        sd = block(R["sd_est"])
        values = block(R["P_abs"] if scaling == "spectrum" else R["Pxx_abs"])
    elif kind == "coherence":
        est = block(R["coh"])
        sd = block(R["coh_sd"])
        values = est
    else:
        est = block(R["H"])
        sd = block(R["H_sd_mag"])
        values = block(R["H_abs"])
    return est, sd, values, {"phase_sd": block(R["H_sd"])} if kind == "tfestimate" else {}
