#!/usr/bin/env bash
# The Octave package end to end: make the tarball from the tree, pkg install
# it into a temporary prefix (package lists in temporary files too, so no
# global or per-user Octave state changes), then load it in a fresh
# octave-cli and call every module and kovrel_lpsd (smoke_package.m).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
octave=${OCTAVE_CLI:-octave-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tarball=$(bash "$root/scripts/make_package.sh" "$work/dist" | tail -n 1)
test -f "$tarball"

# Octave reads and writes nothing under the real home directory.
export HOME=$work/home
mkdir -p "$HOME"
setup="pkg prefix '$work/prefix' '$work/prefix-arch'; \
pkg local_list '$work/local_packages'; pkg global_list '$work/global_packages';"

run_octave() {
  "$octave" --norc --no-history --no-window-system --quiet --eval "$1"
}

echo "== pkg install $tarball"
run_octave "$setup pkg install -local -nodeps '$tarball'; \
l = pkg ('list'); assert (numel (l) == 1 && strcmp (l{1}.name, 'kovrel'), 'installed');"

echo "== smoke test in a fresh octave-cli"
run_octave "$setup addpath ('$here'); smoke_package ('$work/prefix')"

# Nothing was written outside the temporary folder.
test ! -e "$root/package/src/kovrel_specwin.mex"
echo "test_package: passed"
