"""Spectra of records read block by block: NumPy arrays and memory maps,
HDF5 datasets, files described by a record (RawRecord, HDF5Record) and any
iterable of chunks. One pass over the data; the numbers are those of
kovrel.lpsd, kovrel.cpsd, ... on the same data in memory, bit for bit,
whatever the block sizes."""

from __future__ import annotations

import contextlib
import numbers
import os
import stat
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Iterable, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _checks, _kovrel
from ._errors import KovrelError, warn
from ._lpsd import (CrossResult, LpsdPlan, LpsdResult, Olap, _auto_result, _calibrated,
                    _calibration, _conf, _cross_result, _engine_options, _gap_mode, _labelled,
                    _geometry, _make_plan, _progress_shown, _scaling, _warn_nonfinite)

# Samples of all channels together in one block by default: 32 MB of
# doubles, large enough that a block's overhead is lost in its work, small
# beside any machine's memory.
DEFAULT_BLOCK_DOUBLES = 1 << 22

_RAW_TYPES = ("int16", "int32", "float32", "float64")
_RAW_CODES = {"int16": _kovrel.RECORD_INT16, "int32": _kovrel.RECORD_INT32,
              "float32": _kovrel.RECORD_FLOAT32, "float64": _kovrel.RECORD_FLOAT64}
_BYTE_ORDERS = {"little": "<", "big": ">"}


# ---- records on disk --------------------------------------------------------

def _raw_dtype(dtype: Any, byte_order: Any) -> np.dtype:
    name = np.dtype(dtype).name if not isinstance(dtype, str) else dtype.lower()
    if name not in _RAW_TYPES:
        raise ValueError(f"dtype must be one of {', '.join(_RAW_TYPES)} (got {dtype!r})")
    order = _checks.word(byte_order, "byte_order", tuple(_BYTE_ORDERS), "kovrel:stream:format")
    return np.dtype(name).newbyteorder(_BYTE_ORDERS[order])


def raw_file(path: Union[str, os.PathLike], dtype: Any, *, byte_order: str = "little",
             channels: int = 1, offset: int = 0, samples: Optional[int] = None) -> np.memmap:
    """A raw binary file of samples as a read-only memory map.

    For a spectrum of a file on disk, give :func:`lpsd_stream` a
    :class:`RawRecord` rather than this map: a record is read through
    bounded buffers, while a map's pages of the file count in the process's
    resident size as they are read, and a file cut while it is mapped kills
    the process (SIGBUS) when a page past its new end is touched.

    Parameters
    ----------
    path : str or path-like
    dtype : {'int16', 'int32', 'float32', 'float64'}
        The type of every sample (a NumPy dtype of these is accepted too).
    byte_order : {'little', 'big'}, optional
        Default 'little'.
    channels : int, optional
        Channels interleaved frame by frame, default 1.
    offset : int, optional
        Bytes of header before the first frame, default 0: any number,
        also one that is not a multiple of the sample size.
    samples : int, optional
        Samples per channel: the first ``samples`` frames after the header,
        bytes after them ignored. Default: every frame, and then the bytes
        after the header must be whole frames.

    Returns
    -------
    numpy.memmap
        Shape (N, channels): time along axis 0, so pass ``axis=0`` to
        :func:`lpsd_stream` or :func:`kovrel.lpsd` (a :class:`RawRecord`
        knows this itself).

    Raises
    ------
    ValueError
        A format out of range, a file shorter than its header, or one whose
        samples after the header are not whole frames; a path that is not a
        regular file (a FIFO, a device, a directory), without opening it,
        as :class:`RawRecord` refuses it (a :class:`KovrelError`).
    OSError
        The file cannot be opened.
    """
    dt = _raw_dtype(dtype, byte_order)
    C = _checks.whole_number(channels, "channels", 1, _kovrel.MAX_CHANNELS)
    off = _checks.whole_number(offset, "offset", 0, 2**62)
    count = None if samples is None else _checks.whole_number(samples, "samples", 1, 2**62)
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode):
        # A FIFO, a device or a directory has no size to map (a FIFO's
        # open would wait for a writer): the record readers refuse it,
        # with the words kovrel_file and kovrel-lpsd give.
        _kovrel.record_close(_kovrel.record_open(
            _kovrel.RECORD_RAW, os.fspath(path), _RAW_CODES[dt.name],
            int(dt.byteorder == ">"), C, off, -1 if count is None else count, "", 0))
    size = info.st_size
    frame = dt.itemsize * C
    if size < off:
        raise ValueError(f"{os.fspath(path)!s}: the file has {size} bytes, fewer than the "
                         f"offset of {off}")
    if count is not None:
        if (size - off) // frame < count:
            raise ValueError(f"{os.fspath(path)!s}: the file holds {(size - off) // frame} "
                             f"whole frames after the offset, fewer than the {count} asked for")
        return np.memmap(path, dtype=dt, mode="r", offset=off, shape=(count, C))
    if (size - off) % frame != 0:
        raise ValueError(f"{os.fspath(path)!s}: the {size - off} bytes after the offset are not "
                         f"a whole number of frames of {frame} bytes ({C} channels of "
                         f"{dt.name}); a partial frame at the end is refused")
    N = (size - off) // frame
    if N == 0:
        raise ValueError(f"{os.fspath(path)!s}: the file holds no samples after the offset")
    return np.memmap(path, dtype=dt, mode="r", offset=off, shape=(N, C))


