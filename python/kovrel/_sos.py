"""Cascades of second-order sections that carry their state from block to
block, and their zero-phase run: the section structure of kovrel_sos_filter
and kovrel_sos_filtfilt."""

from __future__ import annotations

import math
import numbers
from typing import Any, Optional

import numpy as np

from . import _kovrel
from ._checks import real_array, real_number, time_axis
from ._errors import KovrelError, warn

# A pole this far beyond the unit circle is taken as rounding of one on it.
_UNSTABLE_MARGIN = 1e-12


def _rows(sos: Any) -> np.ndarray:
    a = real_array(sos, "sos")
    if a.ndim == 1 and a.shape[0] == 6:
        a = a.reshape(1, 6)
    if a.ndim != 2 or a.shape[1] != 6 or a.shape[0] < 1:
        raise KovrelError(f"sos must be a real S x 6 array, S >= 1 (got shape {a.shape})",
                          "kovrel:sos:sections")
    a = np.array(a, dtype=np.float64, order="C")
    if not np.all(np.isfinite(a)):
        raise KovrelError("sos must be finite", "kovrel:sos:sections")
    if np.any(a[:, 3] == 0):
        raise KovrelError("a section has a0 = 0", "kovrel:sos:sections")
    return a


def _largest_pole_radius(rows: np.ndarray) -> float:
    # All rows at once, as the Octave constructors judge stability: a complex
    # pair has |p|^2 = a2, real poles the larger root's magnitude.
    a1 = rows[:, 4]
    a2 = rows[:, 5]
    with np.errstate(over="ignore", invalid="ignore"):
        disc = a1 ** 2 - 4 * a2
        radius = np.sqrt(np.abs(a2))
        re = disc >= 0
        radius[re] = (np.abs(a1[re]) + np.sqrt(disc[re])) / 2
    return float(max(0.0, np.max(radius)))


def _roots(v: Any, what: str) -> np.ndarray:
    a = real_array(v, what, complex_ok=True)
    if a.size > 0 and sum(d != 1 for d in a.shape) > 1:
        raise KovrelError(f"the zeros z and the poles p must be vectors (got shape {a.shape})",
                          "kovrel:sos:roots")
    return np.asarray(a, dtype=np.complex128 if a.dtype.kind == "c" else np.float64).ravel()


_EPS = float(np.finfo(float).eps)


def _split_conjugates(r: np.ndarray, what: str):
    """The real roots and one of each conjugate pair (positive imaginary
    part); partners differing by rounding give their mean."""
    if not np.all(np.isfinite(r)):
        raise KovrelError(f"the {what} must be finite", "kovrel:sos:roots")
    isre = np.abs(r.imag) <= 4 * _EPS * np.abs(r)
    re = [float(v) for v in r[isre].real]
    c = r[~isre]
    up = list(c[c.imag > 0])
    lo = list(c[c.imag < 0])
    if len(up) != len(lo):
        raise KovrelError(f"the complex {what} must come in conjugate pairs",
                          "kovrel:sos:conjugate")
    upper = []
    for u in up:
        d = np.abs(np.array(lo) - np.conj(u))
        j = int(np.argmin(d))
        if d[j] > math.sqrt(_EPS) * max(1.0, abs(u)):
            raise KovrelError(f"the complex {what} must come in conjugate pairs ({u} has no "
                              "partner)", "kovrel:sos:conjugate")
        w = lo.pop(j)
        upper.append(complex((u.real + w.real) / 2, (u.imag - w.imag) / 2))
    return upper, re


def _distance(zr, p) -> np.ndarray:
    a = np.array(zr, dtype=float)
    with np.errstate(invalid="ignore"):
        d = np.abs(a - p)
    d[~np.isfinite(a)] = np.inf
    return d


def _zero_factor(q: float):
    if math.isnan(q):
        return [1.0, 0.0]
    if math.isinf(q):
        return [0.0, 1.0]
    return [1.0, -q]


