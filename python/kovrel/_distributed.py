"""The streamed spectra over the workers of a Dask cluster (distributed's
Client): every task streams the whole record from shared storage through
the engine on a group of the plan's frequencies, and the groups' results
are put together in plan order. Frequencies are independent in the engine,
so the result is the single-process one bit for bit.

Dask is imported only when a function here runs."""

from __future__ import annotations

import contextlib
import logging
import time
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

from . import _checks, _identity
from ._lpsd import (CrossResult, LpsdPlan, LpsdResult, Olap, _auto_result, _cross_result,
                    _engine_options, _gap_mode, _geometry, _make_plan, _scaling,
                    _warn_nonfinite)
from ._stream import (HDF5Record, RawRecord, _aligned, _block_size, _cross_layout, _opened,
                      _stream_run)

logger = logging.getLogger("kovrel")


# ---- what runs on the workers -------------------------------------------

def _describe(name: str, source: Any, y: Any, axis: Optional[int], channels: Any,
              expected: _identity.Expected) -> dict:
    """The record's shape as the workers see it, and its files' identities
    there (checked against the client's when it has them)."""
    _identity.check_software(name, expected.software)
    d = {"address": _identity.worker_address()}
    d["id_x"] = _identity.check_file(name, source.path, expected.x, expected.where,
                                     "when the plan was made")
    with _opened(source, None, axis, channels, "source") as rx:
        d.update(n=rx.n, cx=rx.channels, ndim=rx.ndim, axis=rx.axis)
    if y is not None:
        d["id_y"] = _identity.check_file(name, y.path, expected.y, expected.where,
                                         "when the plan was made")
        with _opened(y, None, axis, None, "y") as ry:
            d.update(ny=ry.n, cy=ry.channels, ndim_y=ry.ndim, axis_y=ry.axis)
    return d


def _part(name: str, source: Any, y: Any, axis: Optional[int], channels: Any,
          chunk: Optional[int], expected: _identity.Expected, m: np.ndarray, L: np.ndarray,
          fs: float, window: str, psll: float, olap: float, order: int, average: int,
          all_pairs: bool, threads: int, scaling: str = "density",
          geometry: Optional[dict] = None) -> dict:
    """One task: the whole record through a stream over frequencies m, L
    (with the plan's n, hop and navg of them, `geometry`),
    read only once the worker's kovrel and files are found to be the
    client's, and refused when a file changed while it was read."""
    _identity.check_software(name, expected.software)
    files = [(source.path, expected.x)] + ([] if y is None else [(y.path, expected.y)])
    for path, want in files:
        _identity.check_file(name, path, want, expected.where, "before reading")
    with contextlib.ExitStack() as stack:
        rx = stack.enter_context(_opened(source, None, axis, channels, "source"))
        _identity.check_count(name, source.path, rx.n, expected.n)
        if y is None:
            C = rx.channels
            blocks = rx.blocks(_block_size(chunk, C))
        else:
            ry = stack.enter_context(_opened(y, None, axis, None, "y"))
            _identity.check_count(name, y.path, ry.n, expected.n)
            C = rx.channels + ry.channels
            size = _block_size(chunk, C)
            blocks = _aligned(rx.blocks(size), ry.blocks(size))
        R = _stream_run(name, blocks, rx.n, C, m, L, fs, window, psll, olap, order, average,
                        all_pairs, threads, scaling, geometry)
    for path, want in files:
        _identity.check_file(name, path, want, expected.where,
                             "after reading: it changed during the run")
    return R


# ---- splitting and joining ------------------------------------------------

def _one_dimensional(v: Any, name: str) -> np.ndarray:
    """`v` as a 1-D float64 array of finite numbers of at least zero,
    divided by its largest value: sums of values near the largest double
    would overflow."""
    a = _checks.real_array(v, name)
    if a.ndim != 1:
        raise ValueError(f"{name} must be a one-dimensional sequence of numbers (got "
                         f"{'a scalar' if a.ndim == 0 else f'{a.ndim} dimensions'})")
    a = a.astype(np.float64)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name} must be finite numbers (got {a[~np.isfinite(a)][0]!r})")
    if np.any(a < 0):
        raise ValueError(f"{name} must not be negative (got {a[a < 0][0]!r})")
    top = float(a.max()) if a.size else 0.0
    return a / top if top > 0 else a


