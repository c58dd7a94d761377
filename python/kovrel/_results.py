"""Results saved to and read from HDF5 files in the command line's layout:
one 1-D float64 dataset per column at the file's root, named as
``kovrel-lpsd`` names its columns, and the settings as attributes of the
root. A file written by ``LpsdResult.save``, ``CrossResult.save``,
Octave's ``kovrel_save_result`` or ``kovrel-lpsd --out x.h5`` reads back
alike."""

from __future__ import annotations

import io
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Tuple, Union

import numpy as np

from ._errors import KovrelError

ID = "kovrel:result:file"
ESTIMATES = ("psd", "cpsd", "coherence", "tf")
# The attributes every result holds, text or number, in the command line's order.
TEXT = ("program", "files", "estimate", "scaling", "unit", "window", "average", "gaps",
        "pairs", "columns")
NUMBERS = ("scale", "conf", "psll", "fs", "N", "channels", "fmin", "fmax", "Jdes", "Kdes", "Kmin",
           "olap", "order", "output_channel", "nonfinite")
ORDER = ("program", "files", "estimate", "scaling", "unit", "scale", "conf", "window", "psll",
         "fs", "N", "channels", "fmin", "fmax", "Jdes", "Kdes", "Kmin", "olap", "order", "average",
         "gaps", "pairs", "output_channel", "nonfinite", "columns")


def _h5py():
    try:
        import h5py
    except ImportError as e:  # pragma: no cover - Debian's python3-h5py is a dependency
        raise ImportError("saving and loading results needs h5py (python3-h5py)") from e
    return h5py


def _channels_last(a: np.ndarray, frequency_first: bool) -> np.ndarray:
    a = np.asarray(a)
    return np.moveaxis(a, 0, -1) if frequency_first and a.ndim > 1 else a


def _columns(res: Any) -> Tuple[List[Tuple[str, np.ndarray]], str, int, str]:
    """The columns of `res` as the command line writes them, its estimate's
    word, its channel count and its pairs' word."""
    from ._lpsd import CrossResult

    cols: List[Tuple[str, np.ndarray]] = [("f", res.f)]
    if not isinstance(res, CrossResult):
        est = _channels_last(res.estimate, res._frequency_first).reshape(-1, len(res.f))
        sd = _channels_last(res.sd, res._frequency_first).reshape(-1, len(res.f))
        label = {"asd": "ASD_", "spectrum": "P_"}.get(res.scaling, "Pxx_")
        for c in range(est.shape[0]):
            cols += [(f"{label}{c + 1}", est[c]), (f"sd_{c + 1}", sd[c])]
        lo = _channels_last(res.lo, res._frequency_first).reshape(-1, len(res.f))
        hi = _channels_last(res.hi, res._frequency_first).reshape(-1, len(res.f))
        limits = [(f"{w}_{c + 1}", v[c]) for c in range(est.shape[0])
                  for w, v in (("lo", lo), ("hi", hi))]
        kind, channels, pairs = "psd", est.shape[0], "auto"
    else:
        nf = len(res.f)

        def grid(a: Any) -> np.ndarray:
            a = np.asarray(a)
            if a.ndim == 1:
                return a.reshape(1, 1, nf)
            return np.moveaxis(a, 0, -1) if res._frequency_first else a

        est = grid(res.estimate)
        cx, cy = est.shape[0], est.shape[1]
        if res._pairs_of_one:
            pairs = [(a, b, f"{a + 1}_{b + 1}") for a in range(cx) for b in range(a + 1, cx)]
            channels, pairs_word = cx, "all"
        else:
            pairs = [(a, b, f"{a + 1}_{cx + b + 1}") for a in range(cx) for b in range(cy)]
            channels, pairs_word = cx + cy, "first" if cx == 1 else "x-y"
        sd = grid(res.sd)
        if res.kind == "tfestimate":
            from . import _kovrel

            mag, phase = _kovrel.polar(est)
            sdp, coh, cohsd = grid(res.sd_phase), grid(res.coh), grid(res.coh_sd)
        limits = []
        if res.kind == "coherence":
            lo, hi = grid(res.lo), grid(res.hi)
            limits = [(f"{w}_{tag}", v[a, b]) for a, b, tag in pairs
                      for w, v in (("lo", lo), ("hi", hi))]
        elif res.kind == "tfestimate":
            lo, hi = grid(res.lo), grid(res.hi)
            plo, phi = grid(res.phase_lo), grid(res.phase_hi)
            limits = [(f"{w}_{tag}", v[a, b]) for a, b, tag in pairs
                      for w, v in (("mag_lo", lo), ("mag_hi", hi), ("phase_lo", plo),
                                   ("phase_hi", phi))]
        for a, b, tag in pairs:
            if res.kind == "cpsd":
                cols += [(f"Pxy_{tag}_re", est[a, b].real), (f"Pxy_{tag}_im", est[a, b].imag),
                         (f"sd_{tag}", sd[a, b])]
            elif res.kind == "coherence":
                cols += [(f"Cxy_{tag}", est[a, b]), (f"sd_{tag}", sd[a, b])]
            else:
                cols += [(f"H_{tag}_re", est[a, b].real), (f"H_{tag}_im", est[a, b].imag),
                         (f"sd_mag_{tag}", sd[a, b]), (f"sd_phase_{tag}", sdp[a, b]),
                         (f"H_{tag}_mag", mag[a, b]), (f"H_{tag}_phase", phase[a, b]),
                         (f"Cxy_{tag}", coh[a, b]), (f"sd_Cxy_{tag}", cohsd[a, b])]
        kind = {"cpsd": "cpsd", "coherence": "coherence"}.get(res.kind, "tf")
        pairs = pairs_word
    p = res.plan
    cols += [("enbw", res.enbw), ("r", p.r), ("n", p.n), ("hop", res.hop), ("K", res.K),
             ("Keff", res.K_eff), ("sd_rel", res.sd_rel), ("m", p.m), ("rpp", p.rpp)]
    return cols + limits, kind, channels, pairs


