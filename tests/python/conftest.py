"""Shared fixtures of the Python tests.

The package under test comes from $KOVREL_PYTHONPATH when it is set (the
CMake build's <build>/python, ahead of anything installed), else from the
installed package.

The ``octave`` fixture runs GNU Octave on the same inputs, with the
directories of $KOVREL_OCTAVE_PATH (colon-separated: <build>/mex and
<src>/toolbox) on its path. Arrays cross between the two as raw
little-endian float64, so every bit arrives: a text format would round.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import numpy as np
import pytest

_extra = os.environ.get("KOVREL_PYTHONPATH")
if _extra:
    for _p in reversed(_extra.split(os.pathsep)):
        if _p and _p not in sys.path:
            sys.path.insert(0, _p)

import kovrel  # noqa: E402  (after the path is set)


def pytest_report_header(config):
    return f"kovrel from {os.path.dirname(kovrel.__file__)}"


_hypothesis_home = None


def pytest_configure(config):
    # Hypothesis keeps caches (its Unicode tables) under the working
    # directory; a run of the suite leaves nothing behind in the tree.
    global _hypothesis_home
    try:
        from hypothesis.configuration import set_hypothesis_home_dir
    except ImportError:
        return
    _hypothesis_home = tempfile.mkdtemp(prefix="kovrel-hypothesis-")
    set_hypothesis_home_dir(_hypothesis_home)


def pytest_unconfigure(config):
    if _hypothesis_home:
        shutil.rmtree(_hypothesis_home, ignore_errors=True)


# Kinds in the exchange header.
_REAL, _COMPLEX, _TEXT = 0.0, 1.0, 2.0

# The Octave side of the exchange: a file holds [ndims, size..., kind] as
# doubles, then the values in Octave's (column-major) order; a complex array
# stores all real parts, then all imaginary parts.
_OCTAVE_HELPERS = r"""
1;
function kv_put (name, v)
  global KV_OUT
  if isstruct (v)
    for fn = fieldnames (v)'
      kv_put ([name '.' fn{1}], v.(fn{1}));
    end
    return;
  end
  if ischar (v)
    kind = 2; data = double (v(:));
  elseif islogical (v) || isinteger (v)
    kind = 0; data = double (v(:));
  elseif iscomplex (v)
    kind = 1; data = [real(v(:)); imag(v(:))];
  else
    kind = 0; data = double (v(:));
  end
  fid = fopen (fullfile (KV_OUT, [name '.kv']), 'w', 'ieee-le');
  fwrite (fid, [ndims(v), size(v), kind], 'double');
  fwrite (fid, data, 'double');
  fclose (fid);
end
function v = kv_get (name)
  global KV_IN
  fid = fopen (fullfile (KV_IN, [name '.kv']), 'r', 'ieee-le');
  nd = fread (fid, 1, 'double');
  sz = fread (fid, nd, 'double')';
  kind = fread (fid, 1, 'double');
  data = fread (fid, Inf, 'double');
  fclose (fid);
  if kind == 2
    v = reshape (char (data), sz);
  elseif kind == 1
    h = numel (data) / 2;
    v = reshape (complex (data(1:h), data(h+1:end)), sz);
  else
    v = reshape (data, sz);
  end
end
function kv_put_ids (name, ids)
  % warning identifiers (a cell of texts) as one text, one per line
  kv_put (name, strjoin (ids, "\n"));
