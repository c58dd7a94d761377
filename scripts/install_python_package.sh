#!/usr/bin/env bash
# Installs the Python package kovrel from this tree into a virtual
# environment (default build/venv) that sees Debian's NumPy, SciPy and
# Matplotlib, offline: pip builds the extension with the system's
# setuptools and pybind11 (--no-build-isolation), takes nothing from an
# index (--no-index) and installs no dependency (--no-deps). Debian's own
# interpreter is used, since the python3 first on PATH may be another one
# without NumPy; and a virtual environment, since Debian's interpreter
# refuses pip installs into its system directories.
#
#   bash scripts/install_python_package.sh [venv-dir]
#   <venv-dir>/bin/python -c "import kovrel"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=${1:-$root/build/venv}
python=${KOVREL_PYTHON:-/usr/bin/python3}

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
# pip builds in the tree (python/build); a build left by an older tree
# would keep objects whose headers have changed since.
rm -rf "$root/python/build"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
  --disable-pip-version-check "$root/python"
"$venv/bin/python" -c "import kovrel; print('kovrel', kovrel.__version__, 'installed in', '$venv')"