def save_result(res: Any, path: Union[str, os.PathLike], overwrite: bool) -> None:
    from . import __version__
    from ._lpsd import _write_whole

    path = os.fspath(path)
    if os.path.lexists(path) and not overwrite and os.path.isfile(path) \
            and not os.path.islink(path):
        raise FileExistsError(f"{path} exists; overwrite=True replaces it")
    h5py = _h5py()
    cols, kind, channels, pairs = _columns(res)
    p = res.plan
    attrs: Dict[str, Any] = {
        "program": f"kovrel (Python) {__version__}", "files": "", "estimate": kind,
        "scaling": res.scaling, "unit": res.unit, "scale": res.scale, "conf": res.conf,
        "window": p.window.name,
        "psll": p.window.psll, "fs": p.fs, "N": p.n_samples, "channels": channels,
        "fmin": p.fmin, "fmax": p.fmax, "Jdes": p.jdes, "Kdes": p.kdes, "Kmin": p.kmin,
        "olap": p.olap, "order": res.order, "average": res.average,
        "gaps": res.gaps, "pairs": pairs, "output_channel": 0, "nonfinite": res.nonfinite,
        "columns": ",".join(name for name, _ in cols)}
    buf = io.BytesIO()
    with h5py.File(buf, "w") as h:
        for name, v in cols:
            h.create_dataset(name, data=np.ascontiguousarray(v, dtype="<f8"))
        for name in ORDER:
            v = attrs[name]
            h.attrs[name] = np.bytes_(str(v).encode("ascii")) if name in TEXT else float(v)
    _write_whole(path, buf.getvalue())


