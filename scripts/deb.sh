#!/usr/bin/env bash
# Builds the Debian package with debhelper: the sources and packaging/debian are copied into a
# build tree under OUT, and the .deb lands in OUT. Checked by lintian when it is installed.
# Usage: scripts/deb.sh [OUT]   (default build/deb)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/deb}" && cd "${1:-$root/build/deb}" && pwd)
version=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Version)
upstream=${version%-*}
tree="$out/quillomar-$upstream"

# The package's version and the program's must agree.
if ! grep -q "project(quillomar VERSION $upstream " "$root/CMakeLists.txt"; then
  echo "deb.sh: packaging/debian/changelog says $upstream, CMakeLists.txt another version" >&2
  exit 1
fi

rm -rf "$tree"
mkdir -p "$tree"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # Tracked files and new ones not ignored, as they stand in the work tree.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -C "$tree" -xf -
else
  tar -C "$root" --exclude=./build --exclude='./build-*' -cf - . | tar -C "$tree" -xf -
fi
cp -r "$root/packaging/debian" "$tree/debian"

jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
(cd "$tree" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$jobs}" \
  dpkg-buildpackage -us -uc -b)
rm -rf "$tree"

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/quillomar_${version}_${arch}.deb"
if command -v lintian >/dev/null; then
  # lintian leaves scratch files (mldbm-elf-*) in TMPDIR: it gets a folder of the build's own.
  scratch=$(mktemp -d "$out/lintian.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  TMPDIR="$scratch" lintian --fail-on error "$out/quillomar_${version}_${arch}.changes"
fi
echo "deb.sh: $deb"
