// What the monitor shows of the X screen, which can be larger than the video mode.
#pragma once

// The top-left corner of the video mode's viewport on the screen; false when the display cannot
// tell (a server without the XFree86 video mode extension).
bool monitorViewport(int* x, int* y);

// Switches the video mode through `switchMode` (the toolkit's switch, and whatever needs the
// switch made): first opens an X connection of the process's own to `displayName` (null:
// $DISPLAY) and keeps the monitor's mode and viewport. restoreMonitorMode waits until
// `switchMode` has returned, so that a restore never comes before the switch. From then on a
// lost toolkit connection (another client killed it) first gives the monitor its mode back, then
// ends the process as before.
void switchMonitorMode(const char* displayName, void (*switchMode)());

// Gives the monitor back the mode and viewport switchMonitorMode kept, once, through the
// connection it opened, which outlives the toolkit's; nothing when none was kept. Safe from any
// thread. Waits for the X server's answer.
void restoreMonitorMode();