@dataclass(frozen=True, eq=False)
class SavedResult:
    """A result read back from an HDF5 file (:func:`load_result`).

    Attributes
    ----------
    columns : dict
        Every column by its command-line name (``f``, ``Pxx_1``, ``sd_1``,
        ``H_1_2_re``, ..., ``enbw``, ``r``, ``n``, ``hop``, ``K``, ``Keff``,
        ``sd_rel``, ``m``, ``rpp``), read-only float64 arrays of one length.
    attributes : dict
        The settings: texts (program, files, estimate, scaling, unit,
        window, average, pairs) and numbers (scale, psll, fs, N, channels,
        fmin, fmax, Jdes, Kdes, Kmin, olap, order, nonfinite).
    """

    columns: Dict[str, np.ndarray]
    attributes: Dict[str, Any]

    @property
    def f(self) -> np.ndarray:
        return self.columns["f"]

    @property
    def unit(self) -> str:
        return self.attributes.get("unit", "")

    @property
    def estimate(self) -> str:
        return self.attributes["estimate"]

    def __getitem__(self, name: str) -> np.ndarray:
        return self.columns[name]

    def __repr__(self) -> str:
        return (f"SavedResult({self.estimate}, {len(self.f)} frequencies, "
                f"{len(self.columns)} columns, unit={self.unit!r})")


def load_result(path: Union[str, os.PathLike]) -> SavedResult:
    """Reads a result saved by ``.save``, Octave's ``kovrel_save_result`` or
    ``kovrel-lpsd --out FILE.h5``: every column and setting, bit for bit.

    Raises
    ------
    KovrelError
        (a ValueError; identifier ``kovrel:result:file``) for a file that is
        no HDF5 file, is damaged or cut short, or holds anything but a
        result's columns and settings; also for a path that names no regular
        file.
    FileNotFoundError
        Nothing at ``path``.
    """
    path = os.fspath(path)
    if not os.path.lexists(path):
        raise FileNotFoundError(f"{path}: no such file")
    if os.path.islink(path) and not os.path.exists(path) or not os.path.isfile(path):
        raise KovrelError(f"{path} is not a regular file", ID)
    h5py = _h5py()

    def refuse(why: str) -> KovrelError:
        return KovrelError(f"{path} is not a kovrel result: {why}", ID)

    try:
        h = h5py.File(path, "r")
    except OSError as e:
        raise KovrelError(f"{path} is not an HDF5 file, or it is damaged or cut short ({e})",
                          ID) from None
    try:
        with h:
            columns: Dict[str, np.ndarray] = {}
            rows = None
            for name in h:
                d = h.get(name, getlink=False)
                if not isinstance(d, h5py.Dataset) or d.ndim != 1 or d.dtype != np.float64:
                    raise refuse(f"'{name}' is not a column of float64 numbers")
                if rows is not None and d.shape[0] != rows:
                    raise refuse(f"column '{name}' has {d.shape[0]} rows, 'f' {rows}")
                rows = d.shape[0] if rows is None else rows
                a = d[()]
                a.flags.writeable = False
                columns[name] = a
            if "f" not in columns:
                raise refuse("it has no column 'f'")
            attributes: Dict[str, Any] = {}
            for name, v in h.attrs.items():
                if isinstance(v, (bytes, np.bytes_)):
                    v = v.decode("utf-8", "replace")
                elif isinstance(v, str):
                    pass
                elif np.ndim(v) == 0 and np.issubdtype(np.asarray(v).dtype, np.number):
                    v = float(v)
                else:
                    raise refuse(f"the setting '{name}' is neither a text nor a number")
                attributes[name] = v
    except KovrelError:
        raise
    except (OSError, RuntimeError, KeyError, ValueError) as e:
        raise KovrelError(f"{path}: the file is damaged or cut short ({e})", ID) from None
    if attributes.get("estimate") not in ESTIMATES or "program" not in attributes:
        raise refuse("it does not say which estimate it holds (the attributes 'program' and "
                     "'estimate')")
    # Columns in the order the writer gave (its 'columns' setting), else f,
    # the estimate's and the plan's.
    order = str(attributes.get("columns", "")).split(",")
    if sorted(order) != sorted(columns):
        tail = ("enbw", "r", "n", "hop", "K", "Keff", "sd_rel", "m", "rpp")
        order = ["f"] + [k for k in columns if k != "f" and k not in tail] + \
            [k for k in tail if k in columns]
    return SavedResult({k: columns[k] for k in order}, attributes)