@dataclass(frozen=True)
class RawRecord:
    """Where a raw binary record is: opened by whoever reads it, so that the
    description travels (pickled) to other processes and machines.

    Fields as the parameters of :func:`raw_file`; the record's time axis is
    axis 0 (one frame per row). A relative path is made absolute here, so
    that other processes find the same file.

    The functions it is given to read it through kovrel's record readers,
    the same as ``kovrel_file`` in Octave and ``kovrel-lpsd`` use: in
    blocks through bounded buffers (the process's resident size does not
    grow with the record), with a header of any length, and a file that
    ends before the record's end, also one cut while it is read, stops the
    run with an ``OSError`` that names the file and the byte. A path that
    is no regular file (a FIFO, a device) is refused before it is opened,
    so nothing waits for a FIFO's writer: a :class:`KovrelError` (a
    ``ValueError``) naming it, as for every other file that cannot hold a
    record.
    """

    path: str
    dtype: str
    byte_order: str = "little"
    channels: int = 1
    offset: int = 0
    samples: Optional[int] = None

    def __post_init__(self) -> None:
        object.__setattr__(self, "path", os.path.abspath(os.fspath(self.path)))
        _raw_dtype(self.dtype, self.byte_order)
        _checks.whole_number(self.channels, "channels", 1, _kovrel.MAX_CHANNELS)
        _checks.whole_number(self.offset, "offset", 0, 2**62)
        if self.samples is not None:
            _checks.whole_number(self.samples, "samples", 1, 2**62)

    def open(self) -> np.memmap:
        """The record as :func:`raw_file` maps it, shape (N, channels)."""
        return raw_file(self.path, self.dtype, byte_order=self.byte_order,
                        channels=self.channels, offset=self.offset, samples=self.samples)

    def _reader(self, select: Optional[np.ndarray], what: str) -> "_Record":
        name = _raw_dtype(self.dtype, self.byte_order).name
        h = _kovrel.record_open(_kovrel.RECORD_RAW, self.path, _RAW_CODES[name],
                                int(self.byte_order == "big"), int(self.channels),
                                int(self.offset), -1 if self.samples is None
                                else int(self.samples), "", 0)
        return _Record(h, 2, 0, select, what)


@dataclass(frozen=True)
class HDF5Record:
    """Where an HDF5 dataset is (MATLAB v7.3 files are HDF5): ``path`` the
    file, ``dataset`` the dataset's path inside it, e.g. ``"/x"``. A
    relative path is made absolute here.

    Read through kovrel's record readers, as ``kovrel_file`` and
    ``kovrel-lpsd`` read it (h5py is not needed): integer and float
    datasets of 1 or 2 dimensions. The time axis of a 2-D dataset is the
    ``axis`` of the function it is given to; by default the longer
    dimension (dimension 0 of two equal ones), so that an (N, C) dataset
    written by h5py and MATLAB's C x N alike need no ``axis``. A file that
    is not HDF5, that does not hold the dataset, that is shorter than HDF5
    wrote it or that is no regular file (a FIFO, a device: not opened) is
    refused with a ``ValueError`` (a :class:`KovrelError`) naming it; the
    dataset's bytes gone from the file (or its external files) while it is
    read stop the run with an ``OSError`` naming the file, never fill
    values in their place.
    """

    path: str
    dataset: str

    def __post_init__(self) -> None:
        object.__setattr__(self, "path", os.path.abspath(os.fspath(self.path)))
        if not isinstance(self.dataset, str):
            raise TypeError("dataset must be the dataset's path inside the file (a string)")

    def _reader(self, axis: Optional[int], select: Optional[np.ndarray],
                what: str) -> "_Record":
        time_dim = -1 if axis is None else _checks.time_axis(2, axis, what)
        h = _kovrel.record_open(_kovrel.RECORD_HDF5, self.path, 0, 0, 1, 0, -1, self.dataset,
                                time_dim)
        try:
            if axis is not None:
                # A 1-D dataset takes only axis 0 or -1, as a 1-D array does.
                _checks.time_axis(h.rank, axis, what)
            return _Record(h, h.rank, h.time_dim, select, what)
        except BaseException:
            _kovrel.record_close(h)
            raise


@dataclass(frozen=True)
class SoundRecord:
    """Where a sound file is: WAV (PCM of 8 to 32 bits, float, extensible),
    FLAC, Ogg, AIFF and the other formats of libsndfile, read through
    kovrel's record readers as ``kovrel_file`` and ``kovrel-lpsd`` read
    them. Channels and sampling rate come from the file: the functions it
    is given to take its rate when ``fs`` is left out (another ``fs`` is a
    ``ValueError``). Samples are at full scale 1, as Octave's ``audioread``
    and ``soundfile`` give them (a 16-bit sample s reads s / 32768, exactly).

    A file of one channel gives results shaped as a 1-D array's, one of
    several as an (N, C) array's with ``axis=0``.

    Parameters
    ----------
    path : str or os.PathLike
        The file; a relative path is made absolute here.
    samples : int, optional
        The first ``samples`` frames only; default every frame.

    Examples
    --------
    >>> rec = kovrel.SoundRecord("music.flac")
    >>> res = kovrel.lpsd_stream(rec, jdes=500)        # at the file's rate
    >>> x, fs = rec.read()                             # in memory
    >>> res = kovrel.lpsd(x, fs, axis=0)
    """

    path: str
    samples: Optional[int] = None

    def __post_init__(self) -> None:
        object.__setattr__(self, "path", os.path.abspath(os.fspath(self.path)))
        if self.samples is not None:
            _checks.whole_number(self.samples, "samples", 1, 2**62)

    def _open(self) -> Any:
        return _kovrel.record_open(_kovrel.RECORD_SOUND, self.path, 0, 0, 1, 0,
                                   -1 if self.samples is None else int(self.samples), "", 0)

    @property
    def fs(self) -> float:
        """The file's sampling rate in Hz."""
        h = self._open()
        try:
            return float(h.rate)
        finally:
            _kovrel.record_close(h)

    def read(self) -> Tuple[np.ndarray, float]:
        """The whole record in memory and its rate: (N,) float64 for one
        channel, (N, C) for several (time along axis 0).

        Returns
        -------
        (numpy.ndarray, float)
        """
        h = self._open()
        try:
            out = np.empty((int(h.channels), int(h.samples)))
            _kovrel.record_read(h, 0, int(h.samples), out)
            return (out[0] if out.shape[0] == 1 else out.T), float(h.rate)
        finally:
            _kovrel.record_close(h)

    def _reader(self, select: Optional[np.ndarray], what: str) -> "_Record":
        h = self._open()
        return _Record(h, 1 if int(h.channels) == 1 else 2, 0, select, what)


