"""Many inputs, one output, on the LPSD plan: multiple-input transfer
functions, multiple and partial coherence and the noise projection of an
output onto several witness channels, formed by the engine from the
averaged cross-spectral matrix of one pass over all the channels."""

from __future__ import annotations

import contextlib
from dataclasses import dataclass
from typing import Any, Iterator, List, Optional, Sequence

import numpy as np

from . import _checks, _kovrel
from ._errors import KovrelError, warn
from ._lpsd import (LpsdPlan, Olap, _engine_options, _frozen, _geometry, _make_plan, _run,
                    _scaling, _warn_nonfinite)
from ._windows import Window


@dataclass(frozen=True, eq=False)
class MimoResult:
    """Many inputs, one output, per frequency of the LPSD plan.

    Attributes (arrays of shape (nf,), or (q, nf) for one row per input in
    the order the inputs were given)
    ----------
    f : ndarray
        Frequencies.
    estimate : ndarray
        ``kind`` 'tfestimate': ``H``; 'coherence': ``coh``; 'projection':
        ``contrib``.
    H, H_sd, H_sd_phase : ndarray (q, nf)
        The multiple-input transfer functions from each input to the output
        (the least-squares solution of ``Sxx H = Sxy``; one input: exactly
        :func:`kovrel.tfestimate`), the sd of ``|H|`` and of the phase in
        radians.
    coh, coh_sd, coh_bias : ndarray
        The multiple coherence of the output with all inputs
        (``Syx Sxx^-1 Sxy / Syy``; one input: :func:`kovrel.coherence`),
        its sd and its first-order bias ``(1 - coh) (q - coh) / K_eff``
        (the estimate reads high by about this much; ``q / K_eff`` for
        incoherent data).
    pcoh, pcoh_sd : ndarray (q, nf)
        The partial coherence of the output with each input, the other
        inputs' linear effects removed from both.
    Syy, contrib, coherent, residual : ndarray
        The output's spectrum; each input's projection ``|H_i|^2 Sxx_ii``
        (with coherent inputs these do not add up, their cross terms are in
        ``coherent``); what all inputs explain together, ``coh Syy``; and
        the residual ``(1 - coh) Syy`` that no input explains. In the units
        of ``scaling`` (power density, power spectrum or amplitude spectral
        density). Each has its standard deviation, ``Syy_sd``,
        ``contrib_sd``, ``coherent_sd``, ``residual_sd``.
    cond : ndarray
        Condition number (1-norm) of the inputs' coherence matrix; inf where
        it is singular.
    flags : ndarray of int
        Per frequency, bits ``ILL`` (condition above ``ILL_CONDITION``),
        ``SINGULAR`` (fully coherent inputs or an input without power: H,
        pcoh and contrib are NaN), ``FEW`` (fewer than q + 1 effective
        averages: no error figures), ``UNDEFINED`` (NaN or Inf in the
        matrix, or an output without power) and ``INDEFINITE`` (a multiple
        coherence above 1: the matrix is not positive definite, as medians
        of the cross powers can leave it; residual 0, partial coherences of
        no meaning). Each draws a KovrelWarning naming the frequencies.
    inputs, output : the channels (0-based, as given); q = len(inputs)
    sd_rel, K, K_eff, L, enbw, window, plan, kind, scaling, olap, order,
    average, nonfinite, fs, n_samples : as in :class:`CrossResult`.

    Unpacks as ``f, estimate``.
    """

    f: np.ndarray
    estimate: np.ndarray
    H: np.ndarray
    H_sd: np.ndarray
    H_sd_phase: np.ndarray
    coh: np.ndarray
    coh_sd: np.ndarray
    coh_bias: np.ndarray
    pcoh: np.ndarray
    pcoh_sd: np.ndarray
    Syy: np.ndarray
    Syy_sd: np.ndarray
    contrib: np.ndarray
    contrib_sd: np.ndarray
    coherent: np.ndarray
    coherent_sd: np.ndarray
    residual: np.ndarray
    residual_sd: np.ndarray
    cond: np.ndarray
    flags: np.ndarray
    inputs: tuple
    output: int
    sd_rel: np.ndarray
    K: np.ndarray
    K_eff: np.ndarray
    L: np.ndarray
    enbw: np.ndarray
    window: Window
    plan: LpsdPlan
    kind: str
    scaling: str
    olap: float
    order: int
    average: str
    nonfinite: int
    fs: float
    n_samples: int

    ILL = _kovrel.MIMO_ILL
    SINGULAR = _kovrel.MIMO_SINGULAR
    FEW = _kovrel.MIMO_FEW
    UNDEFINED = _kovrel.MIMO_UNDEFINED
    INDEFINITE = _kovrel.MIMO_INDEFINITE
    ILL_CONDITION = _kovrel.MIMO_ILL_CONDITION

    def __iter__(self) -> Iterator[np.ndarray]:
        return iter((self.f, self.estimate))

    def plot(self, ax: Any = None, labels: Optional[Sequence[str]] = None) -> Any:
        """The noise budget: the output's spectrum, each input's projected
        contribution and the residual on one log-log plot, each with a band
        of one standard deviation.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
        labels : names of the inputs, optional

        Returns
        -------
        matplotlib.axes.Axes
        """
        from ._plot import plot_budget

        return plot_budget(self, ax, labels)

    def __repr__(self) -> str:
        return (f"MimoResult(kind={self.kind!r}, {len(self.inputs)} inputs, output "
                f"{self.output}, {len(self.f)} frequencies, window={self.window.name!r})")


