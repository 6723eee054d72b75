// What the monitor shows of the X screen, which can be larger than the video mode.
#pragma once

// The top-left corner of the video mode's viewport on the screen; false when the display cannot
// tell (a server without the XFree86 video mode extension).
bool monitorViewport(int* x, int* y);
