"""Spectral windows and their figures of merit."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional

import numpy as np

from . import _kovrel
from ._checks import real_number, whole_number
from ._errors import KovrelError


@dataclass(frozen=True, eq=False)
class Window:
    """A window and its figures of merit, as ``kovrel_specwin`` returns them.

    Attributes
    ----------
    name : str
        Catalogue name, or ``"Kaiser"``.
    alpha : float
        Kaiser parameter (0 for the other windows); ``beta = pi * alpha``
        in the convention of ``numpy.kaiser`` and ``scipy.signal.windows``.
    psll : float
        Peak side-lobe level, dB.
    rov : float
        Recommended overlap of consecutive segments, percent.
    nenbw : float
        Normalised equivalent noise bandwidth, bins, measured on the samples.
    w3db : float
        3 dB bandwidth, bins.
    flatness : float
        Amplitude flatness, dB, as the catalogue states it: its magnitude
        bounds how far the amplitude response strays from its peak within
        half a bin of it (a tone between two bins reads within |flatness|
        dB of its amplitude, twice that in power); its sign tells nothing
        about the direction, flat-tops ripple above and below their peak.
        Leakage from outside the main lobe (another tone, a tone's image
        near 0 Hz) is not covered.
    ws, ws2 : float
        Sum of the samples and of their squares.
    nfft : int
        Number of samples.
    win : numpy.ndarray
        The samples (periodic form: sample j at j / nfft of the period).
    """

    name: str
    alpha: float
    psll: float
    rov: float
    nenbw: float
    w3db: float
    flatness: float
    ws: float
    ws2: float
    nfft: int
    win: np.ndarray

    @classmethod
    def _from_dict(cls, d: Dict[str, Any]) -> "Window":
        w = d["win"]
        w.flags.writeable = False
        return cls(name=d["name"], alpha=d["alpha"], psll=d["psll"], rov=d["rov"],
                   nenbw=d["nenbw"], w3db=d["w3db"], flatness=d["flatness"], ws=d["ws"],
                   ws2=d["ws2"], nfft=int(d["nfft"]), win=w)

    def __repr__(self) -> str:
        return (f"Window(name={self.name!r}, nfft={self.nfft}, psll={self.psll:g}, "
                f"nenbw={self.nenbw:.6g}, rov={self.rov:g})")


def window_names() -> List[str]:
    """Names of the catalogued windows, in catalogue order.

    Besides these, :func:`window` takes ``"Kaiser"`` (designed for a
    side-lobe level) and ``"Flattop"`` (the first flat-top window whose
    level exceeds the one given).

    Returns
    -------
    list of str
    """
    return list(_kovrel.window_names())


_LEVEL_NAMES = ("Kaiser", "Flattop")


def unknown_window_message(name: str) -> str:
    meant, case_only = _kovrel.window_suggestion(name)
    if meant is None:
        hint = "kovrel.window_names() lists the window names"
    elif case_only:
        hint = f"names are case-sensitive; did you mean {meant!r}?"
    else:
        hint = f"the nearest name is {meant!r}"
    return f"unknown window name {name!r}: {hint}"


def window(name: str, n: int, psll: Optional[float] = None) -> Window:
    """Samples and figures of merit of a spectral window.

    Parameters
    ----------
    name : str
        A name of :func:`window_names` (case-sensitive), ``"Kaiser"`` or
        ``"Flattop"``.
    n : int
        Number of samples, 1 to 2**31 - 1.
    psll : float, optional
        Peak side-lobe level in dB, for ``"Kaiser"`` (25 to 250) and
        ``"Flattop"`` only; default 120.

    Returns
    -------
    Window
        The samples (``win``) and the window's figures, bit for bit those
        of the Octave module ``kovrel_specwin(name, n, psll)``.

    Raises
    ------
    KovrelError
        An unknown name (the message names the nearest one), a level out
        of range, or ``psll`` for a window that takes none.
    TypeError
        A name that is no string, a number of samples that is no number.

    Examples
    --------
    >>> w = kovrel.window("HFT116D", 4096)
    >>> w.nenbw, w.rov
    """
    if not isinstance(name, str):
        raise TypeError(f"the window name must be a string, not {type(name).__name__}")
    n = whole_number(n, "n", 1, 2**31 - 1)
    if name not in _LEVEL_NAMES and name not in _kovrel.window_names():
        raise KovrelError(unknown_window_message(name), "kovrel:specwin:unknownWindowName")
    if psll is not None:
        if name not in _LEVEL_NAMES:
            raise KovrelError(f"psll applies to the Kaiser and Flattop windows only, "
                              f"not to {name!r}", "kovrel:specwin:psll")
        psll = real_number(psll, "psll", "kovrel:specwin:psll")
    return Window._from_dict(_kovrel.window(name, n, psll))