# What each flag's warning says, and its identifier.
_FLAG_WARNINGS = (
    ("SINGULAR", "kovrel:lpsd:singular",
     "the inputs' matrix is singular (fully coherent inputs, or one without power); H, the "
     "partial coherences and the contributions are NaN there"),
    ("ILL", "kovrel:lpsd:illConditioned",
     "the inputs' matrix is badly conditioned (condition number above {limit:.0e}); the "
     "figures lose that many digits"),
    ("FEW", "kovrel:lpsd:fewAverages",
     "there are fewer than q + 1 = {q1} effective averages; no error figures there"),
    ("UNDEFINED", "kovrel:lpsd:undefined",
     "the spectral matrix holds NaN or Inf, or the output has no power; every figure is NaN "
     "there"),
    ("INDEFINITE", "kovrel:lpsd:indefinite",
     "the multiple coherence exceeds 1: the spectral matrix is not positive definite (the "
     "median's cross powers need not form one); the residual is 0 and the partial "
     "coherences mean nothing there"),
)


def _warn_flags(name: str, flags: np.ndarray, f: np.ndarray, q: int, stacklevel: int) -> None:
    for bit, identifier, text in _FLAG_WARNINGS:
        hit = np.flatnonzero(flags & getattr(_kovrel, "MIMO_" + bit))
        if hit.size == 0:
            continue
        shown = ", ".join(f"{f[j]:.6g} Hz" for j in hit[:5])
        more = f" and {hit.size - 5} more" if hit.size > 5 else ""
        warn(identifier,
             f"{name}: at {hit.size} of {f.size} frequencies ({shown}{more}) " +
             text.format(limit=_kovrel.MIMO_ILL_CONDITION, q1=q + 1),
             stacklevel=stacklevel + 1)


def _channel_list(inputs: Any, C: int, name: str) -> List[int]:
    try:
        ch = [int(c) for c in np.atleast_1d(np.asarray(inputs)).ravel()]
        ok = all(float(c) == float(v) for c, v in
                 zip(ch, np.atleast_1d(np.asarray(inputs, dtype=float)).ravel()))
    except (TypeError, ValueError):
        ok = False
    if not ok:
        raise KovrelError(f"### {name}: inputs must be whole channel numbers",
                          "kovrel:lpsd:channels")
    return ch


def _mimo_result(kind: str, name: str, R: dict, plan: LpsdPlan, inputs: List[int], output: int,
                 scaling: str, order_i: int, average_i: int, N: int,
                 stacklevel: int) -> MimoResult:
    M = _kovrel.mimo(R, inputs, output, scaling == "spectrum", scaling == "asd", average_i)
    _warn_flags(name, M["flags"], plan.f, len(inputs), stacklevel + 1)
    fz = {k: _frozen(v) for k, v in M.items()}
    est = {"tfestimate": fz["H"], "coherence": fz["coh"], "projection": fz["contrib"]}[kind]
    return MimoResult(
        f=plan.f, estimate=est, H=fz["H"], H_sd=fz["H_sd_mag"], H_sd_phase=fz["H_sd_rel"],
        coh=fz["coh"], coh_sd=fz["coh_sd"], coh_bias=fz["coh_bias"], pcoh=fz["pcoh"],
        pcoh_sd=fz["pcoh_sd"], Syy=fz["Syy"], Syy_sd=fz["Syy_sd"], contrib=fz["contrib"],
        contrib_sd=fz["contrib_sd"], coherent=fz["coherent"], coherent_sd=fz["coherent_sd"],
        residual=fz["residual"], residual_sd=fz["residual_sd"], cond=fz["cond"],
        flags=fz["flags"], inputs=tuple(inputs), output=output, sd_rel=_frozen(R["sd"]),
        K=_frozen(R["K"]), K_eff=_frozen(R["Keff"]), L=plan.n, enbw=_frozen(R["enbw"]),
        window=plan.window, plan=plan, kind=kind, scaling=scaling, olap=plan.olap,
        order=order_i, average="median" if average_i == _kovrel.AVERAGE_MEDIAN else "mean",
        nonfinite=int(R["nonfinite"]), fs=plan.fs, n_samples=N)


