"""kovrel: calibrated spectra on a logarithmic frequency axis (LPSD), cross
spectra, coherence and transfer functions, spectral windows with their
figures of merit, and IIR filtering that carries its history from block to
block.

The numbers come from the same compiled engines as kovrel's Octave and
MATLAB modules, bit for bit.

Functions
---------
window_names, window
    The spectral windows and their figures of merit.
lpsd_plan
    The frequency plan of an LPSD spectrum.
lpsd, cpsd, coherence, tfestimate
    Spectra on the plan; ``.plot()`` on a result draws it.
IIRFilter, filtfilt
    Block IIR filtering and zero-phase filtering.
SOSFilter, sosfiltfilt
    The same for cascades of second-order sections (any order).

Errors are ``KovrelError`` (a ``ValueError``) or ``TypeError``; warnings
are ``KovrelWarning``. Long runs report progress to the ``"kovrel"``
logger at level INFO.
"""

from ._errors import KovrelError, KovrelWarning
from ._filters import MAX_TAPS, IIRFilter, IIRState, filtfilt
from ._lpsd import CrossResult, LpsdPlan, LpsdResult, coherence, cpsd, lpsd, lpsd_plan, tfestimate
from ._sos import SOSFilter, sosfiltfilt
from ._windows import Window, window, window_names

__version__ = "1.0.0"

__all__ = [
    "KovrelError",
    "KovrelWarning",
    "Window",
    "window",
    "window_names",
    "LpsdPlan",
    "lpsd_plan",
    "LpsdResult",
    "CrossResult",
    "lpsd",
    "cpsd",
    "coherence",
    "tfestimate",
    "IIRFilter",
    "IIRState",
    "filtfilt",
    "MAX_TAPS",
    "SOSFilter",
    "sosfiltfilt",
]
