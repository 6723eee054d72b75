#!/usr/bin/env bash
# For `make run`: fails with one line when there is no X display to show the viewer on. Whether
# the display answers is asked with xdpyinfo (x11-utils) once it is installed: before
# scripts/setup.sh has run, an unset DISPLAY is all that can be told.
if [ -z "${DISPLAY:-}" ]; then
  echo "make run: no X display (DISPLAY is not set)" >&2
  exit 1
fi
if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  echo "make run: the X display $DISPLAY does not answer" >&2
  exit 1
fi
exit 0
