#!/usr/bin/env bash
# Installs the Debian packages the build, the viewer and the tests need, only those missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format
  # toolkit, graphics and the start-up question
  freeglut3-dev libgl-dev libgtk-3-dev
  # tests and benchmarks (feh: the viewer the benchmark compares with; X11 and XTEST: its probe)
  libgtest-dev libgmock-dev libstb-dev python3-pil feh libx11-dev libxtst-dev
  # X servers and tools the end-to-end tests drive
  xvfb xserver-xorg-core xserver-xorg-video-dummy xdotool x11-utils x11-apps x11-xserver-utils imagemagick
)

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
