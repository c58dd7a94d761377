"""Spectra, cross spectra, coherence and transfer functions on the
logarithmic frequency axis of the LPSD method."""

from __future__ import annotations

import contextlib
import dataclasses
import logging
import numbers
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _checks, _kovrel
from ._errors import KovrelError, warn
from ._windows import Window

logger = logging.getLogger("kovrel")

Olap = Union[float, str]


@dataclass(frozen=True, eq=False)
class LpsdPlan:
    """The frequency plan of an LPSD spectrum (see :func:`lpsd_plan`).

    Columns, one value per frequency:

    f : frequencies, ``fmin * exp(j g / (jdes - 1))``, ``g = ln(fmax / fmin)``.
    rdes : resolution of the log spacing, ``f * expm1(g / (jdes - 1))``.
    rpp : resolution planned.
    L : unrounded segment length, ``fs / rpp``.
    m : bin number within the segment, ``f / rpp``.
    n : segment length used, ``floor(L + 0.5)``.
    r : resolution obtained, ``fs / n``.
    navg : segments averaged, K.
    hop : samples from one segment's start to the next, D.

    Scalars: ``ravg``, ``rmin`` (the resolutions of kdes and kmin
    averages), ``n_samples``, ``fs``, ``fmin``, ``fmax``, ``jdes``, ``kdes``,
    ``kmin``, ``olap`` (the overlap fraction used), ``mainlobe`` (the
    window's main-lobe half-width in bins), and ``window``, the
    :class:`Window` of 256 samples that the plan measured.

    A plan is made once and may be given to every estimate (``plan=``) for
    records of its ``n_samples`` at its ``fs``, so that their spectra share
    one frequency axis; :meth:`save` and :func:`lpsd_plan_load` keep it in
    a file (the command line's ``--save-plan`` and ``--plan`` files).
    """

    f: np.ndarray
    rdes: np.ndarray
    rpp: np.ndarray
    L: np.ndarray
    m: np.ndarray
    n: np.ndarray
    r: np.ndarray
    navg: np.ndarray
    hop: np.ndarray
    ravg: float
    rmin: float
    n_samples: float
    fs: float
    fmin: float
    fmax: float
    jdes: float
    kdes: float
    kmin: float
    olap: float
    mainlobe: float
    window: Window
    # The level the window was chosen by (Kaiser's design, Flattop's row).
    _level: float = field(default=120.0, repr=False)

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the plan to a new file ``path`` (an existing file is
        replaced only as a whole: the plan goes to a temporary name beside
        it first); read it back with :func:`lpsd_plan_load` or the command
        line's ``--plan``.

        Raises
        ------
        ValueError
            ``path`` names a directory, a link, a FIFO or another special
            file.
        OSError
            The file cannot be written.
        """
        image = _kovrel.plan_image(self.n_samples, self.fs, self.fmin, self.fmax, self.jdes,
                                   self.kdes, self.kmin, self.olap, self.ravg, self.rmin,
                                   self.mainlobe, self._level, self.window.name,
                                   [getattr(self, c) for c in _COLUMNS])
        _write_whole(os.fspath(path), image)

    def __len__(self) -> int:
        return int(self.f.shape[0])

    def __repr__(self) -> str:
        return (f"LpsdPlan({len(self)} frequencies from {self.fmin:.6g} to {self.fmax:.6g}, "
                f"{self.window.name} window, n_samples={self.n_samples:.0f}, fs={self.fs:g}, "
                f"olap={self.olap:g})")


_COLUMNS = ("f", "rdes", "rpp", "L", "m", "n", "r", "navg", "hop")


def _option(name: str, value: Any) -> Any:
    """``value`` of option ``name``, checked and converted by the options'
    table of the engine (the one every front end uses): a float, a word in
    the table's spelling, or None for an option the plan chooses."""
    return _kovrel.option(name, value)


# The scalings' words as the engine's LPSD_SCALING_* (the table's order).
_SCALINGS = {"density": 0, "spectrum": 1, "asd": 2}

# The options' table, by the Python name of each option.
OPTIONS = {row["name"].lower(): row for row in _kovrel.option_table()}


def _write_whole(path: str, data: bytes) -> None:
    """data into a regular file `path`, through a temporary file beside it
    renamed at the end, so that it is whole or absent."""
    if os.path.islink(path) or (os.path.lexists(path) and not os.path.isfile(path)):
        raise ValueError(f"{path} is not a regular file: a plan is saved to a new or a "
                         "regular file only")
    directory = os.path.dirname(path) or "."
    tmp = os.path.join(directory, f".{os.path.basename(path)}.part-{os.getpid()}")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.lexists(tmp):
            os.unlink(tmp)
        raise


def _plan_from(d: dict) -> LpsdPlan:
    cols = {}
    for c in _COLUMNS:
        a = d[c]
        a.flags.writeable = False
        cols[c] = a
    return LpsdPlan(**cols, ravg=d["ravg"], rmin=d["rmin"], n_samples=d["n_samples"],
                    fs=d["fs"], fmin=d["fmin"], fmax=d["fmax"], jdes=d["jdes"],
                    kdes=d["kdes"], kmin=d["kmin"], olap=d["olap"], mainlobe=d["mainlobe"],
                    window=Window._from_dict(d["window"]), _level=d["level"])