def _mimo(kind: str, name: str, x: Any, y: Any, fs: Any, scaling: str, window: Any, psll: Any,
          jdes: Any, kdes: Any, kmin: Any, fmin: Any, fmax: Any, olap: Any, order: Any,
          average: Any, axis: Any, workers: Any, plan: Optional[LpsdPlan]) -> MimoResult:
    order_i, average_i = _engine_options(order, average)
    threads = _checks.workers(workers)
    xc, N, _ = _checks.channels(x, axis, "x")
    if y is None:
        raise ValueError(f"{name}: y, the output, is needed")
    if np.ndim(y) != 1:
        raise ValueError(f"{name}: y, the output, must be 1-D (one channel)")
    yc, Ny, _ = _checks.channels(y, axis, "y")
    if Ny != N:
        raise ValueError(f"{name}: x and y must hold the same number of samples "
                         f"({N} and {Ny})")
    for i, c in enumerate(xc):
        if np.array_equal(c, yc[0]):
            raise KovrelError(f"### {name}: the output y is also among the inputs (channel {i} "
                              "of x): it would explain itself", "kovrel:lpsd:channels")
    chans = xc + yc
    plan = _make_plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap, stacklevel=4,
                      plan=plan)
    R = _run(name, chans, plan.fs, plan, order_i, average_i, True, threads,
             "spectrum" if scaling == "spectrum" else "density")
    q = len(xc)
    return _mimo_result(kind, name, R, plan, list(range(q)), q, scaling, order_i, average_i, N,
                        stacklevel=4)


_PARAMETERS = """x : array_like
        The inputs: 1-D (one input) or 2-D with time along ``axis``, one
        channel per input.
    y : array_like
        The output, 1-D, as many samples as x.
    fs : float, optional
        Sampling rate, default 1.
    axis : int, optional
        Time axis of a 2-D x, default -1.
    window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, workers, plan
        As for :func:`lpsd`, with the same defaults; the plan is made for
        the number of samples of x and y (or given as ``plan``)."""


def _parameters(f):
    f.__doc__ = f.__doc__.replace("{parameters}", _PARAMETERS)
    return f


@_parameters
def mimo_tfestimate(x: Any, y: Any, fs: float = 1.0, *, window: str = "HFT116D",
                    psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
                    kmin: float = 2, fmin: Optional[float] = None, fmax: Optional[float] = None,
                    olap: Olap = 0.0, order: int = -1, average: str = "mean", axis: int = -1,
                    workers: Optional[int] = None,
                    plan: Optional[LpsdPlan] = None) -> MimoResult:
    """Multiple-input transfer functions from the inputs x to the output y.

    Per frequency the least-squares solution of ``Sxx H = Sxy`` (Sxx the
    inputs' q x q cross-spectral matrix), as MATLAB's ``tfestimate(...,
    'mimo')`` forms it: ``y = sum_i lfilter(b_i, a_i, x_i) + noise`` gives
    ``H[i] = freqz(b_i, a_i, f, fs=fs)`` even when the inputs are partly
    coherent. One input gives :func:`kovrel.tfestimate` bit for bit.

    Parameters
    ----------
    {parameters}

    Returns
    -------
    MimoResult
        ``estimate`` the complex H, shape (q, nf); ``H_sd`` the sd of |H|.

    Examples
    --------
    >>> res = kovrel.mimo_tfestimate(np.stack([x1, x2]), y, fs, olap="rov")
    >>> res.H[0], res.H[1], res.cond
    """
    return _mimo("tfestimate", "kovrel.mimo_tfestimate", x, y, fs, "density", window, psll,
                 jdes, kdes, kmin, fmin, fmax, olap, order, average, axis, workers, plan)


@_parameters
def multiple_coherence(x: Any, y: Any, fs: float = 1.0, *, window: str = "HFT116D",
                       psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
                       kmin: float = 2, fmin: Optional[float] = None,
                       fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                       average: str = "mean", axis: int = -1, workers: Optional[int] = None,
                       plan: Optional[LpsdPlan] = None) -> MimoResult:
    """Multiple coherence of the output y with all the inputs x together.

    ``Syx Sxx^-1 Sxy / Syy``, the share of y's power the inputs explain
    linearly together (MATLAB's ``mscohere(..., 'mimo')``); ``pcoh`` holds
    the partial coherences, which input carries it once the others are
    accounted for. One input gives :func:`kovrel.coherence` bit for bit.
    The estimate reads high by about ``coh_bias``, ``q / K_eff`` where the
    inputs explain nothing.

    Parameters
    ----------
    {parameters}

    Returns
    -------
    MimoResult
        ``estimate`` the multiple coherence, shape (nf,).

    Examples
    --------
    >>> res = kovrel.multiple_coherence(np.stack([x1, x2]), y, fs)
    >>> res.coh, res.pcoh[0], res.pcoh[1]
    """
    return _mimo("coherence", "kovrel.multiple_coherence", x, y, fs, "density", window, psll,
                 jdes, kdes, kmin, fmin, fmax, olap, order, average, axis, workers, plan)


