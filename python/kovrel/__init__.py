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
lpsd_plan, lpsd_plan_load
    The frequency plan of an LPSD spectrum (made, or read from a file);
    every estimate takes one as ``plan=`` for spectra on one axis.
lpsd, cpsd, coherence, tfestimate
    Spectra on the plan; ``.plot()`` on a result draws it.
lpsd_stream, cpsd_stream, coherence_stream, tfestimate_stream
    The same over records read block by block (memory maps, HDF5
    datasets, files named by RawRecord / HDF5Record, iterables of chunks);
    raw_file maps a raw binary file. kovrel.distributed runs them over a
    Dask cluster.
mimo_tfestimate, multiple_coherence, noise_projection, noise_projection_stream
    Many inputs, one output: multiple-input transfer functions, multiple
    and partial coherence, the noise budget; ``.plot()`` draws the budget.
spectrogram
    LPSD spectra of every stretch of a record (a log-frequency
    spectrogram), with percentiles over the stretches; ``.plot()`` and
    ``.plot_percentiles()`` draw them.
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
from ._mimo import (MimoResult, mimo_tfestimate, multiple_coherence, noise_projection,
                    noise_projection_stream)
from ._lpsd import (CrossResult, LpsdPlan, LpsdResult, Response, band_rms, coherence, cpsd,
                    cumulative_rms, lpsd, lpsd_plan, lpsd_plan_load, tfestimate)
from ._results import SavedResult, load_result
from ._sos import SOSFilter, sosfiltfilt
from ._spectrogram import Spectrogram, spectrogram
from ._stream import (HDF5Record, RawRecord, SoundRecord, coherence_stream, cpsd_stream,
                      lpsd_stream, raw_file, tfestimate_stream)
from ._windows import Window, window, window_names
from . import distributed  # noqa: E402  (imports no Dask until used)

__version__ = "1.0.0"

__all__ = [
    "KovrelError",
    "KovrelWarning",
    "Window",
    "window",
    "window_names",
    "LpsdPlan",
    "lpsd_plan",
    "lpsd_plan_load",
    "LpsdResult",
    "CrossResult",
    "Response",
    "band_rms",
    "cumulative_rms",
    "SavedResult",
    "load_result",
    "lpsd",
    "cpsd",
    "coherence",
    "tfestimate",
    "MimoResult",
    "mimo_tfestimate",
    "multiple_coherence",
    "noise_projection",
    "noise_projection_stream",
    "lpsd_stream",
    "cpsd_stream",
    "coherence_stream",
    "tfestimate_stream",
    "spectrogram",
    "Spectrogram",
    "raw_file",
    "RawRecord",
    "HDF5Record",
    "SoundRecord",
    "distributed",
    "IIRFilter",
    "IIRState",
    "filtfilt",
    "MAX_TAPS",
    "SOSFilter",
    "sosfiltfilt",
]