def lpsd_plan_load(path: Union[str, os.PathLike]) -> LpsdPlan:
    """A plan saved by :meth:`LpsdPlan.save` or by the command line's
    ``--save-plan``.

    Raises
    ------
    KovrelError
        ``kovrel:lpsd:plan``: the file holds no plan, is cut short or
        damaged, or is no plan this kovrel makes.
    ValueError
        ``path`` is not a regular file (a FIFO, a directory, a device).
    OSError
        The file cannot be read.
    """
    path = os.fspath(path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        import stat

        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise ValueError(f"{path} is not a regular file: a plan is read from one")
        with os.fdopen(fd, "rb", closefd=False) as fh:
            image = fh.read()
    finally:
        os.close(fd)
    return _plan_from(_kovrel.plan_read(image))


def _sampling_rate(fs: Any) -> float:
    """fs as a float: a real number (TypeError otherwise), positive and
    finite (kovrel:lpsd:fs otherwise)."""
    if isinstance(fs, (bool, np.bool_)) or not isinstance(fs, numbers.Real):
        raise TypeError("fs must be a real number")
    fs = float(fs)
    if not (np.isfinite(fs) and fs > 0):
        raise KovrelError("the sampling rate fs must be a positive finite real number",
                          "kovrel:lpsd:fs")
    return fs


def _make_plan(n_samples: Any, fs: Any, window: Any, psll: Any, jdes: Any, kdes: Any,
               kmin: Any, fmin: Any, fmax: Any, olap: Any, stacklevel: int,
               plan: Optional[LpsdPlan] = None) -> LpsdPlan:
    if plan is not None:
        return _reused_plan(plan, n_samples, fs, window=window, psll=psll, jdes=jdes,
                            kdes=kdes, kmin=kmin, fmin=fmin, fmax=fmax, olap=olap)
    if isinstance(n_samples, (bool, np.bool_)) or not isinstance(n_samples, numbers.Real):
        raise TypeError("n_samples must be a whole number of samples")
    N = float(n_samples)
    if not (N >= 1 and N <= 2.0**53 and N == np.floor(N)):
        raise KovrelError("n_samples must be a positive whole number of samples "
                          "(at most 2**53)", "kovrel:lpsd:data")
    fs = _sampling_rate(fs)
    window = _option("window", window)
    psll = _option("psll", psll)
    jdes = _option("jdes", jdes)
    kdes = _option("kdes", kdes)
    kmin = _option("kmin", kmin)
    fmin = _option("fmin", fmin)
    fmax = _option("fmax", fmax)
    olap = _option("olap", olap)
    d, warnings_ = _kovrel.plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap)
    for identifier, text in warnings_:
        warn(identifier, text, stacklevel=stacklevel)
    return _plan_from(d)


def _reused_plan(plan: Any, n_samples: Any, fs: Any, **shaping: Any) -> LpsdPlan:
    """`plan` for a record of n_samples at fs: the engine's check that it
    fits, and its refusal of an option that would reshape it. An option
    left at its default is no option given (Python cannot tell the two
    apart)."""
    if not isinstance(plan, LpsdPlan):
        raise TypeError("'plan' must be a plan of kovrel.lpsd_plan or kovrel.lpsd_plan_load")
    for name, value in shaping.items():
        if not _kovrel.plan_shaped_by(name):
            continue
        default = OPTIONS[name]["default"]
        if not (value is default or (isinstance(value, (str, numbers.Real))
                                     and isinstance(default, (str, numbers.Real))
                                     and type(value) is not bool and value == default)):
            _kovrel.plan_conflict(name)
    if isinstance(fs, (bool, np.bool_)) or not isinstance(fs, numbers.Real):
        raise TypeError("fs must be a real number")
    _kovrel.plan_fits(plan.n_samples, plan.fs, float(n_samples), float(fs))
    return plan


def lpsd_plan(n_samples: int, fs: float, *, window: str = "HFT116D",
              psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
              kmin: float = 2, fmin: Optional[float] = None, fmax: Optional[float] = None,
              olap: Olap = 0.0) -> LpsdPlan:
    """The frequency plan that :func:`lpsd` uses, without the data.

    Parameters
    ----------
    n_samples : int
        Number of samples of the record, 1 to 2**53.
    fs : float
        Sampling rate, positive.
    window, psll, jdes, kdes, kmin, fmin, fmax, olap
        As for :func:`lpsd`.

    Returns
    -------
    LpsdPlan
        Columns per frequency and the plan's scalars; the same numbers as
        Octave's ``kovrel_lpsd_plan(N, fs, ...)``, from the same C++ code.

    Raises
    ------
    KovrelError
        An option out of range, with the Octave identifier.
    MemoryError
        A plan larger than the memory this machine can give now.

    Warns
    -----
    KovrelWarning
        ``kovrel:lpsd:range`` when the default range had to be narrowed,
        ``kovrel:lpsd:fmin`` for frequencies below one bin of the record,
        ``kovrel:lpsd:Jdes`` for more frequencies than the range resolves,
        ``kovrel:lpsd:cost`` for a run far beyond the work the record
        supports (with the estimated cost).

    Examples
    --------
    >>> plan = kovrel.lpsd_plan(10**6, 1000.0, jdes=200)
    >>> plan.f[0], plan.n[0], plan.navg[-1]
    """
    return _make_plan(n_samples, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                      stacklevel=3)


class _ProgressLine:
    """Where the engine's progress lines go (it words them and says when):
    rewritten in place on standard error when that is a terminal and
    ``progress=True`` asked for them, else a line at a time, to standard
    error or to the ``"kovrel"`` logger."""

    def __init__(self, name: str, stderr: bool) -> None:
        self.name = name
        self.stderr = stderr
        self.in_place = stderr and sys.stderr.isatty()
        self.shown = False

    def __call__(self, text: str) -> None:
        if not self.stderr:
            logger.info("%s", text)
            return
        sys.stderr.write(f"\r{text}\033[K" if self.in_place else text + "\n")
        sys.stderr.flush()
        self.shown = True

    def end(self) -> None:
        if self.in_place and self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()
            self.shown = False


def _progress(name: str, progress: Any = False) -> Optional[_ProgressLine]:
    if not isinstance(progress, (bool, np.bool_)):
        raise TypeError(f"{name}: 'progress' must be True or False")
    if progress:
        return _ProgressLine(name, True)
    if logger.isEnabledFor(logging.INFO):
        return _ProgressLine(name, False)
    return None


@contextlib.contextmanager
def _progress_shown(name: str, progress: Any):
    """The progress line of one run, its line ended however the run ends."""
    line = _progress(name, progress)
    try:
        yield line
    finally:
        if line is not None:
            line.end()


def _engine_options(order: Any, average: Any) -> Tuple[int, int]:
    order_i = int(_option("order", order))
    avg = _option("average", average)
    return order_i, (_kovrel.AVERAGE_MEDIAN if avg == "median" else _kovrel.AVERAGE_MEAN)


def _gap_mode(gaps: Any) -> int:
    """The engine's code of the gaps option (checked by the options' table)."""
    return _kovrel.GAPS_SKIP if _option("gaps", gaps) == "skip" else _kovrel.GAPS_PROPAGATE


