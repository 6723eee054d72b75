// The monitor's viewport, and its video mode kept and given back (XFree86 video mode extension).
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "viewer/monitor.h"

namespace {

// A connection of our own: the toolkit's may be gone (xkill) or busy on another thread when the
// mode has to go back.
Display* heldDisplay = nullptr;
int heldScreen = 0;
XF86VidModeModeInfo** heldModes = nullptr;
XF86VidModeModeInfo* heldMode = nullptr;  // the one of heldModes the monitor was in
int heldViewX = 0, heldViewY = 0;
bool restored = false;
// Recursive: the lost-connection handler may run on the thread that holds it, in the switch.
pthread_mutex_t restoring = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
XIOErrorHandler formerIOErrorHandler = nullptr;

bool hasVidMode(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  return XF86VidModeQueryExtension(display, &eventBase, &errorBase) != 0;
}

// The former handler (GDK's, as the question comes first; else Xlib's) reports the loss and
// ends the process itself.
int restoreThenEnd(Display* display) {
  if (display != heldDisplay) restoreMonitorMode();  // else our own connection is the lost one
  if (formerIOErrorHandler != nullptr) formerIOErrorHandler(display);
  fflush(stdout);
  _exit(1);  // not exit, should it return: the toolkit's exit handler uses the lost connection
}

// The entry of `modes` for the mode the monitor is in, which the server lists in its own order,
// not first; null when none matches.
XF86VidModeModeInfo* currentMode(Display* display, int screen, XF86VidModeModeInfo** modes,
                                 int count) {
  int dotClock = 0;
  XF86VidModeModeLine line;
  if (!XF86VidModeGetModeLine(display, screen, &dotClock, &line)) return nullptr;
  if (line.c_private != nullptr) XFree(line.c_private);
  for (int i = 0; i < count; ++i) {
    const XF86VidModeModeInfo& mode = *modes[i];
    if (mode.dotclock == static_cast<unsigned>(dotClock) && mode.hdisplay == line.hdisplay &&
        mode.hsyncstart == line.hsyncstart && mode.hsyncend == line.hsyncend &&
        mode.htotal == line.htotal && mode.hskew == line.hskew && mode.vdisplay == line.vdisplay &&
        mode.vsyncstart == line.vsyncstart && mode.vsyncend == line.vsyncend &&
        mode.vtotal == line.vtotal && mode.flags == line.flags)
      return modes[i];
  }
  return nullptr;
}

// Opens the connection of our own and keeps what the monitor shows; false when the display
// cannot tell.
bool keepMonitorMode(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  int count = 0;
  if (!hasVidMode(display) || !XF86VidModeGetAllModeLines(display, screen, &count, &heldModes) ||
      (heldMode = currentMode(display, screen, heldModes, count)) == nullptr ||
      !XF86VidModeGetViewPort(display, screen, &heldViewX, &heldViewY)) {
    if (heldModes != nullptr) XFree(heldModes);
    heldModes = nullptr;
    heldMode = nullptr;
    XCloseDisplay(display);
    return false;
  }
  heldDisplay = display;
  heldScreen = screen;
  return true;
}

}  // namespace

bool monitorViewport(int* x, int* y) {
  Display* display = glXGetCurrentDisplay();  // the toolkit's own connection
  if (display == nullptr || !hasVidMode(display)) return false;
  return XF86VidModeGetViewPort(display, DefaultScreen(display), x, y) != 0;
}

void switchMonitorMode(const char* displayName, void (*switchMode)()) {
  pthread_mutex_lock(&restoring);
  if (keepMonitorMode(displayName)) formerIOErrorHandler = XSetIOErrorHandler(restoreThenEnd);
  switchMode();
  pthread_mutex_unlock(&restoring);
}

void restoreMonitorMode() {
  pthread_mutex_lock(&restoring);
  if (heldDisplay != nullptr && !restored) {
    restored = true;
    XF86VidModeSwitchToMode(heldDisplay, heldScreen, heldMode);
    XF86VidModeSetViewPort(heldDisplay, heldScreen, heldViewX, heldViewY);
    XSync(heldDisplay, False);
  }
  pthread_mutex_unlock(&restoring);
}
