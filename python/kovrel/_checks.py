"""Conversion and checks of what callers pass, shared by every function."""

from __future__ import annotations

import math
import numbers
from typing import Any, List, Tuple

import numpy as np

from . import _kovrel
from ._errors import KovrelError

_REFUSED_KINDS = {
    "c": "complex numbers",
    "b": "booleans",
    "O": "Python objects",
    "U": "text",
    "S": "bytes",
    "V": "structured records",
    "M": "dates",
    "m": "time spans",
}


def real_array(x: Any, what: str, complex_ok: bool = False) -> np.ndarray:
    """``x`` as an ndarray of real numbers (not yet converted to float64);
    with ``complex_ok`` complex numbers pass too."""
    if isinstance(x, np.ndarray):
        a = x
    else:
        try:
            a = np.asarray(x)
        except (ValueError, TypeError) as e:
            raise TypeError(f"{what} must be an array of real numbers ({e})") from None
    kind = a.dtype.kind
    if complex_ok and kind == "c":
        return a
    if kind in _REFUSED_KINDS:
        raise TypeError(f"{what} must be real numbers, not {_REFUSED_KINDS[kind]} "
                        f"(dtype {a.dtype})")
    if kind not in "fiu":
        raise TypeError(f"{what} must be real numbers (dtype {a.dtype})")
    return a


def time_axis(ndim: int, axis: int, what: str) -> int:
    if isinstance(axis, bool) or not isinstance(axis, numbers.Integral):
        raise TypeError("axis must be an integer")
    axis = int(axis)
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis {axis} is out of range for the {ndim}-D {what}")
    return axis % ndim


# Fewer samples than this along the time axis make no spectrum: with the
# other axis longer, the record's time surely runs along that one.
_FEW_SAMPLES = 64


def time_axis_hint(shape: Tuple[int, ...], ax: int, what: str, failed: bool = False) -> None:
    """Refuses a 2-D record whose time axis ``ax`` is short while the other
    is long (scipy.io.wavfile.read's (N, 2) handed over with axis=-1), with
    the axis to name: when it holds more channels than any estimate takes,
    or (``failed``) when its few samples made no plan."""
    if len(shape) != 2:
        return
    n, other = int(shape[ax]), int(shape[1 - ax])
    if n < other and (other > _kovrel.MAX_CHANNELS or (failed and n < _FEW_SAMPLES)):
        raise ValueError(
            f"{what} has shape {tuple(int(d) for d in shape)}: {n} samples along axis {ax} "
            f"(the time axis) and {other} along axis {1 - ax}; time seems to run along axis "
            f"{1 - ax}, as readers such as scipy.io.wavfile.read give it (samples, channels): "
            f"pass axis={1 - ax}")


def channels(x: Any, axis: int, what: str) -> Tuple[List[np.ndarray], int, bool]:
    """The channels of ``x``: a list of 1-D C-contiguous float64 arrays.

    A 1-D ``x`` is one channel; a 2-D ``x`` holds time along ``axis`` and
    channels along the other axis. A float64 array whose channels are
    contiguous already is read in place; anything else is copied once.
    Returns the channels, the samples per channel and whether the channels
    lie along axis 0 of the result (time along axis 0 of x).
    """
    a = real_array(x, what)
    if a.ndim == 0:
        raise ValueError(f"{what} must be a vector or a 2-D array of channels, not a scalar")
    if a.ndim > 2:
        raise ValueError(f"{what} must be a vector or a 2-D array of channels "
                         f"(got {a.ndim} dimensions)")
    ax = time_axis(a.ndim, axis, what)
    if a.ndim == 1:
        c = np.ascontiguousarray(a, dtype=np.float64)
        if c.shape[0] == 0:
            raise ValueError(f"{what} holds no samples")
        return [c], c.shape[0], False
    if a.shape[0] == 0 or a.shape[1] == 0:
        raise ValueError(f"{what} holds no samples (shape {a.shape})")
    time_axis_hint(a.shape, ax, what)
    t = a if ax == 1 else a.T
    t = np.ascontiguousarray(t, dtype=np.float64)
    return [t[c] for c in range(t.shape[0])], t.shape[1], ax == 0


def real_number(v: Any, name: str, identifier: str, finite: bool = True) -> float:
    """A real scalar as a float; TypeError for other types, KovrelError
    for NaN or infinity."""
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        if isinstance(v, np.ndarray) and v.ndim == 0 and v.dtype.kind in "fiu":
            v = v.item()
        else:
            raise TypeError(f"{name} must be a real number, not {type(v).__name__}")
    f = float(v)
    if finite and not math.isfinite(f):
        raise KovrelError(f"'{name}' must be a finite real number", identifier)
    return f


def whole_number(v: Any, name: str, lo: int, hi: int) -> int:
    """A whole number lo .. hi (an int, or a float without fraction)."""
    if isinstance(v, np.ndarray) and v.ndim == 0 and v.dtype.kind in "fiu":
        v = v.item()
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{name} must be a whole number, not a boolean")
    if isinstance(v, numbers.Integral):
        n = int(v)
    elif isinstance(v, numbers.Real):
        f = float(v)
        if not (math.isfinite(f) and f == math.floor(f)):
            raise ValueError(f"{name} must be a whole number (got {v!r})")
        n = int(f)
    else:
        raise TypeError(f"{name} must be a whole number, not {type(v).__name__}")
    if not lo <= n <= hi:
        raise ValueError(f"{name} must lie from {lo} to {hi} (got {n})")
    return n


def word(v: Any, name: str, choices: Tuple[str, ...], identifier: str) -> str:
    """One of ``choices``, in any case."""
    if not isinstance(v, str):
        raise TypeError(f"{name} must be one of {', '.join(repr(c) for c in choices)}")
    w = v.lower()
    if w not in choices:
        raise KovrelError(f"{name} must be one of {', '.join(repr(c) for c in choices)} "
                          f"(got {v!r})", identifier)
    return w


def workers(v: Any) -> int:
    """Worker threads: None for the CPUs this process may use."""
    if v is None:
        return 0
    return whole_number(v, "workers", 1, 256)
