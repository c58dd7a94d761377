#!/usr/bin/env bash
# Assembles the Octave package from the source tree:
#   bash scripts/make_package.sh [OUTDIR]      (default OUTDIR: build)
# writes OUTDIR/kovrel-<version>.tar.gz, for
#   pkg install kovrel-<version>.tar.gz; pkg load kovrel
# The package carries the sources; pkg install compiles the modules
# with the installing user's compiler (src/Makefile).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
outdir=${1:-$root/build}
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
modules=(kovrel_specwin kovrel_lpsd_core kovrel_cpsd_core kovrel_plan_core kovrel_iirfilter kovrel_filtfilt)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkgdir=$stage/kovrel-$version
mkdir -p "$pkgdir/inst" "$pkgdir/src/modules"

cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/COPYING" \
   "$root/package/post_install.m" "$pkgdir/"
cp "$root/package/src/Makefile" "$pkgdir/src/"

# m-files: the one-call spectrum and its helpers, and each module's help
# file (the module itself lands in the architecture folder, which comes
# first on the path). kovrel_build needs the source tree and stays out.
for m in kovrel_lpsd kovrel_lpsd_plan kovrel_cpsd kovrel_mscohere kovrel_tfestimate; do
  cp "$root/toolbox/$m.m" "$pkgdir/inst/"
done
cp -r "$root/toolbox/private" "$pkgdir/inst/"
for m in "${modules[@]}"; do
  mkdir -p "$pkgdir/src/modules/$m"
  cp "$root/modules/$m/$m.cpp" "$pkgdir/src/modules/$m/"
  if [ -f "$root/modules/$m/$m.m" ]; then
    cp "$root/modules/$m/$m.m" "$pkgdir/inst/"
  else
    echo "make_package: warning: modules/$m/$m.m (help text) is missing" >&2
  fi
done

# Engine and host sources, in the tree's layout.
for d in host windows lpsd iir; do
  mkdir -p "$pkgdir/src/$d"
  cp "$root/$d"/*.cpp "$root/$d"/*.h "$pkgdir/src/$d/"
done

mkdir -p "$outdir"
tarball=$outdir/kovrel-$version.tar.gz
tar -C "$stage" -czf "$tarball" "kovrel-$version"
echo "$tarball"
