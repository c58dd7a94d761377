"""What a Dask task checks before and after it reads a record: that the file
at the record's path is the one the plan was made for, and that the worker
runs the client's kovrel. Workers on other mounts, a file rewritten during
a run or an older installation on one machine would otherwise give a
result mixed from different records, without an error.

A file's identity is cheap on purpose (it is taken twice by every task):
its size, its modification time and a checksum of a few fixed blocks,
the first, the last and some evenly between them."""

from __future__ import annotations

import functools
import hashlib
import os
import stat
import time
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

from ._errors import KovrelError

# The sampled blocks: BLOCKS of BLOCK_BYTES each, at most 512 KiB read per
# identity whatever the file's size.
BLOCK_BYTES = 1 << 16
BLOCKS = 8


@dataclass(frozen=True)
class FileIdentity:
    """Size in bytes, modification time in ns, and the blake2b digest of the
    sampled blocks of a file."""

    size: int
    mtime_ns: int
    digest: str


def _blocks(size: int) -> List[Tuple[int, int]]:
    """(offset, length) of the blocks sampled from a file of `size` bytes:
    a small file whole."""
    if size <= BLOCK_BYTES * BLOCKS:
        return [(0, size)]
    last = size - BLOCK_BYTES
    return [(last * i // (BLOCKS - 1), BLOCK_BYTES) for i in range(BLOCKS)]


def file_identity(path: str) -> FileIdentity:
    """The identity of the file at `path`. Opened without blocking, so that
    a FIFO with no writer cannot stop a task; only regular files and block
    devices are records."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        st = os.fstat(fd)
        if stat.S_ISREG(st.st_mode):
            size = st.st_size
        elif stat.S_ISBLK(st.st_mode):
            size = os.lseek(fd, 0, os.SEEK_END)
        else:
            raise KovrelError(f"{path} is not a regular file (nor a block device): it cannot "
                              "be a record", "kovrel:distributed:record")
        h = hashlib.blake2b(digest_size=16)
        h.update(size.to_bytes(8, "little"))
        for off, length in _blocks(size):
            data = b""
            while len(data) < length:
                got = os.pread(fd, length - len(data), off + len(data))
                if not got:
                    # Shorter than its size said (cut meanwhile): what was
                    # there is what the digest covers.
                    break
                data += got
            h.update(off.to_bytes(8, "little"))
            h.update(data)
        return FileIdentity(size, st.st_mtime_ns, h.hexdigest())
    finally:
        os.close(fd)


def _when(ns: int) -> str:
    return (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ns // 10**9))
            + f".{ns % 10**9:09d} UTC")


def file_differences(want: FileIdentity, got: FileIdentity, here: str, there: str) -> List[str]:
    """What differs between the identity the plan was made for (`want`, as
    seen `there`) and the one found `here`, in words."""
    out = []
    if got.size != want.size:
        out.append(f"size {got.size} bytes {here} vs {want.size} {there}")
    if got.mtime_ns != want.mtime_ns:
        out.append(f"modification time {_when(got.mtime_ns)} {here} vs "
                   f"{_when(want.mtime_ns)} {there}")
    if got.digest != want.digest:
        out.append(f"checksum of the sampled blocks {got.digest} {here} vs {want.digest} {there}")
    return out


@functools.lru_cache(maxsize=1)
def _sources_digest() -> str:
    # The package's Python modules as installed in this process: two
    # installations of one version string that differ in code differ here.
    # The extension is compiled on each machine and is not compared.
    here = os.path.dirname(os.path.abspath(__file__))
    h = hashlib.blake2b(digest_size=8)
    for name in sorted(os.listdir(here)):
        if name.endswith(".py"):
            h.update(name.encode())
            with open(os.path.join(here, name), "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def software_identity() -> dict:
    """The kovrel this process runs: its version and its sources' digest."""
    import kovrel
    return {"version": str(kovrel.__version__), "sources": _sources_digest()}


def software_differences(want: dict, got: dict) -> List[str]:
    out = []
    if got["version"] != want["version"]:
        out.append(f"version {got['version']} there vs {want['version']} on the client")
    if got["sources"] != want["sources"]:
        out.append(f"Python sources {got['sources']} there vs {want['sources']} on the client")
    return out


def worker_address() -> str:
    """The address of the Dask worker running the calling task."""
    try:
        from distributed import get_worker
        return str(get_worker().address)
    except (ImportError, ValueError):
        return f"process {os.getpid()} (not a Dask worker)"


@dataclass(frozen=True)
class Expected:
    """What every task must find: the client's kovrel, and for each record
    its samples per channel and its file's identity as seen `where` (the
    client, or the worker that described the record when the client cannot
    see the file)."""

    software: dict
    n: Optional[int] = None
    x: Optional[FileIdentity] = None
    y: Optional[FileIdentity] = None
    where: str = "on the client"


def check_software(name: str, want: dict) -> None:
    diff = software_differences(want, software_identity())
    if diff:
        raise KovrelError(f"{name}: worker {worker_address()} runs another kovrel than the "
                          f"client: {'; '.join(diff)}. Install the same kovrel on every "
                          "worker.", "kovrel:distributed:version")


def check_file(name: str, path: str, want: Optional[FileIdentity], where: str,
               when: str) -> FileIdentity:
    """The identity of `path` here; a KovrelError naming this worker and
    what differs when it is not `want`. A file this worker cannot open is
    an OSError of the same kind naming the worker and the path: the
    client's own view of the file says nothing about the workers'."""
    try:
        got = file_identity(path)
    except OSError as e:
        raise type(e)(f"{name}: worker {worker_address()} cannot open the record {path}: "
                      f"{e.strerror or e}. The record must be at the same path on every "
                      "worker (on storage they share)") from None
    if want is not None:
        diff = file_differences(want, got, "there", where)
        if diff:
            raise KovrelError(f"{name}: the file {path} on worker {worker_address()} is not "
                              f"the record the plan was made for ({when}): "
                              f"{'; '.join(diff)}", "kovrel:distributed:record")
    return got


def check_count(name: str, path: str, n: int, want: Optional[int]) -> None:
    if want is not None and n != want:
        raise KovrelError(f"{name}: worker {worker_address()} reads {n} samples per channel "
                          f"from {path}, the plan was made for {want}",
                          "kovrel:distributed:record")


def identity_or_none(path: str) -> Any:
    """The client's identity of `path`, or None when the client cannot see
    the file (it need only reach the scheduler)."""
    try:
        return file_identity(path)
    except OSError:
        return None
