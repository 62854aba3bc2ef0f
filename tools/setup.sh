#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need, when missing.
set -euo pipefail

packages=(
  cmake g++ make
  octave liboctave-dev octave-parallel
  googletest libgtest-dev libbenchmark-dev
  libeigen3-dev zlib1g-dev
  python3-numpy python3-scipy python3-skimage python3-scikit-fmm
  python3-dev pybind11-dev python3-pytest python3-dask python3-distributed python3-pil
  clang libclang-rt-14-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages; as root run:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends ${missing[*]} >/dev/null
