#!/usr/bin/env bash
# Assembles the Octave package from the source tree:
#   bash scripts/make_package.sh [OUTDIR]      (default OUTDIR: build)
# writes OUTDIR/kovrel-<version>.tar.gz, for
#   pkg install kovrel-<version>.tar.gz; pkg load kovrel
# The package carries the sources that modules/sources.txt lists, with the
# headers beside them; pkg install compiles the modules with the installing
# user's compiler (src/Makefile, which reads the same list).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
outdir=${1:-$root/build}
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
list=$root/modules/sources.txt
strip_comments() { sed -e 's/#.*//' "$list"; }
# (read with a loop rather than mapfile, which the bash of macOS lacks)
modules=()
while read -r m; do modules+=("$m"); done < <(strip_comments | awk '$1 == "module" { print $2 }')
files=()
while read -r f; do files+=("$f"); done < <(strip_comments | awk '$1 == "group" { print $3 }')

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkgdir=$stage/kovrel-$version
mkdir -p "$pkgdir/inst" "$pkgdir/src/modules"

cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/package/COPYING" \
   "$root/package/post_install.m" "$pkgdir/"
cp "$root/package/src/Makefile" "$pkgdir/src/"

# m-files: the one-call spectral functions, the filtering functions over the
# section structure, their helpers, and each module's help file (the module
# itself lands in the architecture folder, which comes first on the path).
# kovrel_build needs the source tree and stays out.
toolbox=(kovrel_lpsd kovrel_lpsd_plan kovrel_cpsd kovrel_mscohere kovrel_tfestimate kovrel_rms kovrel_save_result kovrel_load_result kovrel_file
         kovrel_sos_from_zpk kovrel_sos_from_tf kovrel_sos_from_sos kovrel_sos_filter
         kovrel_sos_filtfilt kovrel_sos_reset kovrel_iir_from_tf)
for m in "${toolbox[@]}"; do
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

# The list, its sources and every header of their folders, in the tree's
# layout.
cp "$list" "$pkgdir/src/modules/"
for f in "${files[@]}"; do
  d=$(dirname "$f")
  mkdir -p "$pkgdir/src/$d"
  cp "$root/$f" "$pkgdir/src/$d/"
  for h in "$root/$d"/*.h; do
    [ -f "$h" ] && cp "$h" "$pkgdir/src/$d/"
  done
done

mkdir -p "$outdir"
tarball=$outdir/kovrel-$version.tar.gz
tar -C "$stage" -czf "$tarball" "kovrel-$version"
echo "$tarball"