Record = Union[RawRecord, HDF5Record, SoundRecord]


# ---- sources: blocks of (k, C) float64 ----------------------------------

def _check_dtype(dtype: np.dtype, what: str) -> None:
    _checks.real_array(np.empty(0, dtype=dtype), what)


def _is_h5_dataset(source: Any) -> bool:
    # Asked of the class: a closed dataset's shape raises.
    t = type(source)
    return (t.__module__.split(".")[0] == "h5py" and hasattr(t, "shape")
            and hasattr(t, "dtype") and hasattr(t, "id"))


def _feedable(block: np.ndarray) -> np.ndarray:
    """A (k, C) block the extension reads in place: native, aligned float64
    with positive strides (a map of a file whose header is not a multiple
    of 8 bytes is not aligned); anything else is copied once."""
    if (block.dtype != np.float64 or not block.dtype.isnative or not block.flags.aligned
            or any(s <= 0 for s in block.strides)):
        # ascontiguousarray would hand a contiguous unaligned block on as it is.
        return np.require(block, np.float64, "CA")
    return block


class _Sliced:
    """An array or HDF5 dataset read in slices along its time axis."""

    def __init__(self, data: Any, axis: Optional[int], select: Optional[np.ndarray],
                 what: str) -> None:
        if _is_h5_dataset(data) and not data.id.valid:
            raise ValueError(f"{what}: the HDF5 dataset is closed (its file has been closed)")
        shape = tuple(data.shape)
        if len(shape) not in (1, 2):
            raise ValueError(f"{what} must be a vector or a 2-D array of channels "
                             f"(got {len(shape)} dimensions)")
        _check_dtype(np.dtype(data.dtype), what)
        self.data = data
        # An h5py dataset's bytes: HDF5 reads the part of a file cut short
        # as fill values, so what is missing is found before it is read.
        self.extent = None
        if _is_h5_dataset(data):
            with _h5_damage(data, what):
                self.extent = _h5_extent(data, what)
        self.ndim = len(shape)
        self.axis = _checks.time_axis(self.ndim, -1 if axis is None else axis, what)
        self.n = int(shape[self.axis])
        width = 1 if self.ndim == 1 else int(shape[1 - self.axis])
        self.select = _selection(select, width, what)
        self.channels = width if self.select is None else len(self.select)
        if self.n == 0 or width == 0:
            raise ValueError(f"{what} holds no samples (shape {shape})")
        _checks.time_axis_hint(tuple(shape), self.axis, what)

    def read(self, first: int, count: int, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Samples first .. first+count-1 as a (count, C) block: a view of
        the data when it is float64 already, else converted into `out`
        when given (so that a long record reuses two blocks' memory)."""
        if self.extent is not None:
            self.extent.check()
        with _h5_damage(self.data, "") if self.extent is not None else contextlib.nullcontext():
            if self.ndim == 1:
                b = self.data[first:first + count]
            elif self.axis == 0:
                b = self.data[first:first + count]
            else:
                b = self.data[:, first:first + count]
            b = np.asarray(b)
        if self.extent is not None:
            # Cut while this block was read: the block may hold fill values.
            self.extent.check()
        b = b[:, None] if self.ndim == 1 else (b if self.axis == 0 else b.T)
        if self.select is not None:
            b = b[:, self.select]
        f = _feedable(b) if out is None or (b.dtype == np.float64 and b.flags.aligned) else None
        if f is not None and (f is b or out is None):
            return f
        dst = out[:count]
        np.copyto(dst, b, casting="unsafe")
        return dst

    def blocks(self, chunk: int) -> Iterator[np.ndarray]:
        starts = range(0, self.n, chunk)
        if len(starts) == 1:
            yield self.read(0, self.n)
            return
        width = min(chunk, self.n)
        buffers = [None, None]

        def read(i: int) -> np.ndarray:
            if buffers[i % 2] is None and not self._in_place():
                buffers[i % 2] = np.empty((width, self.channels))
            first = starts[i]
            return self.read(first, min(chunk, self.n - first), buffers[i % 2])

        yield from _read_ahead(read, len(starts))

    def _in_place(self) -> bool:
        # Blocks of a float64 array are views of it; nothing to convert.
        return (isinstance(self.data, np.ndarray) and self.data.dtype == np.float64
                and self.data.dtype.isnative and self.data.flags.aligned
                and self.select is None)


def _read_ahead(read: Any, count: int) -> Iterator[np.ndarray]:
    """read(0) .. read(count - 1), each read while the consumer works on
    the one before (the extension releases the interpreter's lock): the
    disk, the page cache or the conversion to float64 overlaps the work.
    read(i) fills buffer i % 2 of the reader's two: the one being read into
    is never the one the engine is working on, and one read at most is in
    flight, so that a source is never read from two threads at once."""
    # Closed early (an error downstream), the pool waits for the read in
    # flight before the source it reads is closed.
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="kovrel-read") as pool:
        pending = pool.submit(read, 0)
        for i in range(1, count):
            block = pending.result()
            pending = pool.submit(read, i)
            yield block
        yield pending.result()


class _Record:
    """A RawRecord or HDF5Record read through the extension's record
    readers: blocks of (k, C) float64 from two buffers of (C, chunk)."""

    def __init__(self, handle: Any, ndim: int, axis: int, select: Optional[np.ndarray],
                 what: str) -> None:
        self.h = handle
        self.n = int(handle.samples)
        self.width = int(handle.channels)
        self.ndim = ndim
        self.axis = axis
        # A sound file's own rate (None for other records).
        self.rate = float(handle.rate) or None
        if handle.warning:
            warn("kovrel:file:container", f"{what}: {handle.warning}", stacklevel=5)
        try:
            self.select = _selection(select, self.width, what)
        except BaseException:
            self.close()
            raise
        self.channels = self.width if self.select is None else len(self.select)

    def read(self, first: int, count: int, out: np.ndarray) -> np.ndarray:
        _kovrel.record_read(self.h, first, count, out)
        b = out[:, :count].T
        return b if self.select is None else b[:, self.select]

    def blocks(self, chunk: int) -> Iterator[np.ndarray]:
        starts = range(0, self.n, chunk)
        width = min(chunk, self.n)
        buffers = [np.empty((self.width, width)),
                   np.empty((self.width, width)) if len(starts) > 1 else None]

        def read(i: int) -> np.ndarray:
            first = starts[i]
            return self.read(first, min(chunk, self.n - first), buffers[i % 2])

        yield from _read_ahead(read, len(starts))

    def close(self) -> None:
        _kovrel.record_close(self.h)


class _Chunks:
    """An iterable of chunks, each (k,) or 2-D with time along the axis."""

    def __init__(self, chunks: Iterable[Any], n: Optional[int], axis: Optional[int],
                 select: Optional[np.ndarray], what: str) -> None:
        if n is None:
            raise ValueError(f"{what}: n_samples is needed with an iterable of chunks (the plan "
                             "is made before the first chunk)")
        self.n = n
        self.what = what
        self.axis_arg = -1 if axis is None else axis
        self.it = iter(chunks)
        self.head: List[np.ndarray] = []
        self.seen = 0
        # The first chunk tells the number of channels.
        first = None
        while first is None:
            try:
                c = next(self.it)
            except StopIteration:
                raise ValueError(f"{what}: the chunks held 0 samples, n_samples announced "
                                 f"{n}") from None
            first = self._shaped(c, None)
            if first.shape[0] == 0:
                first = None
        self.ndim = self.first_ndim
        self.width = first.shape[1]
        self.select = _selection(select, self.width, what)
        self.channels = self.width if self.select is None else len(self.select)
        self.head.append(first)

    def _shaped(self, c: Any, width: Optional[int]) -> np.ndarray:
        a = _checks.real_array(c, f"a chunk of {self.what}")
        if a.ndim == 1:
            # The axis a 1-D array source and kovrel.lpsd take, no other.
            _checks.time_axis(1, self.axis_arg, f"chunk of {self.what}")
            b = a[:, None]
        elif a.ndim == 2:
            ax = _checks.time_axis(2, self.axis_arg, f"chunk of {self.what}")
            b = a if ax == 0 else a.T
        else:
            raise ValueError(f"a chunk of {self.what} must be 1-D or 2-D (got {a.ndim} "
                             "dimensions)")
        if width is None:
            self.first_ndim = a.ndim
        elif b.shape[1] != width:
            raise ValueError(f"a chunk of {self.what} holds {b.shape[1]} channels, the first "
                             f"held {width}")
        self.seen += b.shape[0]
        if self.seen > self.n:
            raise ValueError(f"{self.what}: the chunks hold more samples than the n_samples="
                             f"{self.n} announced (at least {self.seen})")
        return b

    @property
    def axis(self) -> int:
        return 0 if self.ndim == 1 else _checks.time_axis(2, self.axis_arg, self.what)

    def blocks(self, chunk: int) -> Iterator[np.ndarray]:
        for b in self.head:
            yield self._pick(b)
        self.head = []
        for c in self.it:
            b = self._shaped(c, self.width)
            if b.shape[0]:
                yield self._pick(b)
        if self.seen != self.n:
            raise ValueError(f"{self.what}: the chunks held {self.seen} samples, n_samples "
                             f"announced {self.n}")

    def _pick(self, b: np.ndarray) -> np.ndarray:
        if self.select is not None:
            b = b[:, self.select]
        return _feedable(b)


class _H5Extent:
    """The files an h5py dataset's bytes lie in and where they end: the
    check that they are all still there, made before and after every block
    is read."""

    def __init__(self, ds: Any, needs: List[tuple]) -> None:
        self.ds = ds
        self.needs = needs  # (path or None for the dataset's own file, end byte)

    def check(self) -> None:
        for path, end in self.needs:
            size = _h5_file_size(self.ds) if path is None else _size_of(path)
            if size is not None and size < end:
                name = self.ds.file.filename if path is None else path
                raise OSError(f"{name} ends at byte {size}, before the end of the data of the "
                              f"dataset {self.ds.name!r} at byte {end} (was it cut, before or "
                              "while being read?): HDF5 would read fill values in their place")


@contextlib.contextmanager
def _h5_damage(ds: Any, what: str) -> Iterator[None]:
    """HDF5's failures on a damaged or cut file (h5py raises some as
    RuntimeError) as the OSError of a file that cannot be read."""
    try:
        yield
    except RuntimeError as e:
        where = f"{what}: " if what else ""
        raise OSError(f"{where}HDF5 cannot read the dataset {ds.name!r} of "
                      f"{ds.file.filename} (a damaged file, or one cut short): {e}") from None


def _size_of(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError as e:
        raise OSError(e.errno, f"{path}, which holds data of an HDF5 dataset: "
                      f"{e.strerror}") from None


def _h5_file_size(ds: Any) -> Optional[int]:
    """The size of the file a dataset's bytes are in, where there is one
    to measure (a file-like object's or an in-memory file's is not)."""
    if ds.file.driver in ("sec2", "stdio", "direct"):
        return _size_of(ds.file.filename)
    return None


def _h5_extent(ds: Any, what: str) -> Optional[_H5Extent]:
    """The bytes a dataset needs, checked now: every chunk allocated and
    inside the file, the contiguous storage written and inside it, each
    external file long enough. None for layouts whose data HDF5 keeps with
    the dataset's header (compact) or in other datasets (virtual)."""
    h5py = _h5py()
    from h5py import h5d

    dsid = ds.id
    dcpl = dsid.get_create_plist()
    layout = dcpl.get_layout()
    nbytes = int(np.prod(ds.shape, dtype=np.int64)) * ds.dtype.itemsize
    name = f"{what}: the dataset {ds.name!r} of {ds.file.filename}"
    needs: List[tuple] = []
    if dcpl.get_external_count() > 0:
        prefix = _efile_prefix(ds)
        left = nbytes
        for i in range(dcpl.get_external_count()):
            if left <= 0:
                break
            fname, off, size = dcpl.get_external(i)
            fname = os.fsdecode(fname)
            take = left if size == h5py.h5f.UNLIMITED else min(left, int(size))
            needs.append((os.path.join(prefix, fname), int(off) + take))
            left -= take
        if left > 0:
            raise ValueError(f"{name} has external files for fewer bytes than its {nbytes}")
    elif layout == h5d.CONTIGUOUS:
        offset = dsid.get_offset()
        if offset is None:
            raise ValueError(f"{name} holds no data (nothing was ever written to it): its "
                             "samples would all be fill values")
        needs.append((None, int(offset) + nbytes))
    elif layout == h5d.CHUNKED:
        needs.append((None, _chunks_end(ds, dsid, name)))
    else:
        return None
    extent = _H5Extent(ds, needs)
    extent.check()
    return extent


def _chunks_end(ds: Any, dsid: Any, name: str) -> int:
    """A byte that every chunk of the dataset ends at or before; every chunk
    must be allocated, since a missing one is read as fill values. That is
    the end of what HDF5 allocated in the file (its size as HDF5 has it,
    also after the file was cut), not each chunk's own end: HDF5 1.10 walks
    the whole chunk index to find one chunk, so asking for each of a long
    record's chunks took time in the square of their number."""
    shape = tuple(int(d) for d in ds.shape)
    chunk = tuple(int(c) for c in ds.chunks)
    grid = [-(-d // c) for d, c in zip(shape, chunk)]
    total = int(np.prod(grid, dtype=np.int64))
    stored = dsid.get_num_chunks()
    if stored < total:
        raise ValueError(f"{name} holds {stored} of its {total} chunks (the "
                         "others were never written): their samples would be fill values")
    return int(ds.file.id.get_filesize())


def _efile_prefix(ds: Any) -> str:
    """The directory HDF5 opens a dataset's relative external file names
    in: the access list's prefix (or $HDF5_EXTFILE_PREFIX), "${ORIGIN}"
    the HDF5 file's directory; none, the working directory."""
    prefix = os.environ.get("HDF5_EXTFILE_PREFIX")
    if prefix is None:
        try:
            prefix = os.fsdecode(ds.id.get_access_plist().get_efile_prefix() or b"")
        except (AttributeError, TypeError):
            prefix = ""
    origin = os.path.dirname(os.path.abspath(ds.file.filename))
    return prefix.replace("${ORIGIN}", origin)


def _selection(select: Optional[np.ndarray], width: int, what: str) -> Optional[np.ndarray]:
    if select is None:
        return None
    s = np.asarray(select)
    if s.dtype.kind not in "iu" or s.ndim != 1 or s.size == 0:
        raise TypeError("channels must be a non-empty sequence of channel indices")
    if np.any(s < -width) or np.any(s >= width):
        raise ValueError(f"channels {s.tolist()} out of range for the {width} channels of {what}")
    return s % width


def _channel_option(channels: Any) -> Optional[np.ndarray]:
    if channels is None:
        return None
    if isinstance(channels, (bool, np.bool_)):
        raise TypeError("channels must be a channel index or a sequence of them")
    if isinstance(channels, numbers.Integral):
        return np.array([int(channels)])
    if isinstance(channels, (str, bytes)):
        raise TypeError("channels must be a channel index or a sequence of them")
    return np.asarray(list(channels))


def _h5py():
    try:
        import h5py
    except ImportError:
        raise ImportError("an HDF5Record needs h5py (Debian: python3-h5py)") from None
    return h5py


class _SourceRate(float):
    """The default fs of the stream functions: 1, or a SoundRecord's own
    rate; any fs given, None included, is taken as given."""

    def __repr__(self) -> str:
        return "1.0 (a SoundRecord: its rate)"


_SOURCE_RATE = _SourceRate(1.0)


def _rate(reader: Any, fs: Any, name: str) -> Any:
    """The sampling rate of a run: fs, or when it is left at its default a
    sound file's own (1 for other sources); a sound file at another rate is
    refused."""
    rate = getattr(reader, "rate", None)
    if fs is _SOURCE_RATE:
        return rate or 1.0
    if rate and not (isinstance(fs, numbers.Real) and float(fs) == rate):
        raise ValueError(f"{name}: the sound file is sampled at {rate:.17g} Hz, not at "
                         f"fs={fs!r}: leave fs out for a SoundRecord")
    return fs


@contextlib.contextmanager
def _opened(source: Any, n_samples: Optional[int], axis: Optional[int], channels: Any,
            what: str) -> Iterator[Any]:
    """The reader of `source`; files a record names are open while it is."""
    select = _channel_option(channels)
    n = None
    if n_samples is not None:
        n = _checks.whole_number(n_samples, "n_samples", 1, 2**53)
    if isinstance(source, (RawRecord, HDF5Record, SoundRecord)):
        if isinstance(source, (RawRecord, SoundRecord)):
            if axis is not None and _checks.time_axis(2, axis, what) != 0:
                raise ValueError(f"{what}: a {type(source).__name__}'s time axis is axis 0 "
                                 "(one frame per row)")
            record = source._reader(select, what)
        else:
            record = source._reader(axis, select, what)
        try:
            _check_count(record, n, what)
            yield record
        finally:
            record.close()
        return
    elif isinstance(source, np.ndarray) or _is_h5_dataset(source):
        reader = _Sliced(source, axis, select, what)
    elif isinstance(source, (list, tuple)) and (not source or np.ndim(source[0]) == 0):
        # Numbers, not chunks: the samples themselves, as kovrel.lpsd takes them.
        reader = _Sliced(_checks.real_array(source, what), axis, select, what)
    elif isinstance(source, (str, bytes, os.PathLike)):
        raise TypeError(f"{what}: a path alone does not tell the format; give "
                        "kovrel.RawRecord(path, dtype, ...), kovrel.HDF5Record(path, dataset) "
                        "or kovrel.SoundRecord(path)")
    elif isinstance(source, Iterable):
        reader = _Chunks(source, n, axis, select, what)
    else:
        raise TypeError(f"{what} must be an array, a memory map, an HDF5 dataset, a RawRecord, "
                        f"an HDF5Record or an iterable of chunks, not {type(source).__name__}")
    _check_count(reader, n, what)
    yield reader


def _check_count(reader: Any, n: Optional[int], what: str) -> None:
    if n is not None and n != reader.n:
        raise ValueError(f"{what} holds {reader.n} samples per channel, n_samples says {n}")


def _block_size(chunk: Any, channels: int) -> int:
    if chunk is None:
        return max(1, DEFAULT_BLOCK_DOUBLES // channels)
    return _checks.whole_number(chunk, "chunk", 1, 2**53)


def _aligned(xs: Iterator[np.ndarray], ys: Iterator[np.ndarray]) -> Iterator[np.ndarray]:
    """Blocks of x's and y's channels side by side, cut where either's
    blocks end."""
    bx = by = None
    while True:
        if bx is None or bx.shape[0] == 0:
            bx = next(xs, None)
        if by is None or by.shape[0] == 0:
            by = next(ys, None)
        if bx is None or by is None:
            # Both readers check their counts when drawn to the end.
            for _ in xs:
                pass
            for _ in ys:
                pass
            return
        k = min(bx.shape[0], by.shape[0])
        yield np.concatenate([bx[:k], by[:k]], axis=1)
        bx, by = bx[k:], by[k:]


def _stream_run(name: str, blocks: Iterator[np.ndarray], N: int, C: int, m: np.ndarray,
                L: np.ndarray, fs: float, window: str, psll: float, olap: float, order: int,
                average: int, all_pairs: bool, threads: int, scaling: str = "density",
                geometry: Optional[dict] = None, progress: Any = False) -> dict:
    """The engine over the blocks: the results as kovrel.lpsd's run gives them.
    `geometry`: the plan's n, hop and navg of these frequencies
    (_lpsd._geometry), run as they are once the engine has held them to
    the rule."""
    with _progress_shown(name, progress) as line:
        h = _kovrel.stream_create(N, C, fs, m, L, window, psll, olap, order, average,
                                  all_pairs, threads, line, **(geometry or {}))
        try:
            for b in blocks:
                _kovrel.stream_feed(h, b, 0)
            return _kovrel.stream_finish(h, fs, scaling)
        finally:
            _kovrel.stream_close(h)


# ---- the functions ----------------------------------------------------------

_SOURCE_DOC = """source : array_like, numpy.memmap, h5py.Dataset, RawRecord, HDF5Record or iterable
        The record: a 1-D array or list of numbers (one channel) or a 2-D
        array of channels
        with time along ``axis``, read in blocks of ``chunk`` samples (a
        memory map's float64 blocks are read in place; a mapped file that
        shrinks while it is read ends the process with SIGBUS); an h5py
        dataset, read in hyperslabs of ``chunk`` samples along ``axis``,
        its bytes checked to be in its file before and around every
        block; a record that names a file (opened and closed here, read
        through kovrel's record readers); or any iterable of chunks, each
        (k,) or 2-D with time along ``axis``, of any sizes; then
        ``n_samples`` is needed.
    fs : float, optional
        Sampling rate, default 1, or a SoundRecord's own (another fs is
        then refused).
    n_samples : int, optional
        Samples per channel of the record: needed for an iterable of chunks
        (the plan is made before the first one), checked for any other
        source. Chunks that hold more or fewer samples: ValueError.
    channels : int or sequence of int, optional
        The channels of ``source`` to use (default: all), in that order.
    chunk : int, optional
        Samples per block read from an array, dataset or record; default
        2**22 doubles over all channels. The results do not depend on it.
    axis : int, optional
        Time axis of a 2-D source (or of 2-D chunks); default -1 as for
        :func:`kovrel.lpsd`, 0 for a RawRecord (its frames are rows), the
        longer dimension for an HDF5Record.
    window, psll, jdes, kdes, kmin, fmin, fmax, olap, order, average, workers, plan, progress, gaps
        As for :func:`kovrel.lpsd`, with the same defaults."""


def _doc(f):
    f.__doc__ = f.__doc__.replace("{source}", _SOURCE_DOC)
    return f


@_doc
def lpsd_stream(source: Any, fs: float = _SOURCE_RATE, *, n_samples: Optional[int] = None,
                channels: Any = None, chunk: Optional[int] = None, scaling: str = "density",
                window: str = "HFT116D", psll: Optional[float] = None, jdes: int = 1000,
                kdes: float = 100, kmin: float = 2, fmin: Optional[float] = None,
                fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                average: str = "mean", axis: Optional[int] = None,
                workers: Optional[int] = None, plan: Optional[LpsdPlan] = None,
                progress: bool = False,
                gaps: str = "propagate", scale: float = 1.0,
                unit: str = "", response: Any = None, conf: float = 0.95) -> LpsdResult:
    """:func:`kovrel.lpsd` over a record read block by block, in one pass.

    The record need not fit in memory and may have more than 2**31 samples.
    The numbers are those of ``kovrel.lpsd`` on the same data in memory, bit
    for bit, whatever the blocks' sizes.

    Parameters
    ----------
    {source}
    scaling : {'density', 'spectrum', 'asd'}, optional
        As for :func:`kovrel.lpsd`.
    scale, unit, response : optional
        The calibration, as for :func:`kovrel.lpsd`.

    Returns
    -------
    LpsdResult
        Shaped as ``kovrel.lpsd`` shapes it for the same data and axis.

    Raises
    ------
    KovrelError, TypeError, ValueError, MemoryError
        As :func:`kovrel.lpsd`; ValueError also for chunks that do not hold
        the samples announced, for a closed HDF5 dataset, one never (or
        partly) written, and a file that does not hold the record named.
    OSError
        A file that cannot be opened, or that ends before the record's or
        the dataset's end (cut before or while it is read).

    Warns
    -----
    KovrelWarning
        NaN or Inf samples (counted block by block) and the plan's warnings.

    Notes
    -----
    The interpreter's lock is released while the engine works on a block,
    and the next block of an array, dataset or record is read meanwhile.
    Progress goes to the ``"kovrel"`` logger (level INFO) with the time
    left; Ctrl-C stops the run with ``KeyboardInterrupt``.

    Examples
    --------
    >>> rec = kovrel.RawRecord("week.bin", "int16", channels=2, offset=512)
    >>> res = kovrel.lpsd_stream(rec, 16000.0, jdes=500, order=1)
    >>> with h5py.File("run.h5") as f:
    ...     res = kovrel.lpsd_stream(f["/x"], 16000.0)
    >>> res = kovrel.lpsd_stream(blocks(), 16000.0, n_samples=10**10)
    """
    scaling = _scaling(scaling)
    level = _conf(conf)
    order_i, average_i = _engine_options(order, average)
    gaps_i = _gap_mode(gaps)
    threads = _checks.workers(workers)
    calibration = _calibration(scale, unit, response)
    name = "kovrel.lpsd_stream"
    with _opened(source, n_samples, axis, channels, "source") as r:
        try:
            plan = _make_plan(r.n, _rate(r, fs, name), window, psll, jdes, kdes, kmin, fmin,
                              fmax, olap, stacklevel=4, plan=plan)
        except KovrelError:
            if isinstance(r, _Sliced):
                _checks.time_axis_hint(np.shape(r.data), r.axis, "source", failed=True)
            raise
        R = _stream_run(name, r.blocks(_block_size(chunk, r.channels)), r.n, r.channels,
                        plan.m, plan.L, plan.fs, plan.window.name, plan.window.psll, plan.olap,
                        order_i, average_i, False, threads, scaling,
                        _geometry(plan, gaps=gaps_i), progress)
        one_d, time_first = r.ndim == 1, r.axis == 0
    _warn_nonfinite(name, R["nonfinite"], r.channels * r.n, stacklevel=3, gaps=gaps_i)
    R = _calibrated(R, plan, scaling, False, r.channels, calibration)
    res = _auto_result(R, plan, scaling, one_d, time_first, order_i, average_i, r.n,
                       level)
    return _labelled(res, calibration, gaps)


def _cross_layout(x_ndim: int, x_axis: int, cx: int, y_ndim: Optional[int] = None,
                  y_axis: Optional[int] = None, cy: int = 0):
    """How a cross run's results are laid out: (one_d, time_first, C, ia, ib),
    the channels of x (and y, when given) numbered 0 .. C-1 in that order."""
    one_d = x_ndim == 1
    time_first = x_axis == 0
    if y_ndim is None:
        return one_d, time_first, cx, np.arange(cx), np.arange(cx)
    if y_ndim == 2:
        time_first = y_axis == 0 if one_d else time_first
    one_d = one_d and y_ndim == 1
    return one_d, time_first, cx + cy, np.arange(cx), cx + np.arange(cy)


def _cross_stream(kind: str, name: str, source: Any, y: Any, fs: Any, n_samples: Any,
                  channels: Any, chunk: Any, scaling: str, window: Any, psll: Any, jdes: Any,
                  kdes: Any, kmin: Any, fmin: Any, fmax: Any, olap: Any, order: Any,
                  average: Any, axis: Any, workers: Any,
                  plan: Optional[LpsdPlan] = None, progress: bool = False,
                  gaps: Any = "propagate", scale: Any = 1.0,
                  unit: Any = "", response: Any = None, conf: Any = None) -> CrossResult:
    level = _conf(conf)
    order_i, average_i = _engine_options(order, average)
    gaps_i = _gap_mode(gaps)
    threads = _checks.workers(workers)
    calibration = _calibration(scale, unit, response)
    with contextlib.ExitStack() as stack:
        rx = stack.enter_context(_opened(source, n_samples, axis, channels, "source"))
        if y is None:
            if rx.ndim == 1:
                raise ValueError(f"{name}: y is needed with a 1-D source (y=None relates the "
                                 "channels of a 2-D source to each other)")
            one_d, time_first, C, ia, ib = _cross_layout(rx.ndim, rx.axis, rx.channels)
            blocks = rx.blocks(_block_size(chunk, C))
        else:
            ry = stack.enter_context(_opened(y, rx.n if n_samples is None else n_samples, axis,
                                             None, "y"))
            if ry.n != rx.n:
                raise ValueError(f"{name}: the source and y must hold the same number of "
                                 f"samples ({rx.n} and {ry.n})")
            one_d, time_first, C, ia, ib = _cross_layout(rx.ndim, rx.axis, rx.channels,
                                                         ry.ndim, ry.axis, ry.channels)
            size = _block_size(chunk, C)
            blocks = _aligned(rx.blocks(size), ry.blocks(size))
        fs = _rate(rx, fs, name)
        if y is not None:
            fs = _rate(ry, fs, name)
        plan = _make_plan(rx.n, fs, window, psll, jdes, kdes, kmin, fmin, fmax, olap,
                          stacklevel=5, plan=plan)
        R = _stream_run(name, blocks, rx.n, C, plan.m, plan.L, plan.fs, plan.window.name,
                        plan.window.psll, plan.olap, order_i, average_i, True, threads,
                        scaling, _geometry(plan, gaps=gaps_i), progress)
    _warn_nonfinite(name, R["nonfinite"], C * rx.n, stacklevel=4, gaps=gaps_i)
    R = _calibrated(R, plan, scaling, True, C, calibration)
    res = _cross_result(kind, R, plan, ia, ib, one_d, time_first, scaling, order_i, average_i,
                        rx.n, y is None, level)
    return _labelled(res, calibration, gaps)


_CROSS_DOC = """y : same kinds as source, optional
        The second record, with as many samples (an iterable of chunks of
        y takes ``n_samples`` too); None relates the channels of a 2-D
        source to each other (the full matrix).
    scale, unit, response : optional
        The calibration, as for :func:`kovrel.cpsd` and the others."""


def _cross_doc(f):
    f.__doc__ = f.__doc__.replace("{source}", _SOURCE_DOC + "\n    " + _CROSS_DOC)
    return f


@_cross_doc
def cpsd_stream(source: Any, fs: float = _SOURCE_RATE, *, y: Any = None,
                n_samples: Optional[int] = None, channels: Any = None,
                chunk: Optional[int] = None, scaling: str = "density", window: str = "HFT116D",
                psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
                kmin: float = 2, fmin: Optional[float] = None, fmax: Optional[float] = None,
                olap: Olap = 0.0, order: int = -1, average: str = "mean",
                axis: Optional[int] = None, workers: Optional[int] = None,
                plan: Optional[LpsdPlan] = None, progress: bool = False,
                gaps: str = "propagate", scale: float = 1.0,
                unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """:func:`kovrel.cpsd` over records read block by block, in one pass.

    ``cpsd_stream(x, fs, y=y)`` gives ``kovrel.cpsd(x, y, fs)`` bit for bit.

    Parameters
    ----------
    {source}
    scaling : {'density', 'spectrum'}, optional

    Returns
    -------
    CrossResult

    Examples
    --------
    >>> rec = kovrel.RawRecord("pair.bin", "float32", channels=2)
    >>> S = kovrel.cpsd_stream(rec, 1000.0).estimate      # (nf, 2, 2)
    """
    scaling = _scaling(scaling, auto=False)
    return _cross_stream("cpsd", "kovrel.cpsd_stream", source, y, fs, n_samples, channels,
                         chunk, scaling, window, psll, jdes, kdes, kmin, fmin, fmax, olap, order,
                         average, axis, workers, plan=plan,
                         progress=progress, gaps=gaps, scale=scale, unit=unit,
                         response=response, conf=conf)


@_cross_doc
def coherence_stream(source: Any, fs: float = _SOURCE_RATE, *, y: Any = None,
                     n_samples: Optional[int] = None, channels: Any = None,
                     chunk: Optional[int] = None, window: str = "HFT116D",
                     psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
                     kmin: float = 2, fmin: Optional[float] = None,
                     fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                     average: str = "mean", axis: Optional[int] = None,
                     workers: Optional[int] = None,
                     plan: Optional[LpsdPlan] = None, progress: bool = False,
                     gaps: str = "propagate", scale: float = 1.0,
                     unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """:func:`kovrel.coherence` over records read block by block, in one pass.

    Parameters
    ----------
    {source}

    Returns
    -------
    CrossResult
    """
    return _cross_stream("coherence", "kovrel.coherence_stream", source, y, fs, n_samples,
                         channels, chunk, "density", window, psll, jdes, kdes, kmin, fmin, fmax,
                         olap, order, average, axis, workers, plan=plan,
                         progress=progress, gaps=gaps, scale=scale, unit=unit,
                         response=response, conf=conf)


@_cross_doc
def tfestimate_stream(source: Any, fs: float = _SOURCE_RATE, *, y: Any = None,
                      n_samples: Optional[int] = None, channels: Any = None,
                      chunk: Optional[int] = None, window: str = "HFT116D",
                      psll: Optional[float] = None, jdes: int = 1000, kdes: float = 100,
                      kmin: float = 2, fmin: Optional[float] = None,
                      fmax: Optional[float] = None, olap: Olap = 0.0, order: int = -1,
                      average: str = "mean", axis: Optional[int] = None,
                      workers: Optional[int] = None,
                      plan: Optional[LpsdPlan] = None, progress: bool = False,
                      gaps: str = "propagate", scale: float = 1.0,
                      unit: str = "", response: Any = None, conf: float = 0.95) -> CrossResult:
    """:func:`kovrel.tfestimate` over records read block by block, in one pass.

    Parameters
    ----------
    {source}

    Returns
    -------
    CrossResult
    """
    return _cross_stream("tfestimate", "kovrel.tfestimate_stream", source, y, fs, n_samples,
                         channels, chunk, "density", window, psll, jdes, kdes, kmin, fmin, fmax,
                         olap, order, average, axis, workers, plan=plan,
                         progress=progress, gaps=gaps, scale=scale, unit=unit,
                         response=response, conf=conf)
