"""Block IIR filtering that carries its history from call to call, and
zero-phase filtering: the 40-tap filter record of kovrel_iirfilter."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np

from . import _kovrel
from ._checks import real_array, real_number
from ._errors import warn

MAX_TAPS: int = _kovrel.FILTER_MAX_TAPS


class IIRState(NamedTuple):
    """The history a filter carries between blocks, oldest sample first.

    inputs : the len(numerator) - 1 latest input samples.
    outputs : the ntaps - 1 latest output samples.
    """

    inputs: np.ndarray
    outputs: np.ndarray


def _coefficients(v: Any, what: str) -> np.ndarray:
    a = real_array(v, what)
    if a.ndim != 1 or a.shape[0] == 0:
        raise ValueError(f"{what} must be a non-empty 1-D sequence of coefficients")
    a = np.ascontiguousarray(a, dtype=np.float64)
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{what} must be finite numbers")
    return a


def _history(v: Any, count: int, what: str) -> np.ndarray:
    a = np.ascontiguousarray(real_array(v, what), dtype=np.float64)
    if a.ndim != 1 or a.shape[0] != count:
        raise ValueError(f"{what} must hold {count} samples (got shape {a.shape})")
    return a


def _fs(fs: Any) -> int:
    f = real_number(fs, "fs", "kovrel:iir:fs")
    if not 1 <= f < 2**31:
        raise ValueError(f"fs must be a number from 1 to 2**31 - 1 (got {fs!r})")
    return int(f)


def _name(name: Any) -> str:
    if not isinstance(name, str):
        raise TypeError("name must be a string")
    if "\0" in name or len(name.encode()) > 51:
        raise ValueError("name must be a text of at most 51 bytes without NUL characters")
    return name


class IIRFilter:
    """An IIR filter of up to 40 taps that carries its history from block
    to block, as ``kovrel_iirfilter`` does.

    Make one with :meth:`from_scipy` (coefficients in SciPy's order, ``b``
    the numerator and ``a`` the denominator) or :meth:`from_kovrel`
    (kovrel's own order: ``a`` the numerator and ``b`` the denominator, as
    in the filter structure of the Octave modules). The constructor itself
    takes keywords only, ``numerator=`` and ``denominator=``, so that the two
    orders cannot be mixed up.

    Cutting a signal into blocks of any size and passing them through
    :meth:`filter` in turn gives, bit for bit, the result of one call.

    Parameters
    ----------
    numerator : array_like
        Numerator coefficients, ``numerator[k]`` weighing ``x[j-k]``; at
        most as many as the denominator's.
    denominator : array_like
        Denominator coefficients, 1 to 40 of them; ``denominator[0]`` is
        taken as 1 and not read (a warning says so when it is not 1).
    gain : float, optional
        Applied to every numerator coefficient; default 1.
    fs : int, optional
        Sampling rate carried with the filter, 1 to 2**31 - 1; default 1.
    name : str, optional
        Carried with the filter, at most 51 characters; default ``"iir"``.

    Examples
    --------
    >>> b, a = scipy.signal.butter(4, 0.1)
    >>> filt = kovrel.IIRFilter.from_scipy(b, a, fs=16384, name="lowpass")
    >>> y1 = filt.filter(x[:1000])
    >>> y2 = filt.filter(x[1000:])          # continues where y1 ended
    >>> filt.reset()
    """

    __slots__ = ("_rec",)

    def __init__(self, *, numerator: Any, denominator: Any, gain: float = 1.0, fs: Any = 1,
                 name: str = "iir") -> None:
        num = _coefficients(numerator, "numerator")
        den = _coefficients(denominator, "denominator")
        if den.shape[0] > MAX_TAPS:
            raise ValueError(f"the filter holds at most {MAX_TAPS} coefficients "
                             f"(got {den.shape[0]}); use second-order sections for higher "
                             "orders")
        if num.shape[0] > den.shape[0]:
            raise ValueError("the numerator must not have more coefficients than the "
                             f"denominator ({num.shape[0]} and {den.shape[0]}); pad the "
                             "denominator with zeros")
        g = real_number(gain, "gain", "kovrel:iir:gain")
        if not den[0] == 1.0:
            warn("kovrel:filter:nonMonicDenominator",
                 f"the denominator's first coefficient is {den[0]:g}, not 1: it is not read "
                 "(taken as 1); divide both by it for a filter whose denominator is not monic",
                 stacklevel=4)
        zeros_in = np.zeros(num.shape[0] - 1)
        zeros_out = np.zeros(den.shape[0] - 1)
        self._rec = _kovrel.filter_make(_name(name), _fs(fs), num, den, g, zeros_in, zeros_out)

    @classmethod
    def from_scipy(cls, b: Any, a: Any, *, fs: Any = 1, name: str = "iir") -> "IIRFilter":
        """The filter of ``scipy.signal.lfilter(b, a, x)``.

        Parameters
        ----------
        b : array_like
            Numerator (SciPy's order).
        a : array_like
            Denominator; ``a[0]`` must not be 0. Both are divided by ``a[0]``
            and padded with zeros to ``max(len(b), len(a))`` taps, at most 40,
            as Octave's ``kovrel_iir_from_tf(b, a)`` does.
        fs, name
            Carried with the filter.

        Returns
        -------
        IIRFilter
            At rest (zero histories).
        """
        bb = _coefficients(b, "b")
        aa = _coefficients(a, "a")
        if aa[0] == 0:
            raise ValueError("a[0] must not be zero")
        ntaps = max(bb.shape[0], aa.shape[0])
        if ntaps > MAX_TAPS:
            raise ValueError(f"{ntaps} coefficients: the filter holds at most {MAX_TAPS} "
                             "(use second-order sections for higher orders)")
        num = np.zeros(ntaps)
        den = np.zeros(ntaps)
        # A tiny a[0] may overflow the quotients: refused below as not
        # finite, without NumPy's RuntimeWarning on the way.
        with np.errstate(over="ignore", invalid="ignore"):
            num[: bb.shape[0]] = bb / aa[0]
            den[: aa.shape[0]] = aa / aa[0]
        return cls(numerator=num, denominator=den, fs=fs, name=name)

    @classmethod
    def from_kovrel(cls, a: Any, b: Any, *, gain: float = 1.0, fs: Any = 1,
                    name: str = "iir") -> "IIRFilter":
        """The filter of a kovrel filter structure: ``a`` the numerator,
        ``b`` the denominator (kovrel's own order, the reverse of SciPy's).

        Parameters
        ----------
        a : array_like
            Numerator, at most as many coefficients as ``b``.
        b : array_like
            Denominator, 1 to 40 coefficients; ``b[0]`` is not read.
        gain, fs, name
            As the structure's fields.

        Returns
        -------
        IIRFilter
            At rest; set :attr:`state` for the structure's histories.
        """
        return cls(numerator=a, denominator=b, gain=gain, fs=fs, name=name)

    @property
    def ntaps(self) -> int:
        """Number of denominator coefficients."""
        return self._rec.ntaps

    @property
    def numerator(self) -> np.ndarray:
        """Numerator coefficients (a copy); kovrel's ``a``."""
        return self._rec.numerator

    @property
    def denominator(self) -> np.ndarray:
        """Denominator coefficients (a copy); kovrel's ``b``."""
        return self._rec.denominator

    @property
    def gain(self) -> float:
        return self._rec.gain

    @property
    def fs(self) -> int:
        return self._rec.fs

    @property
    def name(self) -> str:
        return self._rec.name

    @property
    def state(self) -> IIRState:
        """The carried history (copies), oldest sample first."""
        inputs, outputs = _kovrel.filter_state(self._rec)
        return IIRState(inputs, outputs)

    @state.setter
    def state(self, value: Any) -> None:
        try:
            inputs, outputs = value
        except (TypeError, ValueError):
            raise TypeError("state must be a pair (inputs, outputs)") from None
        _kovrel.filter_set_state(self._rec,
                                 _history(inputs, self._rec.na - 1, "state.inputs"),
                                 _history(outputs, self._rec.ntaps - 1, "state.outputs"))

    def filter(self, x: Any) -> np.ndarray:
        """Filter one block, continuing from the history of the last one.

        Parameters
        ----------
        x : array_like
            1-D real samples, any length (0 included).

        Returns
        -------
        numpy.ndarray
            The filtered block, float64, same length; bit for bit the output
            of ``kovrel_iirfilter`` for the same filter and history.
        """
        return _kovrel.filter_pass(self._rec, x)

    def reset(self) -> None:
        """Set both histories to zero (the filter at rest)."""
        _kovrel.filter_reset(self._rec)

    def copy(self) -> "IIRFilter":
        """An independent filter with the same coefficients and history."""
        c = IIRFilter.__new__(IIRFilter)
        c._rec = self._rec.__copy__()
        return c

    def __repr__(self) -> str:
        return (f"IIRFilter(ntaps={self.ntaps}, name={self.name!r}, fs={self.fs}, "
                f"gain={self.gain:g})")


def filtfilt(filt: IIRFilter, x: Any) -> np.ndarray:
    """Zero-phase filtering, as the Octave module ``kovrel_filtfilt``.

    The block is filtered forwards from the filter's current history, then
    the time-reversed result a second time, continuing with the history the
    forward pass left, and reversed back: the phase shifts cancel and the
    magnitude response is squared. The filter's state afterwards is what
    ``kovrel_filtfilt`` returns.

    It filters one whole signal and starts from the carried history (at
    rest for a new filter) at both ends: expect a transient of a few time
    constants at each end, and do not pass a signal through in blocks.
    For padded, initial-condition-matched zero-phase filtering use
    ``scipy.signal.filtfilt``.

    Parameters
    ----------
    filt : IIRFilter
        The filter; its state is updated.
    x : array_like
        1-D real samples, at most 2**31 - 1.

    Returns
    -------
    numpy.ndarray
        Bit for bit the output of ``kovrel_filtfilt``.
    """
    if not isinstance(filt, IIRFilter):
        raise TypeError("filtfilt takes an IIRFilter as its first argument "
                        "(IIRFilter.from_scipy(b, a) makes one from SciPy's coefficients)")
    return _kovrel.filtfilt(filt._rec, x)


__all__ = ["IIRFilter", "IIRState", "filtfilt", "MAX_TAPS"]
