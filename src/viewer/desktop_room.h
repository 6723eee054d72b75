// The room a window manager gives the window: its work area and the frame round the window.
#pragma once

// The work area's size and the frame round the window, as a window manager tells them; all zero
// where none does.
struct DesktopRoom {
  int workWidth, workHeight;
  int frameLeft, frameRight, frameTop, frameBottom;
};
DesktopRoom desktopRoom();
// Whether a window manager tells a work area; known before there is a window.
bool desktopHasWorkArea();
