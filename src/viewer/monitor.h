// What the monitor shows of the X screen, which can be larger than the video mode.
#pragma once

// The top-left corner of the video mode's viewport on the screen; false when the display cannot
// tell (a server without the XFree86 video mode extension).
bool monitorViewport(int* x, int* y);

// Called just before the toolkit switches the video mode: opens an X connection of the
// process's own to `displayName` (null: $DISPLAY), keeps the monitor's mode and viewport, and
// holds off restoreMonitorMode until modeSwitchDone, so that a restore never comes before the
// switch. From then on a lost toolkit connection (another client killed it) first gives the
// monitor its mode back, then ends the process as before.
void holdMonitorMode(const char* displayName);
void modeSwitchDone();

// Gives the monitor back the mode and viewport holdMonitorMode kept, once, through the
// connection it opened, which outlives the toolkit's; nothing when none was kept. Safe from any
// thread.
void restoreMonitorMode();