def _labelled(res: Any, calibration: Any, gaps: Any) -> Any:
    """`res` with its calibration's unit and scale and its gaps option; a
    cross result keeps the maker of its confidence limits (not a field)."""
    out = dataclasses.replace(res, unit=calibration[1], scale=calibration[0],
                              gaps=_gap_word(gaps))
    make = res.__dict__.get("_limits")
    if make is not None:
        object.__setattr__(out, "_limits", make)
    return out


def _gap_word(gaps: Any) -> str:
    """The gaps option in the table's words, as a result records it."""
    return "skip" if _gap_mode(gaps) == _kovrel.GAPS_SKIP else "propagate"


def _scaling(scaling: Any, auto: bool = True) -> str:
    """The scaling of an estimate, in the table's words; 'asd' is one of
    auto spectra only."""
    s = _option("scaling", scaling)
    if s == "asd" and not auto:
        raise KovrelError("'scaling' 'asd' applies to auto spectra (kovrel.lpsd); choose "
                          "'density' or 'spectrum'", "kovrel:lpsd:scaling")
    return s


def _warn_nonfinite(name: str, count: int, total: int, stacklevel: int,
                    gaps: int = 0) -> None:
    if count > 0 and gaps == _kovrel.GAPS_PROPAGATE:
        warn("kovrel:lpsd:nonfinite",
             f"{name}: {count} of the {total} data samples are NaN or Inf; every "
             "segment that holds one turns its estimates into NaN (gaps='skip' leaves such "
             "segments out)", stacklevel=stacklevel + 1)


def _geometry(plan: LpsdPlan, a: int = 0, b: Optional[int] = None, gaps: int = 0) -> dict:
    """The segment geometry of frequencies a .. b-1 of `plan`, for the
    engine to hold to the rule of their L and olap and run as it is: a plan
    rebuilt with other n, hop or navg is refused there, never run. The
    float64 columns go as they are; the extension takes them only as whole
    numbers, which a conversion to int64 here would truncate first.
    With them go the gaps option and the plan's kmin, below which a
    frequency that kept fewer segments has no estimate."""
    d: dict = {c: np.ascontiguousarray(getattr(plan, k)[a:b])
               for c, k in (("n", "n"), ("hop", "hop"), ("navg", "navg"))}
    d["gaps"] = gaps
    d["kmin"] = float(plan.kmin)
    return d


class Response:
    """A response divided out of the spectra by the calibration.

    ``Response.zpk(z, p, k)`` is ``k prod(s - z) / prod(s - p)`` at
    ``s = 2j pi f`` (zeros and poles in rad/s, as
    ``scipy.signal.freqs_zpk`` takes them); with ``digital=True`` it is
    evaluated at ``z = exp(2j pi f / fs)``, as ``scipy.signal.freqz_zpk``
    with ``fs``. ``Response.table(f, values)`` is a table of complex (or
    real) values at increasing positive frequencies, interpolated on the
    log axis (log |R| and the unwrapped phase linear in log f); the planned
    frequencies must lie within it.
    """

    def __init__(self, spec: tuple):
        self._spec = spec

    @classmethod
    def zpk(cls, z: Any, p: Any, k: float, digital: bool = False) -> "Response":
        return cls(("zpk", np.atleast_1d(np.asarray(z, dtype=complex)),
                    np.atleast_1d(np.asarray(p, dtype=complex)), float(k), bool(digital)))

    @classmethod
    def table(cls, f: Any, values: Any) -> "Response":
        return cls(("table", np.asarray(f, dtype=float).astype(complex),
                    np.asarray(values, dtype=complex)))

    def __repr__(self) -> str:
        return f"Response({self._spec[0]})"


def _calibration(scale: Any, unit: Any, response: Any) -> Tuple[float, str, Any]:
    """The calibration's scale and unit checked by the options' table, and
    the response (one, or one per channel)."""
    s = _option("scale", scale)
    u = _option("unit", unit)
    if response is not None:
        items = [response] if isinstance(response, Response) else list(response)
        if not items or not all(isinstance(r, Response) for r in items):
            raise TypeError("response must be a kovrel.Response or a sequence of them, one per "
                            "channel")
        response = items
    return s, u, response


def _calibrated(R: dict, plan: LpsdPlan, scaling: str, all_pairs: bool, channels: int,
                calibration: Any) -> dict:
    if calibration is None:
        return R
    scale, _, response = calibration
    if scale == 1.0 and response is None:
        return R
    if response is None:
        specs = [("none",)] * channels
    elif len(response) == 1:
        specs = [response[0]._spec] * channels
    elif len(response) == channels:
        specs = [r._spec for r in response]
    else:
        raise KovrelError(f"response holds {len(response)} responses for {channels} channels; "
                          "give one, or one per channel", "kovrel:lpsd:response")
    return _kovrel.calibrate(R, plan.f, plan.fs, scaling, all_pairs, scale, specs)


def _run(name: str, chans: List[np.ndarray], fs: float, plan: LpsdPlan, order: int,
         average: int, all_pairs: bool, workers: int, scaling: str, gaps: int = 0,
         progress: Any = False, calibration: Any = None) -> dict:
    with _progress_shown(name, progress) as line:
        R = _kovrel.cross(chans, plan.fs, plan.m, plan.L, plan.window.name, plan.window.psll,
                          plan.olap, order, average, all_pairs, workers, line, scaling,
                          **_geometry(plan, gaps=gaps))
    _warn_nonfinite(name, R["nonfinite"], len(chans) * chans[0].shape[0], stacklevel=4,
                    gaps=gaps)
    return _calibrated(R, plan, scaling, all_pairs, len(chans), calibration)


def band_rms(f: Any, psd: Any, f1: float, f2: float) -> float:
    """RMS over the band [f1, f2] of a power spectral density on the
    frequencies f: the square root of its integral by trapezoids in f (the
    density as sampled; the LPSD resolution bandwidths overlap and do not
    tile the axis), the band clipped to the range of f and the density
    interpolated linearly at its ends. NaN when the band holds no stretch
    of f. White noise of variance s**2 at fs gives s sqrt(2 (f2 - f1) / fs);
    a tone of amplitude A within the band, A / sqrt(2)."""
    return _kovrel.band_rms(f, psd, float(f1), float(f2))


def cumulative_rms(f: Any, psd: Any) -> np.ndarray:
    """The RMS from each frequency of f up to the highest (trapezoids of the
    density psd in f, as :func:`band_rms`): the curve compared against
    requirements, falling to 0 at the top."""
    return _kovrel.cumulative_rms(f, psd)


