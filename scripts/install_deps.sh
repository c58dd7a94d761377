#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  octave liboctave-dev octave-signal gnuplot-nox
  # Octave draws every plot's text with FreeSans; the package is only a
  # recommendation of octave's, and without it no figure can be made.
  fonts-freefont-otf
  # Octave prints a figure to PNG through Ghostscript.
  ghostscript
  clang libclang-rt-14-dev valgrind
  # The Python package: built with pybind11 for Debian's interpreter, its
  # tests with SciPy, Matplotlib, pytest and Hypothesis; installed into a
  # virtual environment (python3-venv) that sees them.
  python3-dev python3-numpy python3-scipy python3-matplotlib python3-pytest
  python3-hypothesis python3-pybind11 pybind11-dev python3-venv python3-pip
  python3-setuptools python3-wheel
  # Records larger than memory: HDF5 files (MATLAB v7.3 files are HDF5) for
  # the Octave functions and the command-line program, h5py for Python, and
  # Dask's distributed scheduler for work spread over several processes.
  libhdf5-dev hdf5-tools python3-h5py python3-distributed
  # Sound files (WAV, FLAC, Ogg, AIFF, ...) for the record readers.
  libsndfile1-dev
)
# `install_deps.sh bench`: also an optimised BLAS, so that the Octave BLAS
# peer of the LPSD benchmark is what an Octave user runs (octave only
# recommends it; the reference BLAS would flatter the modules).
if [ "${1:-}" = bench ]; then
  packages+=(libopenblas0-pthread)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
