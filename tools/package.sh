#!/usr/bin/env bash
# Makes the Octave package ostrel-<version>.tar.gz (version from package/DESCRIPTION) in the
# folder given as the first argument (default build/package) and prints its path.
# Install it in Octave with: pkg install <path>; then pkg load ostrel.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/package}
version=$(sed -n 's/^Version: *//p' package/DESCRIPTION)
name=ostrel-$version
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

root=$stage/$name
mkdir -p "$root/inst" "$root/src"
cp COPYING package/DESCRIPTION package/INDEX package/NEWS package/post_install.m "$root/"
cp -r inst/. "$root/inst/"
# the sources of the plug-ins, folder by folder as they are in src/ (the Makefile picks the
# folders it builds); the CMake files stay behind, and so does mexarray/, the arrays of our own
# hosts (Octave brings its own)
(cd src && find . -path ./mexarray -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*_mex.m' \) \
   -print0 | xargs -0 cp --parents -t "$root/src")
cp package/Makefile "$root/src/Makefile"
cp cmake/mex_exports.map "$root/src/mex_exports.map"

tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