def _frozen(a: Optional[np.ndarray]) -> Optional[np.ndarray]:
    if a is not None and isinstance(a, np.ndarray):
        a.flags.writeable = False
    return a


@dataclass(frozen=True, eq=False)
class LpsdResult:
    """An LPSD spectrum (see :func:`lpsd`).

    Attributes
    ----------
    f : ndarray
        Frequencies, in the unit of ``fs``.
    estimate : ndarray
        The spectrum in the requested ``scaling``: ``psd``, ``ps`` or ``asd``.
    psd : ndarray
        Power spectral density (unit**2 / Hz for ``fs`` in Hz).
    ps : ndarray
        Power spectrum (unit**2): a sinusoid of amplitude A reads A**2 / 2.
    asd : ndarray
        Amplitude spectral density, ``sqrt(psd)``.
    sd : ndarray
        Standard deviation of ``estimate``, in its units.
    sd_rel : ndarray
        Relative standard deviation of a power estimate.
    K : ndarray
        Segments averaged per frequency.
    K_eff : ndarray
        Effective number of independent averages (below K when segments
        overlap).
    hop : ndarray
        Samples from one segment's start to the next.
    L : ndarray
        Segment lengths used (the plan's ``n``).
    enbw : ndarray
        Equivalent noise bandwidth, in the unit of ``fs``.
    window : Window
        The window of the plan (256 samples).
    plan : LpsdPlan
    scaling, average : str
    olap : float
    order : int
    nonfinite : int
        Data samples that are NaN or Inf.
    fs : float
    n_samples : int
    unit : str
        The calibrated unit's name ('' for counts).

    conf : float
        Level of the confidence limits (option ``conf``, default 0.95).
    lo, hi : ndarray
        Confidence limits of ``estimate`` at ``conf``: the chi-squared
        interval of 2 ``K_eff`` degrees of freedom (for a median, of the
        mean averages that scatter as much), asymmetric where few segments
        are averaged; square roots of the power's limits for 'asd'.

    Per-channel arrays (``estimate``, ``psd``, ``ps``, ``asd``, ``sd``,
    ``lo``, ``hi``) of a 2-D input hold the frequency axis where the input's time axis was.
    ``f, pxx = kovrel.lpsd(x, fs)`` unpacks as with ``scipy.signal.welch``.
    """

    f: np.ndarray
    estimate: np.ndarray
    psd: np.ndarray
    ps: np.ndarray
    asd: np.ndarray
    sd: np.ndarray
    sd_rel: np.ndarray
    K: np.ndarray
    K_eff: np.ndarray
    hop: np.ndarray
    L: np.ndarray
    enbw: np.ndarray
    window: Window
    plan: LpsdPlan
    scaling: str
    olap: float
    order: int
    average: str
    nonfinite: int
    fs: float
    n_samples: int
    conf: float = 0.95
    lo: Optional[np.ndarray] = None
    hi: Optional[np.ndarray] = None
    _frequency_first: bool = False
    unit: str = ""
    scale: float = 1.0
    gaps: str = "propagate"

    def __iter__(self) -> Iterator[np.ndarray]:
        return iter((self.f, self.estimate))

    def save(self, path: Union[str, os.PathLike], *, overwrite: bool = False) -> None:
        """Writes the result to the HDF5 file ``path`` in the command line's
        layout: a dataset per column (f, the estimate and its sd per
        channel, enbw, r, n, hop, K, Keff, sd_rel, m, rpp) and the settings
        as attributes, unit and scale among them; whole or not at all (a
        temporary file beside it, renamed when complete). An existing file
        is replaced only with ``overwrite``, a link or special file never.
        Read it with :func:`kovrel.load_result`, Octave's
        ``kovrel_load_result`` or h5py."""
        from ._results import save_result

        save_result(self, path, overwrite)

    def band_rms(self, f1: float, f2: float) -> Any:
        """RMS over [f1, f2] of each channel's density (:func:`band_rms`): a
        float for a 1-D input, else an array of one per channel."""
        psd = np.moveaxis(np.asarray(self.psd), 0, -1) if self._frequency_first else self.psd
        if np.ndim(psd) == 1:
            return band_rms(self.f, psd, f1, f2)
        return np.array([band_rms(self.f, p, f1, f2) for p in psd])

    def cumulative_rms(self) -> np.ndarray:
        """RMS from each frequency to the highest (:func:`cumulative_rms`), in
        the layout of ``psd``."""
        if self._frequency_first:
            return np.stack([cumulative_rms(self.f, p) for p in np.asarray(self.psd).T], axis=-1)
        if np.ndim(self.psd) == 1:
            return cumulative_rms(self.f, self.psd)
        return np.stack([cumulative_rms(self.f, p) for p in self.psd])

    def plot(self, ax: Any = None) -> Any:
        """Draw the spectrum log-log with its confidence band (``lo`` to
        ``hi``, at ``conf``) and the band of one standard deviation.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Axes to draw into; default: a new figure's.

        Returns
        -------
        matplotlib.axes.Axes
        """
        from ._plot import plot_lpsd

        return plot_lpsd(self, ax)

    def __repr__(self) -> str:
        return (f"LpsdResult({len(self.f)} frequencies, scaling={self.scaling!r}, "
                f"window={self.window.name!r}, n_samples={self.n_samples})")




