#!/usr/bin/env bash
# Makes docs/screenshot.png: the viewer showing samples/image.tga, under an Xvfb of its own.
# Usage: scripts/screenshot.sh [path/to/quillomar]   (default build/quillomar, from `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."

viewer=$(realpath "${1:-build/quillomar}")
sample=samples/image.tga
out=docs/screenshot.png
if [ ! -x "$viewer" ]; then
  echo "screenshot.sh: no viewer at $viewer (run make build first)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid="" viewer_pid=""
cleanup() {
  if [ -n "$viewer_pid" ]; then kill "$viewer_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds, for up to 20 seconds.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "screenshot.sh: timed out waiting for $what" >&2
  exit 1
}

# Never the user's display: Xvfb picks a free one and tells us which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until "Xvfb" test -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY XAUTHORITY
export ASAN_OPTIONS=detect_leaks=0  # in case the viewer is a sanitized build

cp "$sample" "$work/image.tga"
(cd "$work" && exec "$viewer" >stdout 2>stderr) &
viewer_pid=$!

window_of() { xdotool search --onlyvisible --name "$1" | head -n 1; }
window_size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# The start-up question: Return answers No, for the ordinary window.
wait_until "the start-up question" window_of '^Start FullScreen\?$'
dialog=$(window_of '^Start FullScreen\?$')
xdotool windowfocus --sync "$dialog" key Return

read -r width height < <(od -An -tu2 -j12 -N4 "$sample")
wait_until "the viewer's window" window_of '^Quillomar \(Brannovek\)$'
window=$(window_of '^Quillomar \(Brannovek\)$')
wait_until "a ${width}x${height} window" test "$(window_size "$window")" = "${width}x${height}"

# No timestamps in the file, so that the same picture gives the same bytes.
grab() {
  xwd -silent -id "$window" | convert xwd:- -strip -define png:exclude-chunks=date,time "png:$out"
}
drawn() { grab && [ "$(convert "$out" -format '%[fx:maxima]' info:)" != 0 ]; }
mkdir -p docs
wait_until "the picture" drawn

xdotool windowfocus --sync "$window" key Escape
wait "$viewer_pid" || true
viewer_pid=""
echo "wrote $out (${width}x${height})"
