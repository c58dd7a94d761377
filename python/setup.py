"""Builds kovrel._kovrel from the engines' sources in the repository.

The engines' files are those of the groups below in modules/sources.txt,
the one list of sources that every build reads; the extension is compiled
with the flags that keep results bit for bit those of the Octave modules.
Nothing is downloaded: pybind11 and NumPy come from the system.
"""

import os
import shlex
import subprocess
import sys

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCE_LIST = os.path.join(ROOT, "modules", "sources.txt")
# The host-free groups the extension binds; host/ and the gateways are
# Octave's and MATLAB's.
GROUPS = ("system", "windows", "iir", "lpsd_kernel", "lpsd_plan", "lpsd_options", "io")
# The extension's own files (src/), one per part of the module.
EXTENSION_SOURCES = ("_kovrel.cpp", "arrays.cpp", "windows.cpp", "plan.cpp", "estimator.cpp",
                     "filters.cpp", "records.cpp", "mimo.cpp",
                     "stats.cpp")
# Debian's serial HDF5 (libhdf5-dev), where pkg-config cannot tell.
HDF5_FALLBACK = ("-I/usr/include/hdf5/serial", "-L/usr/lib/x86_64-linux-gnu/hdf5/serial",
                 "-lhdf5")


def engine_sources():
    if not os.path.exists(SOURCE_LIST):
        sys.exit(f"kovrel: {SOURCE_LIST} not found: build the package from the kovrel "
                 "repository (pip install --no-build-isolation ./python at its root)")
    files = []
    with open(SOURCE_LIST) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if len(words) == 3 and words[0] == "group" and words[1] in GROUPS:
                path = os.path.join(ROOT, words[2])
                if not os.path.exists(path):
                    sys.exit(f"kovrel: modules/sources.txt:{number}: {words[2]} does not exist")
                files.append(os.path.relpath(path, HERE))
    return files


def hdf5_flags():
    """Include directories, library directories and libraries of HDF5, the
    record readers' (io/)."""
    try:
        out = subprocess.run(["pkg-config", "--cflags", "--libs", "hdf5"], check=True,
                             capture_output=True, text=True).stdout
        words = shlex.split(out)
    except (OSError, subprocess.CalledProcessError):
        words = list(HDF5_FALLBACK)
    pick = lambda flag: [w[2:] for w in words if w.startswith(flag)]  # noqa: E731
    return pick("-I"), pick("-L"), pick("-l")


HDF5_INCLUDE, HDF5_LIBDIRS, HDF5_LIBS = hdf5_flags()


class BuildExt(build_ext):
    # The engines' files compile independently: use the machine's cores.
    def build_extensions(self):
        if self.parallel is None:
            self.parallel = os.cpu_count() or 1
        super().build_extensions()


ext = Extension(
    "kovrel._kovrel",
    sources=[os.path.join("src", name) for name in EXTENSION_SOURCES] + engine_sources(),
    include_dirs=[ROOT, pybind11.get_include()] + HDF5_INCLUDE,
    library_dirs=HDF5_LIBDIRS,
    # Sound files through libsndfile (libsndfile1-dev), also the record
    # readers'.
    libraries=HDF5_LIBS + ["sndfile"],
    language="c++",
    # Results are fixed down to the order of every product and sum: no
    # contracted multiply-add.
    extra_compile_args=["-std=c++17", "-O2", "-ffp-contract=off", "-fvisibility=hidden",
                        "-Wall", "-Wextra"],
    extra_link_args=["-pthread"],
)

setup(
    packages=["kovrel"],
    ext_modules=[ext],
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)