def lpsd(x: Any, fs: float = 1.0, *, scaling: str = "density", window: str = "HFT116D",
         psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100, kmin: float = 2,
         fmin: Optional[float] = None, fmax: Optional[float] = None, olap: Olap = 0.0,
         order: int = -1, average: str = "mean", axis: int = -1,
         workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
         progress: bool = False, gaps: str = "propagate", scale: float = 1.0,
         unit: str = "", response: Any = None, conf: float = 0.95) -> LpsdResult:
    """Power spectrum of a record on logarithmically spaced frequencies (LPSD).

    Every frequency gets its own segment length, so the resolution follows
    the log spacing: fine at low, coarse at high frequencies, with many
    averages wherever the data allow. The spectrum is calibrated: a
    sinusoid of amplitude A reads A**2 / 2 in the power spectrum, white
    noise of variance s**2 reads 2 s**2 / fs in the density.

    Parameters
    ----------
    x : array_like
        Real samples: 1-D, or 2-D with time along ``axis`` (the auto
        spectrum of every channel). A C-contiguous float64 array is read in
        place; anything else is converted once.
    fs : float, optional
        Sampling rate (default 1); any positive value.
    scaling : {'density', 'spectrum', 'asd'}, optional
        What ``estimate`` holds: the power spectral density, the power
        spectrum, or the amplitude spectral density; default 'density'.
        Words in any case, as every word of the options.
    window : str, optional
        A name of :func:`window_names`, or ``'Kaiser'`` / ``'Flattop'`` with
        ``psll``; default ``'HFT116D'``, a flat-top window (flat to 0.003 dB,
        side lobes 116.8 dB down).
    psll : float, optional
        Peak side-lobe level in dB for ``'Kaiser'`` (25 to 250; the whole dB
        below it is used) and ``'Flattop'``; default 120.
    jdes : int, optional
        Number of frequencies, at least 2; default 1000.
    kdes : float, optional
        Desired number of averages; default 100.
    kmin : float, optional
        Least number of averages; default 2.
    fmin, fmax : float, optional
        Frequency range. Defaults: the main-lobe half-width of the window
        above 0 Hz in bins of the lowest frequency's own segment (a DC offset
        leaks only at side-lobe level), and half of it below fs/2.
    olap : float or 'rov', optional
        Overlap of consecutive segments, a fraction in [0, 1), or ``'rov'``
        for the window's recommended overlap; default 0.
    order : {-1, 0, 1, 2}, optional
        Detrending of every segment before the window: none (-1), its mean,
        its least-squares line, its parabola; default -1.
    average : {'mean', 'median'}, optional
        Mean or bias-corrected median of the segments' powers; default
        'mean'.
    axis : int, optional
        Time axis of a 2-D ``x``; default -1.
    workers : int, optional
        Worker threads; default: the CPUs this process may use. Results are
        the same bit for bit for every count.
    plan : LpsdPlan, optional
        A plan made before (:func:`lpsd_plan`, :func:`lpsd_plan_load`) for
        records of this many samples at this ``fs``: its frequencies,
        window and overlap, so that the spectra of many records share one
        axis; the results are those the same options give, bit for bit.
        The options that shape a plan (window .. olap) are then refused
        unless left at their defaults (``kovrel:lpsd:plan``), and so is a
        plan for another number of samples or another fs.
    progress : bool, optional
        Show a run's progress on standard error, a line rewritten in place
        on a terminal (a line every 30 s elsewhere) naming the function, how
        much is done and, once it can tell, the time left; default False
        (the ``"kovrel"`` logger still gets the lines at level INFO).
    stretch, step, percentiles, level
        Spectra over time (per stretch of the record, with percentiles over
        the stretches and the fraction above a level) are
        :func:`kovrel.spectrogram`'s, which takes these.
    gaps : {'propagate', 'skip'}, optional
        Segments that hold a NaN or Inf sample (gaps in a record):
        'propagate' lets them into the averages, which turns every estimate
        whose segments hold one into NaN; 'skip' leaves them out of every
        average of their frequency, so that ``K`` counts the segments kept,
        ``K_eff`` is scaled by the share kept and ``sd_rel`` follows; a
        frequency that kept fewer than ``kmin`` is NaN (its ``K`` shows
        why). The same in memory, streamed and on Dask, bit for bit;
        default 'propagate'.
    scale : float, optional
        Calibration: the unit per count the samples are multiplied by (the
        spectra by its square); default 1.
    unit : str, optional
        Name of the calibrated unit, carried into the result (``unit``) and
        the plot's labels; default none ('', counts).
    response : Response or sequence of Response, optional
        Divided out of every channel's spectrum (one for all channels, or
        one per channel): the calibrated samples are ``scale * x / R(f)``.
    conf : float, optional
        Level of the confidence limits ``lo`` and ``hi`` of the result,
        above 0 and below 1; default 0.95.

    Returns
    -------
    LpsdResult
        ``f``, ``estimate`` and the error figures; bit for bit the numbers
        of Octave's ``kovrel_lpsd(x, fs, ...)`` on the same data and options.

    Raises
    ------
    KovrelError
        An option out of range (with the Octave identifier, e.g.
        ``kovrel:lpsd:Jdes``), a window that is not known.
    TypeError
        Complex, boolean, object or text data; options of the wrong type.
    ValueError
        Data of the wrong shape.
    MemoryError
        A plan or result larger than the memory this machine can give now
        (refused before anything is allocated).

    Warns
    -----
    KovrelWarning
        NaN or Inf samples (``kovrel:lpsd:nonfinite``; the estimates whose
        segments hold one are NaN) and the plan's warnings.

    Notes
    -----
    The interpreter's lock is released while the engine runs. Runs that
    take more than a few seconds report progress to the ``"kovrel"`` logger
    at level INFO; Ctrl-C stops them with ``KeyboardInterrupt``.

    Examples
    --------
    >>> rng = np.random.default_rng(1)
    >>> fs = 1000.0
    >>> t = np.arange(2**17) / fs
    >>> x = np.sqrt(2) * np.sin(2 * np.pi * 50.5 * t) + 1e-3 * rng.standard_normal(t.size)
    >>> f, pxx = kovrel.lpsd(x, fs)
    >>> res = kovrel.lpsd(x, fs, scaling="asd", order=1, olap="rov")
    >>> res.plot()
    """
    scaling = _scaling(scaling)
    level = _conf(conf)
    order_i, average_i = _engine_options(order, average)
    gaps_i = _gap_mode(gaps)
    threads = _checks.workers(workers)
    chans, N, time_first = _checks.channels(x, axis, "x")
    try:
        plan = _make_plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                          stacklevel=3, plan=plan)
    except KovrelError:
        _checks.time_axis_hint(np.shape(x), axis % 2, "x", failed=True)
        raise
    calibration = _calibration(scale, unit, response)
    R = _run("kovrel.lpsd", chans, plan.fs, plan, order_i, average_i, False, threads, scaling,
             gaps_i, progress, calibration)
    res = _auto_result(R, plan, scaling, np.ndim(x) == 1, time_first, order_i, average_i, N,
                       level)
    return _labelled(res, calibration, gaps)


