#!/usr/bin/env bash
# Installs the Debian packages the build, the viewer and the tests need, only those missing.
# With --packaging, also what `make deb` builds and checks the Debian package with.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format clang-tidy-14
  # toolkit, graphics and the start-up question
  freeglut3-dev libgl-dev libgtk-3-dev libx11-dev libxxf86vm-dev pkgconf
  # the writer's copy of a replaced file's access list and extended attributes
  libacl1-dev libattr1-dev
  # the icon's bitmaps, drawn from its SVG at build time
  librsvg2-bin
  # tests and benchmarks (feh: the viewer the benchmark compares with; XTEST: its key presses)
  libgtest-dev libgmock-dev libbenchmark-dev libstb-dev python3-pil feh libxtst-dev
  # X servers and tools the end-to-end tests drive
  xvfb xserver-xorg-core xserver-xorg-video-dummy xdotool x11-utils x11-apps x11-xserver-utils imagemagick
  # checks of the installed files: the desktop entry's validator and the manual page's formatter,
  # and gio with the MIME database, which open a file through the entry as file managers do
  desktop-file-utils man-db groff-base libglib2.0-bin shared-mime-info
  # a window manager for the tests that run under one
  openbox
  # a FUSE mount, which makes no unnamed files, for the test of a save killed on one
  bindfs
  # a Wayland session for the tests: sway with Xwayland, grim's screenshots, and what the tests'
  # virtual keyboard is built with
  sway xwayland grim libwayland-dev libxkbcommon-dev
)
if [ "${1:-}" = "--packaging" ]; then
  packages+=(debhelper dpkg-dev fakeroot lintian)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/setup.sh [--packaging]" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
