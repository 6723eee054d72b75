#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

#include "viewer/monitor.h"

bool monitorViewport(int* x, int* y) {
  Display* display = glXGetCurrentDisplay();  // the toolkit's own connection
  int eventBase = 0;
  int errorBase = 0;
  if (display == nullptr || !XF86VidModeQueryExtension(display, &eventBase, &errorBase))
    return false;
  return XF86VidModeGetViewPort(display, DefaultScreen(display), x, y) != 0;
}