def _conf(conf: Any) -> float:
    """The level of the confidence limits, checked by the options' table."""
    if conf is None:
        return float(OPTIONS["conf"]["default"])
    return float(_option("conf", conf))


def _auto_result(R: dict, plan: LpsdPlan, scaling: str, one_d: bool, time_first: bool,
                 order_i: int, average_i: int, N: int, conf: Any = None) -> LpsdResult:
    # The engine's auto spectra, formed in the scaling, as an LpsdResult;
    # shared by every front end of the driver.
    sd_rel = R["sd"]
    Pd = R["Pxx"]
    P = R["P"]
    asd = R["ASD"]
    sd = R["sd_est"]
    out = P if scaling == "spectrum" else asd if scaling == "asd" else Pd
    level = _conf(conf)
    lim = _kovrel.limits(R, _SCALINGS[scaling], average_i, False, level)

    def shaped(a: np.ndarray) -> np.ndarray:
        if one_d:
            return _frozen(a[0])
        return _frozen(a.T if time_first else a)

    return LpsdResult(
        f=plan.f, estimate=shaped(out), psd=shaped(Pd), ps=shaped(P), asd=shaped(asd),
        sd=shaped(sd), sd_rel=_frozen(sd_rel), K=_frozen(R["K"]), K_eff=_frozen(R["Keff"]),
        hop=_frozen(R["hop"]), L=plan.n, enbw=_frozen(R["enbw"]), window=plan.window,
        plan=plan, scaling=scaling, olap=plan.olap, order=order_i,
        average="median" if average_i == _kovrel.AVERAGE_MEDIAN else "mean",
        nonfinite=int(R["nonfinite"]), fs=plan.fs, n_samples=N, conf=level,
        lo=shaped(lim["lo"]), hi=shaped(lim["hi"]),
        _frequency_first=not one_d and time_first)


@dataclass(frozen=True, eq=False)
class CrossResult:
    """A cross spectrum, coherence or transfer function on the LPSD plan.

    Attributes
    ----------
    f : ndarray
        Frequencies.
    estimate : ndarray
        ``kind`` 'cpsd': the complex cross spectrum Pxy, the average of
        ``X conj(Y)`` (MATLAB's convention; the conjugate of
        ``scipy.signal.csd``), density or spectrum by ``scaling``; 'coherence': the magnitude-squared
        coherence; 'tfestimate': the complex transfer function from x to y.
        Shape (nf,) for two 1-D inputs, else (Cx, Cy, nf) (axis -1) or
        (nf, Cx, Cy) (axis 0), element [a, b] relating x channel a to y
        channel b.
    sd : ndarray
        Standard deviation of ``estimate`` (of |Pxy|; of the coherence; of
        |Txy|: |Txy| sqrt((1 - C) / (2 C (K_eff - 2))), the small-sample
        figure of the F(2, 2 K_eff - 2) law the error follows, infinite at
        K_eff 2 or less).
    sd_phase : ndarray or None
        'tfestimate': standard deviation of the phase in radians.
    coh : ndarray
        The coherence of the same pairs.
    psd, ps : ndarray
        The cross spectral density and cross power spectrum of the pairs.
    sd_rel, K, K_eff, hop, L, enbw : ndarray
        Per frequency, as in :class:`LpsdResult`.
    window, plan, kind, scaling, olap, order, average, nonfinite, fs, n_samples
        The settings used.
    unit : str
        The calibrated unit's name ('' for counts): spectra in unit**2 (per
        Hz), transfer functions in the ratio of y's unit to x's.
    conf : float
        Level of the confidence limits (option ``conf``, default 0.95).
    lo, hi : ndarray
        Confidence limits of ``estimate`` at ``conf``: 'coherence': of the
        true coherence, from the sample coherence's exact distribution
        (Fisher's z beyond 24 averages); 'tfestimate': of |Txy|, from the
        F(2, 2 K_eff - 2) circle around the estimate; 'cpsd': NaN (no
        interval is formed for a cross spectrum's magnitude).
    phase_lo, phase_hi : ndarray or None
        'tfestimate': the phase's limits in radians, the estimate's angle
        minus and plus the circle's half-angle (-pi .. pi around it where
        the circle holds 0).

    Unpacks as ``f, estimate``.
    """

    f: np.ndarray
    estimate: np.ndarray
    sd: np.ndarray
    sd_phase: Optional[np.ndarray]
    coh: np.ndarray
    psd: np.ndarray
    ps: np.ndarray
    sd_rel: np.ndarray
    K: np.ndarray
    K_eff: np.ndarray
    hop: np.ndarray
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
    conf: float = 0.95
    _pairs_of_one: bool = False
    _frequency_first: bool = False
    unit: str = ""
    scale: float = 1.0
    gaps: str = "propagate"
    coh_sd: Optional[np.ndarray] = None

    def save(self, path: Union[str, os.PathLike], *, overwrite: bool = False) -> None:
        """Writes the result to the HDF5 file ``path`` in the command line's
        layout (see :func:`kovrel.load_result`)."""
        from ._results import save_result

        save_result(self, path, overwrite)

    # The confidence limits are formed on first use (every pair of many
    # channels at few averages takes a while), by a function the result is
    # given after it is made (not a field: results compare by their fields).
    def _limit(self, name: str) -> Optional[np.ndarray]:
        formed = self.__dict__.get("_formed")
        if formed is None:
            make = self.__dict__.get("_limits")
            formed = make() if make is not None else {}
            object.__setattr__(self, "_formed", formed)
        return formed.get(name)

    @property
    def lo(self) -> Optional[np.ndarray]:
        """Lower confidence limit of ``estimate`` (of |Txy| for 'tfestimate')."""
        return self._limit("lo")

    @property
    def hi(self) -> Optional[np.ndarray]:
        """Upper confidence limit of ``estimate`` (of |Txy| for 'tfestimate')."""
        return self._limit("hi")

    @property
    def phase_lo(self) -> Optional[np.ndarray]:
        """'tfestimate': lower confidence limit of the phase in radians."""
        return self._limit("phase_lo")

    @property
    def phase_hi(self) -> Optional[np.ndarray]:
        """'tfestimate': upper confidence limit of the phase in radians."""
        return self._limit("phase_hi")

    def __iter__(self) -> Iterator[np.ndarray]:
        return iter((self.f, self.estimate))

    @property
    def magnitude(self) -> np.ndarray:
        """|estimate| (of a transfer function, |Txy|), as the command line's
        H_a_b_mag column holds it, bit for bit."""
        return _frozen(_kovrel.polar(self.estimate)[0])

    @property
    def phase(self) -> np.ndarray:
        """The phase of ``estimate`` in radians, wrapped to [-pi, pi], as the
        command line's H_a_b_phase column holds it."""
        return _frozen(_kovrel.polar(self.estimate)[1])

    def plot(self, ax: Any = None) -> Any:
        """Draw the result as the Octave functions do without outputs.

        'cpsd': |Pxy| log-log with a band of one standard deviation;
        'coherence': the coherence over a logarithmic frequency axis;
        'tfestimate': a Bode plot (magnitude and phase in degrees, each
        with its band). One curve per pair of channels.

        Parameters
        ----------
        ax : matplotlib.axes.Axes or a pair of them (Bode plot), optional

        Returns
        -------
        matplotlib.axes.Axes, or a pair of them for 'tfestimate'
        """
        from ._plot import plot_cross

        return plot_cross(self, ax)

    def __repr__(self) -> str:
        return (f"CrossResult(kind={self.kind!r}, {len(self.f)} frequencies, "
                f"shape {self.estimate.shape}, window={self.window.name!r})")