def split_work(work: np.ndarray, shares: Sequence[float]) -> List[Tuple[int, int]]:
    """Contiguous groups of frequencies whose summed work is in proportion
    to `shares`, as nearly as whole frequencies allow.

    Parameters
    ----------
    work : ndarray
        Work of each frequency in plan order (kovrel counts segment length
        times one plus segments times channels): finite, none negative.
    shares : sequence of float
        One share per group (a worker's threads, say): finite, none
        negative, at least one of them above zero. A group of share zero
        is empty.

    Returns
    -------
    list of (int, int)
        ``[start, stop)`` of every group, in order, covering all
        frequencies; a group may be empty when shares outnumber them.

    Raises
    ------
    TypeError
        Shares or work that are not real numbers.
    ValueError
        No shares, shares all zero, negative, NaN or infinite values, or
        values not in a one-dimensional sequence.
    """
    w = _one_dimensional(work, "work")
    s = _one_dimensional(shares, "shares")
    if s.size == 0:
        raise ValueError("shares must hold at least one share (one per group)")
    if not np.any(s > 0):
        raise ValueError("shares are all zero: at least one group must take work")
    cum = np.cumsum(w)
    total = float(cum[-1]) if w.size else 0.0
    reached = np.cumsum(s)
    bounds = [0]
    for r in reached[:-1]:
        if r <= 0:
            # Leading groups of share zero take nothing.
            k = 0
        elif r >= reached[-1]:
            # The shares after this one are all zero: their groups are empty.
            k = w.size
        else:
            # The first frequency at which the running work reaches the target.
            k = int(np.searchsorted(cum, r / reached[-1] * total, side="left")) + 1
        bounds.append(min(max(k, bounds[-1]), w.size))
    bounds.append(w.size)
    return [(a, b) for a, b in zip(bounds[:-1], bounds[1:])]


def _joined(parts: List[dict]) -> dict:
    R = {}
    for key, v in parts[0].items():
        if isinstance(v, np.ndarray):
            R[key] = np.concatenate([p[key] for p in parts], axis=-1)
        else:
            # Every task read the whole record: its counts are the record's.
            R[key] = v
    return R


def _record(source: Any, what: str) -> None:
    if not isinstance(source, (RawRecord, HDF5Record)):
        raise TypeError(f"{what} must be a kovrel.RawRecord or kovrel.HDF5Record: the workers "
                        "open the file themselves (at the same path, on shared storage)")


def _client_or_fail(client: Any) -> Any:
    try:
        from distributed import Client
    except ImportError:
        raise ImportError("kovrel.distributed needs Dask's distributed scheduler (Debian: "
                          "python3-distributed)") from None
    if not isinstance(client, Client):
        raise TypeError("client must be a distributed.Client")
    return client


def _run(name: str, client: Any, source: Any, y: Any, fs: Any, channels: Any, chunk: Any,
         tasks: Any, window: Any, psll: Any, jdes: Any, kdes: Any, kmin: Any, fmin: Any,
         fmax: Any, olap: Any, order_i: int, average_i: int, axis: Any, workers: Any,
         all_pairs: bool, scaling: str, plan: Optional[LpsdPlan] = None,
         gaps_i: int = 0) -> Tuple[dict, Any, dict]:
    client = _client_or_fail(client)
    from distributed import as_completed

    _record(source, "source")
    if y is not None:
        _record(y, "y")
    if tasks is not None:
        tasks = _checks.whole_number(tasks, "tasks", 1, 2**20)
    threads = None if workers is None else _checks.workers(workers)
    if chunk is not None:
        _block_size(chunk, 1)

    # The client's identities of the files are the reference when it sees
    # them; else those of the worker that describes the record. Every task
    # then reads only what that describes.
    software = _identity.software_identity()
    ref = _identity.Expected(software, None, _identity.identity_or_none(source.path),
                             None if y is None else _identity.identity_or_none(y.path))
    if ref.x is None or (y is not None and ref.y is None):
        ref = _identity.Expected(software)
    info = client.submit(_describe, name, source, y, axis, channels, ref, pure=False).result()
    N = info["n"]
    seen = ("on the client" if ref.x is not None else
            f"on worker {info['address']} when the plan was made")
    expected = _identity.Expected(software, N, info["id_x"], info.get("id_y"), seen)
    if y is not None and info["ny"] != N:
        raise ValueError(f"{name}: the source and y must hold the same number of samples "
                         f"({N} and {info['ny']})")
    if all_pairs and y is None and info["ndim"] == 1:
        raise ValueError(f"{name}: y is needed with a 1-D source (y=None relates the channels "
                         "of a 2-D source to each other)")
    C = info["cx"] + (info.get("cy", 0) if y is not None else 0)
    plan = _make_plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap, stacklevel=5,
                      plan=plan)
    work = plan.n * (1.0 + plan.navg * C)

    cluster = client.scheduler_info()["workers"]
    if not cluster:
        raise ValueError(f"{name}: the cluster has no workers")
    if tasks is None:
        # One task per worker, each with a share of the work in proportion
        # to its threads, and all of them in its engine. Loose placement: a
        # worker that leaves the cluster meanwhile does not hold its task
        # up forever.
        addresses = sorted(cluster)
        nthreads = [int(cluster[a]["nthreads"]) for a in addresses]
        groups = split_work(work, nthreads)
        placed = [dict(workers=[a], allow_other_workers=True) for a in addresses]
        counts = [threads or t for t in nthreads]
    else:
        groups = split_work(work, [1.0] * tasks)
        placed = [{} for _ in groups]
        counts = [threads or 1 for _ in groups]

    common = (plan.fs, plan.window.name, plan.window.psll, plan.olap, order_i, average_i,
              all_pairs)
    futures = []
    for (a, b), where, t in zip(groups, placed, counts):
        if b > a:
            futures.append(client.submit(_part, name, source, y, axis, channels, chunk,
                                         expected, np.ascontiguousarray(plan.m[a:b]),
                                         np.ascontiguousarray(plan.L[a:b]), *common, t,
                                         scaling, _geometry(plan, a, b, gaps_i), pure=False,
                                         **where))
    start = time.monotonic()
    try:
        for done, _ in enumerate(as_completed(futures), 1):
            logger.info("%s: %d of %d tasks done after %.0f s", name, done, len(futures),
                        time.monotonic() - start)
        parts = client.gather(futures)
    except BaseException:
        client.cancel(futures)
        raise
    return _joined(parts), plan, info