end
"""


def write_kv(path, value):
    """One value in the exchange format (numbers, complex arrays or text)."""
    if isinstance(value, str):
        data = np.array([float(ord(c)) for c in value], dtype="<f8")
        head = [2.0, 1.0, float(len(value)), _TEXT]
    else:
        a = np.asarray(value)
        if a.ndim < 2:
            # Octave keeps a vector as a column.
            a = a.reshape(-1, 1)
        kind = _COMPLEX if np.iscomplexobj(a) else _REAL
        flat = a.ravel(order="F")
        if kind == _COMPLEX:
            data = np.concatenate([flat.real, flat.imag]).astype("<f8")
        else:
            data = flat.astype("<f8")
        head = [float(a.ndim)] + [float(s) for s in a.shape] + [kind]
    with open(path, "wb") as fh:
        np.asarray(head, dtype="<f8").tofile(fh)
        data.tofile(fh)


def read_kv(path):
    raw = np.fromfile(path, dtype="<f8")
    nd = int(raw[0])
    shape = tuple(int(s) for s in raw[1:1 + nd])
    kind = raw[1 + nd]
    data = raw[2 + nd:]
    if kind == _TEXT:
        return "".join(chr(int(c)) for c in data)
    if kind == _COMPLEX:
        h = data.size // 2
        data = data[:h] + 1j * data[h:]
    return data.reshape(shape, order="F")


class OctaveRunner:
    """Runs one Octave script on named inputs and returns what it kv_put."""

    def __init__(self, exe, paths, workdir):
        self.exe = exe
        self.paths = paths
        self.workdir = Path(workdir)
        self.count = 0

    def run(self, script, inputs=None):
        self.count += 1
        base = self.workdir / f"run{self.count}"
        din, dout = base / "in", base / "out"
        din.mkdir(parents=True)
        dout.mkdir()
        for name, value in (inputs or {}).items():
            write_kv(din / f"{name}.kv", value)
        adds = "".join(f"addpath ('{p}');\n" for p in self.paths)
        body = (_OCTAVE_HELPERS + "\nglobal KV_IN KV_OUT\n"
                f"KV_IN = '{din}';\nKV_OUT = '{dout}';\n" + adds
                + "warning ('off', 'backtrace');\n"
                + textwrap.dedent(script))
        path = base / "script.m"
        path.write_text(body)
        proc = subprocess.run(
            [self.exe, "--norc", "--no-history", "--quiet", str(path)],
            cwd=base, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=600)
        if proc.returncode != 0:
            raise RuntimeError(
                f"octave-cli failed (status {proc.returncode}) on {path}:\n"
                + proc.stderr[-4000:])
        out = {}
        for f in sorted(dout.glob("*.kv")):
            out[f.name[:-3]] = read_kv(f)
        return out


@pytest.fixture(scope="session")
def octave(tmp_path_factory):
    """An OctaveRunner over the built modules and the toolbox, or a skip."""
    dirs = os.environ.get("KOVREL_OCTAVE_PATH")
    if not dirs:
        pytest.skip("KOVREL_OCTAVE_PATH is not set (colon-separated: <build>/mex and "
                    "<src>/toolbox); the Octave comparisons need the built modules")
    exe = shutil.which("octave-cli")
    if exe is None:
        pytest.skip("octave-cli is not installed")
    paths = [p for p in dirs.split(os.pathsep) if p]
    missing = [p for p in paths if not os.path.isdir(p)]
    if missing:
        pytest.skip(f"KOVREL_OCTAVE_PATH names missing directories: {missing}")
    return OctaveRunner(exe, paths, tmp_path_factory.mktemp("octave"))


def same_bits(a, b):
    """True when a and b hold the same float64 values bit for bit, -0 apart
    from +0; a NaN matches any NaN (payloads are not part of a result)."""
    a = np.asarray(a)
    b = np.asarray(b)
    if a.shape != b.shape:
        return False
    if np.iscomplexobj(a) or np.iscomplexobj(b):
        a = a.astype(np.complex128)
        b = b.astype(np.complex128)
        return same_bits(a.real, b.real) and same_bits(a.imag, b.imag)
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    na, nb = np.isnan(a), np.isnan(b)
    if not np.array_equal(na, nb):
        return False
    return np.array_equal(a[~na].view(np.uint64), b[~nb].view(np.uint64))


def assert_same_bits(actual, expected, what=""):
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.shape == expected.shape, f"{what}: shape {actual.shape} != {expected.shape}"
    if not same_bits(actual, expected):
        a = np.atleast_1d(actual).astype(np.complex128).ravel()
        e = np.atleast_1d(expected).astype(np.complex128).ravel()
        bad = np.flatnonzero(~((a == e) | (np.isnan(a) & np.isnan(e))))
        if bad.size == 0:
            # equal values, different bits (signed zeros, NaN payloads)
            bad = np.arange(a.size)[:1]
        k = bad[0]
        raise AssertionError(
            f"{what}: {bad.size} of {a.size} values differ, first at flat index {k}: "
            f"{a[k]!r} != {e[k]!r}")


# The command-line program of this build (or KOVREL_CLI's), beside the
# extension's directory; a skip where it is not built.
def cli_program():
    exe = os.environ.get("KOVREL_CLI")
    if not exe:
        build = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
        exe = os.path.join(os.path.dirname(os.path.abspath(build[0])), "bin",
                           "kovrel-lpsd") if build else ""
    if not exe or not os.access(exe, os.X_OK):
        pytest.skip("kovrel-lpsd is not built here (KOVREL_CLI names it)")
    return exe