def _cross(kind: str, name: str, x: Any, y: Any, fs: Any, scaling: str, window: Any, psll: Any,
           jdes: Any, kdes: Any, kmin: Any, fmin: Any, fmax: Any, olap: Any, order: Any,
           average: Any, axis: Any, workers: Any, plan: Optional[LpsdPlan] = None,
           progress: Any = False, gaps: Any = "propagate", scale: Any = 1.0,
           unit: Any = "", response: Any = None, conf: Any = None) -> CrossResult:
    level = _conf(conf)
    order_i, average_i = _engine_options(order, average)
    threads = _checks.workers(workers)
    xc, N, time_first = _checks.channels(x, axis, "x")
    one_d = np.ndim(x) == 1
    if y is None:
        if one_d:
            raise ValueError(f"{name}: y is needed with a 1-D x (y=None relates the channels "
                             "of a 2-D x to each other)")
        chans = xc
        ia = ib = np.arange(len(xc))
    else:
        yc, Ny, y_time_first = _checks.channels(y, axis, "y")
        if Ny != N:
            raise ValueError(f"{name}: x and y must hold the same number of samples "
                             f"({N} and {Ny})")
        if np.ndim(y) == 2:
            time_first = y_time_first if one_d else time_first
        one_d = one_d and np.ndim(y) == 1
        chans = xc + yc
        ia = np.arange(len(xc))
        ib = len(xc) + np.arange(len(yc))
    try:
        plan = _make_plan(N, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                          stacklevel=4, plan=plan)
    except KovrelError:
        for a, what in ((x, "x"), (y, "y")):
            if a is not None:
                _checks.time_axis_hint(np.shape(a), axis % 2, what, failed=True)
        raise
    calibration = _calibration(scale, unit, response)
    R = _run(name, chans, plan.fs, plan, order_i, average_i, True, threads, scaling,
             _gap_mode(gaps), progress, calibration)
    res = _cross_result(kind, R, plan, ia, ib, one_d, time_first, scaling, order_i, average_i,
                        N, y is None, level)
    return _labelled(res, calibration, gaps)


def _cross_result(kind: str, R: dict, plan: LpsdPlan, ia: np.ndarray, ib: np.ndarray,
                  one_d: bool, time_first: bool, scaling: str, order_i: int, average_i: int,
                  N: int, pairs_of_one: bool, conf: Any = None) -> CrossResult:
    # The engine's matrix, formed in the scaling, as a CrossResult of x
    # channels ia against y channels ib; shared by every front end of the
    # driver.
    def block(a: np.ndarray) -> np.ndarray:
        return a[ia][:, ib]

    sd_rel = R["sd"]
    S = R["P"] if scaling == "spectrum" else R["Pxx"]
    level = _conf(conf)
    sd_phase = None
    if kind == "cpsd":
        est = block(S)
        sd = block(R["sd_est"])
    elif kind == "coherence":
        est = block(R["coh"])
        sd = block(R["coh_sd"])
    else:
        est = block(R["H"])
        sd = block(R["H_sd_mag"])
        sd_phase = block(R["H_sd"])
    # Formed when first asked for, from the matrix (whose diagonal the
    # engine tells), then cut to the block.
    part = {k: R[k] for k in ("K", "Keff", "sd", "P", "Pxx", "coh", "H")}

    def limits() -> dict:
        # The result's arrays are read-only; the extension takes its own.
        lim = _kovrel.limits({k: np.array(v) for k, v in part.items()}, _SCALINGS[scaling],
                             average_i, True, level)
        names = {"cpsd": ("lo", "hi", None, None),
                 "coherence": ("coh_lo", "coh_hi", None, None),
                 "tfestimate": ("H_mag_lo", "H_mag_hi", "H_phase_lo", "H_phase_hi")}[kind]
        return {key: shaped(block(lim[name])) if name else None
                for key, name in zip(("lo", "hi", "phase_lo", "phase_hi"), names)}

    def shaped(a: Optional[np.ndarray]) -> Optional[np.ndarray]:
        if a is None:
            return None
        if one_d:
            return _frozen(a[0, 0])
        return _frozen(np.moveaxis(a, -1, 0) if time_first else a)

    res = CrossResult(
        f=plan.f, estimate=shaped(est), sd=shaped(sd), sd_phase=shaped(sd_phase),
        coh=shaped(block(R["coh"])), psd=shaped(block(R["Pxx"])), ps=shaped(block(R["P"])),
        sd_rel=_frozen(sd_rel), K=_frozen(R["K"]), K_eff=_frozen(R["Keff"]),
        hop=_frozen(R["hop"]), L=plan.n, enbw=_frozen(R["enbw"]), window=plan.window,
        plan=plan, kind=kind, scaling=scaling, olap=plan.olap, order=order_i,
        average="median" if average_i == _kovrel.AVERAGE_MEDIAN else "mean",
        nonfinite=int(R["nonfinite"]), fs=plan.fs, n_samples=N, conf=level,
        _pairs_of_one=pairs_of_one, _frequency_first=not one_d and time_first,
        coh_sd=shaped(block(R["coh_sd"])))
    object.__setattr__(res, "_limits", limits)
    return res