_DASK_DOC = """source : RawRecord or HDF5Record
        The record, opened by every task on its worker: the file must be
        at the same path on every worker (shared storage). Every task
        checks, before and after it reads, that its worker sees the file
        the plan was made for (size, modification time, a checksum of a
        few blocks, as the client saw it; the sample count) and runs the
        client's kovrel: a mismatch fails the run with KovrelError naming
        the worker and what differed.
    fs : float, optional
        Sampling rate, default 1.
    client : distributed.Client
        The cluster: ``Client("tcp://scheduler:8786")`` for a running
        one, ``Client(LocalCluster(n_workers=4))`` on this machine.
    tasks : int, optional
        None (default): one task per worker, pinned to it, with work in
        proportion to its threads and that many engine threads. A number:
        that many tasks of about equal work wherever the scheduler puts
        them, each with ``workers`` engine threads (default 1; give the
        workers one thread per core then).
    workers : int, optional
        Engine threads per task; default as above.
    channels, chunk, axis, window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average,
    plan, gaps
        As for :func:`kovrel.lpsd_stream` (a plan is checked on the client,
        against the record's size there, before any task starts)."""


def _doc(f):
    f.__doc__ = f.__doc__.replace("{dask}", _DASK_DOC)
    return f


@_doc
def lpsd(source: Any, fs: float = 1.0, *, client: Any, tasks: Optional[int] = None,
         channels: Any = None, chunk: Optional[int] = None, scaling: str = "density",
         window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
         kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
         fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
         average: str = "mean", axis: Optional[int] = None,
         workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
         gaps: str = "propagate") -> LpsdResult:
    """:func:`kovrel.lpsd_stream` with the work spread over a Dask cluster.

    The plan's frequencies are split into groups of about equal work
    (segment length times one plus segments times channels); each task
    streams the whole record through the engine on its group. The result
    is the single-process one bit for bit.

    Parameters
    ----------
    {dask}
    scaling : {'density', 'spectrum', 'asd'}, optional

    Returns
    -------
    LpsdResult

    Examples
    --------
    >>> from distributed import Client
    >>> client = Client("tcp://scheduler:8786")
    >>> rec = kovrel.RawRecord("/shared/week.bin", "int16", channels=2)
    >>> res = kovrel.distributed.lpsd(rec, 16000.0, client=client, order=1)
    """
    scaling = _scaling(scaling)
    order_i, average_i = _engine_options(order, average)
    gaps_i = _gap_mode(gaps)
    name = "kovrel.distributed.lpsd"
    R, plan, info = _run(name, client, source, None, fs, channels, chunk, tasks, window, psll,
                         jdes, kdes, kmin, fmin, fmax, olap, order_i, average_i, axis, workers,
                         False, scaling, plan=plan, gaps_i=gaps_i)
    _warn_nonfinite(name, R["nonfinite"], info["cx"] * info["n"], stacklevel=3, gaps=gaps_i)
    return _auto_result(R, plan, scaling, info["ndim"] == 1, info["axis"] == 0, order_i,
                        average_i, info["n"])


