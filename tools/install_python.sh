#!/usr/bin/env bash
# Installs the Python package ostrel assembled in a build folder (default build/release) into a
# site folder that Debian's python3 searches by itself: the local site folder as root, the
# user's site folder otherwise. Then checks the import from another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
python=/usr/bin/python3
if [ "$(id -u)" -eq 0 ]; then
  site=$($python -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
else
  site=$($python -c 'import site; print(site.getusersitepackages())')
fi
mkdir -p "$site"
# a fresh copy beside the old one, then swapped in, so an interrupted install leaves a whole package
rm -rf "$site/ostrel.new"
cp -r "$build/python/ostrel" "$site/ostrel.new"
rm -rf "$site/ostrel.new/__pycache__" "$site/ostrel"
mv "$site/ostrel.new" "$site/ostrel"
# as in a fresh shell: another folder, no environment but the home folder
found=$(cd / && env -i HOME="${HOME:-/}" $python -c "import ostrel; print(ostrel.__file__)") || {
  echo "the installed package does not import" >&2
  exit 1
}
if [ "$found" != "$site/ostrel/__init__.py" ]; then
  echo "python3 imports ostrel from $found, not from $site" >&2
  exit 1
fi
echo "Python package ostrel installed in $site"