_COMMON_PARAMETERS = """fs : float, optional
        Sampling rate, default 1.
    axis : int, optional
        Time axis of 2-D inputs, default -1.
    window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, workers, plan, progress,
    gaps, conf
        As for :func:`lpsd`, with the same defaults; the plan is made for
        the number of samples of x and y (or given as ``plan``).
    scale, unit, response
        The calibration, as for :func:`lpsd`; a response per channel of x
        then y. Cross spectra are calibrated by g_x conj(g_y), transfer
        functions by g_y / g_x; coherence stays as it is."""


def _common_parameters(f):
    # The parameters every cross function shares, written once.
    f.__doc__ = f.__doc__.replace("{common}", _COMMON_PARAMETERS)
    return f


@_common_parameters
def cpsd(x: Any, y: Any, fs: float = 1.0, *, scaling: str = "density",
         window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
         kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
         fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
         average: str = "mean", axis: int = -1, workers: Optional[int] = None,
         plan: Optional[LpsdPlan] = None, progress: bool = False,
         gaps: str = "propagate", scale: float = 1.0,
         unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """Cross power spectrum on the LPSD plan.

    ``Pxy`` averages the segment transforms' products ``X conj(Y)``, as
    MATLAB's ``cpsd`` and Octave's ``kovrel_cpsd(x, y, fs, ...)`` do, bit
    for bit: a y that lags x has a positive phase. ``scipy.signal.csd``
    averages ``conj(X) Y``, the complex conjugate; take
    ``np.conj(result.estimate)`` to compare with it.

    Parameters
    ----------
    x, y : array_like
        Real samples: 1-D, or 2-D with time along ``axis``. ``y=None`` with
        a 2-D ``x`` gives the full cross-spectral matrix of x's channels.
    fs : float, optional
        Sampling rate, default 1.
    scaling : {'density', 'spectrum'}, optional
        Cross spectral density (default) or cross power spectrum.
    axis : int, optional
        Time axis of 2-D inputs, default -1.
    window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, workers, plan, conf
        As for :func:`lpsd`, with the same defaults; the plan is made for
        the number of samples of x and y (or given as ``plan``).
    scale, unit, response
        The calibration, as for :func:`lpsd`; a response per channel of x
        then y. The cross spectrum is calibrated by g_x conj(g_y).

    Returns
    -------
    CrossResult
        ``estimate`` the complex Pxy, ``sd`` the standard deviation of
        |Pxy|, ``coh`` the coherence; shape (nf,) for 1-D x and y, else
        (Cx, Cy, nf) for axis -1, [a, b] relating x channel a to y channel b.

    Examples
    --------
    >>> res = kovrel.cpsd(x, y, fs, olap="rov")
    >>> f, pxy = res
    >>> S = kovrel.cpsd(np.stack([x, y, z]), None, fs).estimate   # (3, 3, nf)
    """
    scaling = _scaling(scaling, auto=False)
    return _cross("cpsd", "kovrel.cpsd", x, y, fs, scaling, window, psll, jdes, kdes, kmin, fmin,
                  fmax, olap, order, average, axis, workers, plan=plan,
                  progress=progress, gaps=gaps, scale=scale, unit=unit,
                  response=response, conf=conf)


@_common_parameters
def coherence(x: Any, y: Any, fs: float = 1.0, *, window: str = "HFT116D",
              psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
              kmin: float = 2, fmin: Optional[float] = None, fmax: Optional[float] = None,
              olap: Olap = 0.0, order: int = -1, average: str = "mean", axis: int = -1,
              workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
              progress: bool = False,
              gaps: str = "propagate", scale: float = 1.0,
              unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """Magnitude-squared coherence on the LPSD plan.

    ``|Pxy|**2 / (Pxx Pyy)`` from the same segment averages, as
    ``scipy.signal.coherence``; bit for bit Octave's ``kovrel_mscohere``.
    The estimate is biased up by about ``1 / K_eff`` where the true
    coherence is low; ``sd`` is its standard deviation.

    Parameters
    ----------
    x, y : array_like
        As for :func:`cpsd`.
    {common}

    Returns
    -------
    CrossResult
        ``estimate`` the real coherence, 0 to 1.

    Examples
    --------
    >>> f, cxy = kovrel.coherence(x, y, fs, olap="rov")
    """
    return _cross("coherence", "kovrel.coherence", x, y, fs, "density", window, psll, jdes,
                  kdes, kmin, fmin, fmax, olap, order, average, axis, workers, plan=plan,
                  progress=progress, gaps=gaps, scale=scale, unit=unit,
                  response=response, conf=conf)


@_common_parameters
def tfestimate(x: Any, y: Any, fs: float = 1.0, *, window: str = "HFT116D",
               psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
               kmin: float = 2, fmin: Optional[float] = None, fmax: Optional[float] = None,
               olap: Olap = 0.0, order: int = -1, average: str = "mean", axis: int = -1,
               workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
              progress: bool = False,
              gaps: str = "propagate", scale: float = 1.0,
              unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """Transfer function from x to y on the LPSD plan.

    ``Txy = Pxy / Pxx``: ``y = scipy.signal.lfilter(b, a, x)`` gives
    ``Txy = freqz(b, a, f, fs=fs)``; noise in y independent of x averages
    out (noise in x biases |Txy| low). Bit for bit Octave's
    ``kovrel_tfestimate``.

    Parameters
    ----------
    x, y : array_like
        Input and output, as for :func:`cpsd`; ``y=None`` gives the
        transfer functions between every pair of x's channels.
    {common}

    Returns
    -------
    CrossResult
        ``estimate`` the complex Txy, ``sd`` the standard deviation of
        |Txy|, ``sd_phase`` that of its phase in radians.

    Examples
    --------
    >>> res = kovrel.tfestimate(x, y, fs, jdes=200, olap="rov")
    >>> res.plot()      # Bode plot with error bands
    """
    return _cross("tfestimate", "kovrel.tfestimate", x, y, fs, "density", window, psll, jdes,
                  kdes, kmin, fmin, fmax, olap, order, average, axis, workers, plan=plan,
                  progress=progress, gaps=gaps, scale=scale, unit=unit,
                  response=response, conf=conf)