def _cross(kind: str, name: str, source: Any, y: Any, fs: Any, client: Any, tasks: Any,
           channels: Any, chunk: Any, scaling: str, window: Any, psll: Any, jdes: Any,
           kdes: Any, kmin: Any, fmin: Any, fmax: Any, olap: Any, order: Any, average: Any,
           axis: Any, workers: Any, plan: Optional[LpsdPlan] = None,
           gaps: Any = "propagate") -> CrossResult:
    order_i, average_i = _engine_options(order, average)
    gaps_i = _gap_mode(gaps)
    R, plan, info = _run(name, client, source, y, fs, channels, chunk, tasks, window, psll,
                         jdes, kdes, kmin, fmin, fmax, olap, order_i, average_i, axis, workers,
                         True, scaling, plan=plan, gaps_i=gaps_i)
    if y is None:
        one_d, time_first, C, ia, ib = _cross_layout(info["ndim"], info["axis"], info["cx"])
    else:
        one_d, time_first, C, ia, ib = _cross_layout(info["ndim"], info["axis"], info["cx"],
                                                     info["ndim_y"], info["axis_y"], info["cy"])
    _warn_nonfinite(name, R["nonfinite"], C * info["n"], stacklevel=4, gaps=gaps_i)
    return _cross_result(kind, R, plan, ia, ib, one_d, time_first, scaling, order_i, average_i,
                         info["n"], y is None)


@_doc
def cpsd(source: Any, fs: float = 1.0, *, client: Any, y: Any = None,
         tasks: Optional[int] = None, channels: Any = None, chunk: Optional[int] = None,
         scaling: str = "density", window: str = "HFT116D", psll: Optional[float] = None,
         jdes: int = 1000, kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
         fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
         average: str = "mean", axis: Optional[int] = None,
         workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
         gaps: str = "propagate") -> CrossResult:
    """:func:`kovrel.cpsd_stream` with the work spread over a Dask cluster.

    Parameters
    ----------
    {dask}
    y : RawRecord or HDF5Record, optional
        As for :func:`kovrel.cpsd_stream`.
    scaling : {'density', 'spectrum'}, optional

    Returns
    -------
    CrossResult
    """
    scaling = _scaling(scaling, auto=False)
    return _cross("cpsd", "kovrel.distributed.cpsd", source, y, fs, client, tasks, channels,
                  chunk, scaling, window, psll, jdes, kdes, kmin, fmin, fmax, olap, order,
                  average, axis, workers, plan=plan, gaps=gaps)


@_doc
def coherence(source: Any, fs: float = 1.0, *, client: Any, y: Any = None,
              tasks: Optional[int] = None, channels: Any = None, chunk: Optional[int] = None,
              window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
              kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
              fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
              average: str = "mean", axis: Optional[int] = None,
              workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
              gaps: str = "propagate") -> CrossResult:
    """:func:`kovrel.coherence_stream` with the work spread over a Dask cluster.

    Parameters
    ----------
    {dask}
    y : RawRecord or HDF5Record, optional

    Returns
    -------
    CrossResult
    """
    return _cross("coherence", "kovrel.distributed.coherence", source, y, fs, client, tasks,
                  channels, chunk, "density", window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                  order, average, axis, workers, plan=plan, gaps=gaps)


@_doc
def tfestimate(source: Any, fs: float = 1.0, *, client: Any, y: Any = None,
               tasks: Optional[int] = None, channels: Any = None, chunk: Optional[int] = None,
               window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
               kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
               fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
               average: str = "mean", axis: Optional[int] = None,
               workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
               gaps: str = "propagate") -> CrossResult:
    """:func:`kovrel.tfestimate_stream` with the work spread over a Dask cluster.

    Parameters
    ----------
    {dask}
    y : RawRecord or HDF5Record, optional

    Returns
    -------
    CrossResult
    """
    return _cross("tfestimate", "kovrel.distributed.tfestimate", source, y, fs, client, tasks,
                  channels, chunk, "density", window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                  order, average, axis, workers, plan=plan, gaps=gaps)