def _pair_roots(z: np.ndarray, p: np.ndarray) -> np.ndarray:
    """S x 6 rows [b0 b1 b2 1 a1 a2] of prod(1 - z z^-1) / prod(1 - p z^-1),
    filled from the last row backwards with the pole (pair) nearest the
    unit circle and the zeros nearest it, as the Octave constructors pair
    them (the same comparisons, ties to the first, the same products)."""
    zc, zr = _split_conjugates(z.astype(np.complex128), "zeros")
    pc, pr = _split_conjugates(p.astype(np.complex128), "poles")
    nz = 2 * len(zc) + len(zr)
    npo = 2 * len(pc) + len(pr)
    S = max(1, -(-max(nz, npo) // 2))
    # A missing zero (NaN here) is one at the origin; missing poles are
    # zeros of the denominator's padding, the smallest, chosen last.
    zr = zr + [math.nan] * (2 * S - nz)
    pr = pr + [0.0] * (2 * S - npo)
    rows = np.zeros((S, 6))
    for s in range(S - 1, -1, -1):
        mags_c = [abs(v) for v in pc] + [-1.0]
        mags_r = [abs(v) for v in pr] + [-1.0]
        ic = int(np.argmax(mags_c))
        ir = int(np.argmax(mags_r))
        if mags_c[ic] >= mags_r[ir]:
            p1 = pc.pop(ic)
            a = [1.0, -2 * p1.real, p1.real ** 2 + p1.imag ** 2]
            p2 = p1
        else:
            p1 = pr.pop(ir)
            i2 = int(np.argmax([abs(v) for v in pr]))
            p2 = pr.pop(i2)
            a = [1.0, -(p1 + p2), p1 * p2]
        dcs = [abs(v - p1) for v in zc] + [math.inf]
        jc = int(np.argmin(dcs))
        drs = list(_distance(zr, p1)) + [math.inf]
        jr = int(np.argmin(drs))
        if zc and dcs[jc] < drs[jr]:
            q = zc.pop(jc)
            b = [1.0, -2 * q.real, q.real ** 2 + q.imag ** 2]
        else:
            q1 = zr.pop(jr)
            j2 = int(np.argmin(_distance(zr, p2)))
            q2 = zr.pop(j2)
            f1, f2 = _zero_factor(q1), _zero_factor(q2)
            b = [f1[0] * f2[0], f1[0] * f2[1] + f1[1] * f2[0], f1[1] * f2[1]]
        # + 0 turns a product -0 into +0, as the Octave rows hold it.
        rows[s] = [v + 0.0 for v in b + a]
    return rows


def _positive_fs(fs: Any) -> float:
    f = real_number(fs, "fs", "kovrel:sos:fs")
    if not f > 0:
        raise KovrelError(f"fs must be a positive finite number (got {fs!r})", "kovrel:sos:fs")
    return f


class SOSFilter:
    """A cascade of second-order sections that carries its state from block
    to block, as ``kovrel_sos_filter`` does: any order, where
    :class:`IIRFilter` holds 40 taps and loses high-order designs to rounding.

    Make one with :meth:`from_sos` from the array that
    ``scipy.signal.butter(..., output="sos")``, ``zpk2sos`` or ``tf2sos``
    return, or with :meth:`from_zpk` from zeros, poles and gain, paired
    into sections as Octave's ``kovrel_sos_from_zpk`` pairs them. The cascade is ``gain * H1 * H2 * ... * HS``, the gain applied
    to the input, each section a transposed direct form II evaluated as
    ``y = b0*v + z1; z1 = (b1*v + z2) - a1*y; z2 = b2*v - a2*y`` (``z2`` its
    old value in ``z1``'s update), with no fused multiply-add.

    Cutting a signal into blocks of any size and passing them through
    :meth:`filter` in turn gives, bit for bit, the result of one call, and
    that result is ``kovrel_sos_filter``'s.

    Examples
    --------
    >>> sos = scipy.signal.butter(12, 0.01, output="sos")
    >>> filt = kovrel.SOSFilter.from_sos(sos, fs=16384, name="lowpass")
    >>> filt.state = filt.steady_state(x[0])   # no start-up transient
    >>> y1 = filt.filter(x[:1000])
    >>> y2 = filt.filter(x[1000:])             # continues where y1 ended
    >>> z = kovrel.sosfiltfilt(filt, x)        # zero phase; state untouched
    """

    # _chans: a record per channel once 2-D blocks were filtered, else None.
    __slots__ = ("_rec", "_fs", "_name", "_chans")

    def __init__(self) -> None:
        raise TypeError("make a SOSFilter with SOSFilter.from_sos(sos, gain=...)")

    @classmethod
    def from_sos(cls, sos: Any, *, gain: Optional[float] = 1.0, fs: Any = 1.0,
                 name: str = "sos") -> "SOSFilter":
        """The cascade ``gain * sos``, as Octave's ``kovrel_sos_from_sos``.

        Parameters
        ----------
        sos : array_like
            S x 6 real rows ``[b0, b1, b2, a0, a1, a2]``, SciPy's layout
            (one row of 6 values is one section). Integer and float32 values
            are converted. Each row is divided by its ``a0``, which must not
            be 0; the rows are the cascade's order.
        gain : float, optional
            Applied at the cascade's input; default 1 (None: 1).
        fs : float, optional
            Sampling rate carried with the filter, positive; default 1.
        name : str, optional
            Carried with the filter; default ``"sos"``.

        Returns
        -------
        SOSFilter
            At rest (zero state).

        Raises
        ------
        TypeError
            For complex, boolean, object or text values.
        KovrelError
            ``kovrel:sos:sections`` for a wrong shape, NaN or Inf, or
            ``a0 = 0``; ``kovrel:sos:roots`` when the division overflows;
            ``kovrel:sos:gain``, ``kovrel:sos:fs`` for those.

        Warns
        -----
        KovrelWarning
            ``kovrel:sos:unstable`` when a pole lies outside the unit circle.
        """
        rows = _rows(sos)
        g = 1.0 if gain is None else real_number(gain, "gain", "kovrel:sos:gain")
        f = _positive_fs(fs)
        if not isinstance(name, str):
            raise TypeError("name must be a string")
        a0 = rows[:, 3:4]
        with np.errstate(over="ignore", invalid="ignore"):
            rows = np.concatenate([rows[:, 0:3] / a0, np.ones_like(a0), rows[:, 4:6] / a0],
                                  axis=1)
        return cls._made(rows, g, f, name)

    @classmethod
    def _made(cls, rows: np.ndarray, g: float, f: float, name: str) -> "SOSFilter":
        # The checks and the warning of the Octave constructors' common end.
        if not np.all(np.isfinite(rows)):
            raise KovrelError("the design gives sections that are not finite",
                              "kovrel:sos:roots")
        worst = _largest_pole_radius(rows)
        if worst > 1 + _UNSTABLE_MARGIN:
            warn("kovrel:sos:unstable",
                 f"a pole lies outside the unit circle (|p| = {worst:.6g}): the filter is "
                 "unstable", stacklevel=4)
        c = cls.__new__(cls)
        c._rec = _kovrel.sos_make(rows, g)
        c._fs = f
        c._name = name
        return c

    @classmethod
    def from_zpk(cls, z: Any, p: Any, k: float, *, fs: Any = 1.0,
                 name: str = "sos") -> "SOSFilter":
        """The cascade of zeros, poles and gain, as Octave's ``kovrel_sos_from_zpk``.

        ``H(z) = k * prod(1 - z_i z^-1) / prod(1 - p_i z^-1)``, the filter
        of ``scipy.signal.zpk2tf(z, p, k)``: the accurate road to a high-order
        design (``scipy.signal.butter(..., output="zpk")``), whose roots go
        straight into sections.

        Parameters
        ----------
        z, p : array_like
            Zeros and poles, real or complex, at most 1000 of each; complex
            ones in conjugate pairs (to sqrt(eps)).
        k : float
            The gain, applied at the cascade's input.
        fs, name
            Carried with the filter.

        Returns
        -------
        SOSFilter
            At rest. Pairing as the Octave function: each complex pole pair
            and each two real poles make one section with the zeros nearest
            them, the poles nearest the unit circle in the last section;
            missing roots sit at the origin (an odd order gives one
            first-order section). Rows and gain are bit for bit Octave's.

        Raises
        ------
        KovrelError
            ``kovrel:sos:roots`` (not finite), ``kovrel:sos:conjugate``,
            ``kovrel:sos:order``, ``kovrel:sos:gain``, ``kovrel:sos:fs``.
        """
        zz = _roots(z, "z")
        pp = _roots(p, "p")
        g = real_number(k, "k", "kovrel:sos:gain")
        f = _positive_fs(fs)
        if not isinstance(name, str):
            raise TypeError("name must be a string")
        if zz.size > 1000 or pp.size > 1000:
            raise KovrelError("at most 1000 zeros and 1000 poles", "kovrel:sos:order")
        return cls._made(_pair_roots(zz, pp), g, f, name)

    @property
    def sos(self) -> np.ndarray:
        """The sections, S x 6 rows ``[b0, b1, b2, 1, a1, a2]`` (a copy)."""
        return self._rec.sos

    @property
    def gain(self) -> float:
        return self._rec.gain

    @property
    def nsections(self) -> int:
        """Number of sections S."""
        return self._rec.nsections

    @property
    def fs(self) -> float:
        return self._fs

    @property
    def name(self) -> str:
        return self._name

    @property
    def state(self) -> np.ndarray:
        """Each section's ``[z1, z2]``: an S x 2 array (a copy); zeros at rest.

        Settable with any S x 2 array_like of finite real numbers, for
        example the state of another filter of the same sections, or
        :meth:`steady_state`. Row ``s`` corresponds to ``zi[s]`` of
        ``scipy.signal.sosfilt`` when the gain is folded into the first
        section's numerator. After 2-D blocks of C channels: S x C x 2, a
        state per channel (settable so too).
        """
        chans = getattr(self, "_chans", None)
        if chans:
            # SciPy's layout of a zi per channel: S x C x 2.
            return np.stack([_kovrel.sos_state(r) for r in chans], axis=1)
        return _kovrel.sos_state(self._rec)

    @state.setter
    def state(self, value: Any) -> None:
        z = np.ascontiguousarray(real_array(value, "state"), dtype=np.float64)
        if z.ndim == 3:
            # One state per channel (S x C x 2), as 2-D blocks leave them.
            chans = [self._rec.__copy__() for _ in range(z.shape[1])]
            for c, r in enumerate(chans):
                _kovrel.sos_set_state(r, np.ascontiguousarray(z[:, c, :]))
            self._chans = chans or None
            return
        _kovrel.sos_set_state(self._rec, z)
        self._chans = None

    def filter(self, x: Any, axis: int = -1) -> np.ndarray:
        """Filter one block, continuing from the state the last one left.

        Parameters
        ----------
        x : array_like
            1-D real samples, any length (0 included); or 2-D, a channel
            along the axis other than ``axis``, as ``scipy.signal.sosfilt``
            takes it: each channel through the cascade from a state of its
            own, bit for bit what it gives alone. The first 2-D block starts
            every channel from the filter's state; :attr:`state` is then
            S x C x 2 (SciPy's ``zi`` layout for such a block) and the next
            blocks must hold the same C channels
            (:meth:`reset` returns to one state at rest).
        axis : int, optional
            Time axis of a 2-D block; default -1.

        Returns
        -------
        numpy.ndarray
            The filtered block, float64, shaped like ``x``; bit for bit the
            output of ``kovrel_sos_filter`` for the same sections and state.

        Raises
        ------
        KovrelError
            ``kovrel:sos:state`` when the state holds NaN or Inf (a
            non-finite sample went through): :meth:`reset` starts again.
        """
        a = x if isinstance(x, np.ndarray) else None
        if a is None and isinstance(x, (list, tuple)) and x and np.ndim(x) == 2:
            a = np.asarray(x)
        chans = getattr(self, "_chans", None)
        if a is None or a.ndim != 2:
            if chans:
                raise ValueError(f"the filter holds the states of {len(chans)} channels (2-D "
                                 "blocks): give blocks of as many channels, or reset() it")
            return _kovrel.sos_pass(self._rec, x)
        ax = time_axis(2, axis, "x")
        C = a.shape[1 - ax]
        if chans is None:
            chans = [self._rec.__copy__() for _ in range(C)]
        elif len(chans) != C:
            raise ValueError(f"the filter holds the states of {len(chans)} channels, the block "
                             f"has {C}")
        cols = [a[:, c] if ax == 0 else a[c] for c in range(C)]
        out = [_kovrel.sos_pass(r, np.ascontiguousarray(v)) for r, v in zip(chans, cols)]
        self._chans = chans
        y = np.stack(out, axis=1 - ax) if out else np.empty(a.shape)
        return y

    def reset(self) -> None:
        """Set the state to zero (the filter at rest), also after NaN data."""
        _kovrel.sos_reset(self._rec)
        self._chans = None

    def copy(self) -> "SOSFilter":
        """An independent filter with the same sections, gain and state."""
        c = SOSFilter.__new__(SOSFilter)
        chans = getattr(self, "_chans", None)
        c._chans = [r.__copy__() for r in chans] if chans else None
        c._rec = self._rec.__copy__()
        c._fs = self._fs
        c._name = self._name
        return c

    def steady_state(self, x0: float = 1.0) -> np.ndarray:
        """The state the cascade holds for ever under the constant input x0.

        Parameters
        ----------
        x0 : float, optional
            The input level; default 1.

        Returns
        -------
        numpy.ndarray
            S x 2, the state of a unit input times x0 (the zero-phase run's
            start); ``filt.state = filt.steady_state(x[0])`` starts a signal
            without a step at its beginning, as ``sosfilt_zi(sos) * x[0]``.

        Raises
        ------
        KovrelError
            ``kovrel:sos:steady`` when a section has ``1 + a1 + a2 = 0`` (a
            pole at z = 1) or the state overflows.
        """
        return _kovrel.sos_steady_state(self._rec, real_number(x0, "x0", "kovrel:sos:steady"))

    def __repr__(self) -> str:
        return (f"SOSFilter(nsections={self.nsections}, name={self.name!r}, fs={self.fs:g}, "
                f"gain={self.gain:g})")


def _padlen(v: Any) -> int:
    if isinstance(v, np.ndarray) and v.ndim == 0 and v.dtype.kind in "fiu":
        v = v.item()
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        raise TypeError(f"padlen must be a whole number or None, not {type(v).__name__}")
    if isinstance(v, numbers.Integral):
        n = int(v)
    else:
        f = float(v)
        if not (math.isfinite(f) and f == math.floor(f)):
            raise KovrelError(f"padlen must be a whole number >= 0 (got {v!r})",
                              "kovrel:sos:padlen")
        n = int(f)
    if n < 0:
        raise KovrelError(f"padlen must be a whole number >= 0 (got {v!r})", "kovrel:sos:padlen")
    return n


def sosfiltfilt(sos_filter: SOSFilter, x: Any, *, padtype: Optional[str] = "odd",
                padlen: Optional[int] = None, axis: int = -1) -> np.ndarray:
    """Zero-phase filtering with a cascade, as Octave's ``kovrel_sos_filtfilt``.

    The signal is filtered forwards and the result backwards, so that the
    phase shifts cancel and ``x`` sees the squared magnitude response,
    gain included. The filter's state is neither used nor changed.

    Parameters
    ----------
    sos_filter : SOSFilter
        The cascade.
    x : array_like
        1-D real samples, any length (0 included); or 2-D, a channel along
        the axis other than ``axis`` (as ``scipy.signal.sosfiltfilt``), each
        filtered on its own, bit for bit what it gives alone.
    padtype : {"odd", None}, optional
        ``"odd"`` (default): ``x`` is extended at each end by ``padlen``
        samples of odd reflection about its end sample, and each pass starts
        from the cascade's steady state for the first sample it sees, as
        ``scipy.signal.sosfiltfilt`` does. ``None`` (or ``"none"``): no
        extension, both passes from rest; the ends carry the transients.
    axis : int, optional
        Time axis of a 2-D ``x``; default -1.
    padlen : int, optional
        The extension length, ``0 <= padlen <= len(x) - 1``, for
        ``padtype="odd"`` only. Default: the larger of ``3 * (2*S + 1)``
        (SciPy's count) and five time constants of the slowest pole,
        ``ceil(5 / -log(r))``, capped at ``len(x) - 1``.

    Returns
    -------
    numpy.ndarray
        float64, the length of ``x``; bit for bit the output of
        ``kovrel_sos_filtfilt(s, x, 'padtype', ..., 'padlen', ...)``.

    Raises
    ------
    KovrelError
        ``kovrel:sos:padtype``, ``kovrel:sos:padlen`` for those options;
        ``kovrel:sos:steady`` when padtype ``"odd"`` meets a pole at z = 1.
    """
    if not isinstance(sos_filter, SOSFilter):
        raise TypeError("sosfiltfilt takes a SOSFilter as its first argument "
                        "(SOSFilter.from_sos(sos) makes one from SciPy's sections)")
    if padtype is None:
        odd = False
    elif isinstance(padtype, str) and padtype.lower() in ("odd", "none"):
        odd = padtype.lower() == "odd"
    else:
        raise KovrelError(f"padtype must be 'odd' or None (got {padtype!r})",
                          "kovrel:sos:padtype")
    n = -1
    if padlen is not None:
        # Beyond every signal's length anyway; kept within the extension's integer.
        n = min(_padlen(padlen), 2**62)
        if not odd:
            raise KovrelError("padlen applies to padtype 'odd' only", "kovrel:sos:padlen")
    if odd:
        rows = sos_filter.sos
        if np.any((1 + rows[:, 4]) + rows[:, 5] == 0):
            raise KovrelError("a section has a pole at z = 1, so there is no steady state to "
                              "start from (use padtype None)", "kovrel:sos:steady")
    a = x if isinstance(x, np.ndarray) else None
    if a is None and isinstance(x, (list, tuple)) and x and np.ndim(x) == 2:
        a = np.asarray(x)
    if a is None or a.ndim != 2:
        return _kovrel.sos_filtfilt(sos_filter._rec, x, odd, n)
    ax = time_axis(2, axis, "x")
    cols = [a[:, c] if ax == 0 else a[c] for c in range(a.shape[1 - ax])]
    out = [_kovrel.sos_filtfilt(sos_filter._rec, np.ascontiguousarray(v), odd, n) for v in cols]
    return np.stack(out, axis=1 - ax) if out else np.empty(a.shape)


__all__ = ["SOSFilter", "sosfiltfilt"]