@_parameters
def noise_projection(x: Any, y: Any, fs: float = 1.0, *, scaling: str = "density",
                     window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
                     kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
                     fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                     average: str = "mean", axis: int = -1, workers: Optional[int] = None,
                     plan: Optional[LpsdPlan] = None) -> MimoResult:
    """The noise budget of the output y over the witness channels x.

    Each input's projected contribution ``|H_i|^2 Sxx_ii`` to y's
    spectrum, what they explain together (``coherent``) and the residual
    ``Syy (1 - coh)`` that none of them explains, with their standard
    deviations; ``.plot()`` draws them with y's spectrum on one plot.
    Two or more inputs take the mean (``average='median'`` is refused:
    a median's cross-spectral matrix need not be positive definite).

    Parameters
    ----------
    {parameters}
    scaling : {'density', 'asd', 'spectrum'}, optional
        Power spectral density (default, as :func:`lpsd`), amplitude
        spectral density or power spectrum.

    Returns
    -------
    MimoResult
        ``estimate`` the contributions, shape (q, nf).

    Examples
    --------
    >>> budget = kovrel.noise_projection(np.stack([seismic, magnetic]), darm, fs, scaling="asd")
    >>> budget.plot(labels=["seismic", "magnetic"])
    """
    scaling = _scaling(scaling)
    return _mimo("projection", "kovrel.noise_projection", x, y, fs, scaling, window, psll, jdes,
                 kdes, kmin, fmin, fmax, olap, order, average, axis, workers, plan)


def noise_projection_stream(source: Any, fs: float = 1.0, *, output: int, inputs: Any = None,
                            kind: str = "projection", n_samples: Optional[int] = None,
                            chunk: Optional[int] = None, scaling: str = "density",
                            window: str = "HFT116D", psll: Optional[float] = None,
                            jdes: int = 1000, kdes: float = 100, kmin: float = 2,
                            fmin: Optional[float] = None, fmax: Optional[float] = None,
                            olap: Olap = 0.0, order: int = -1, average: str = "mean",
                            axis: Optional[int] = None, workers: Optional[int] = None,
                            plan: Optional[LpsdPlan] = None) -> MimoResult:
    """:func:`noise_projection` (and the other multiple-input estimates)
    over a record of several channels read block by block, in one pass.

    The same numbers, bit for bit, as the in-memory functions give for the
    same samples.

    Parameters
    ----------
    source : as for :func:`kovrel.cpsd_stream`, 2-D (several channels)
    output : int
        The output's channel (0-based).
    inputs : sequence of int, optional
        The inputs' channels; default every other channel.
    kind : {'projection', 'tfestimate', 'coherence'}, optional
        What ``estimate`` holds.
    scaling, window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, axis, workers,
    plan, n_samples, chunk
        As for :func:`noise_projection` and :func:`kovrel.cpsd_stream`.

    Returns
    -------
    MimoResult
    """
    from ._stream import _block_size, _opened, _stream_run

    name = "kovrel.noise_projection_stream"
    if kind not in ("projection", "tfestimate", "coherence"):
        raise KovrelError(f"### {name}: kind must be 'projection', 'tfestimate' or "
                          "'coherence'", "kovrel:lpsd:kind")
    scaling = _scaling(scaling)
    order_i, average_i = _engine_options(order, average)
    threads = _checks.workers(workers)
    with contextlib.ExitStack() as stack:
        rx = stack.enter_context(_opened(source, n_samples, axis, None, "source"))
        C = rx.channels
        out = _channel_list(output, C, name)
        if len(out) != 1:
            raise KovrelError(f"### {name}: output must be one channel number",
                              "kovrel:lpsd:channels")
        ins = ([c for c in range(C) if c != out[0]] if inputs is None
               else _channel_list(inputs, C, name))
        plan = _make_plan(rx.n, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                          stacklevel=3, plan=plan)
        R = _stream_run(name, rx.blocks(_block_size(chunk, C)), rx.n, C, plan.m, plan.L,
                        plan.fs, plan.window.name, plan.window.psll, plan.olap, order_i,
                        average_i, True, threads,
                        "spectrum" if scaling == "spectrum" else "density", _geometry(plan))
    _warn_nonfinite(name, R["nonfinite"], C * rx.n, stacklevel=3)
    return _mimo_result(kind, name, R, plan, ins, out[0], scaling, order_i, average_i, rx.n,
                        stacklevel=3)
