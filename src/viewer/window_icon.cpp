// The window's _NET_WM_ICON, which freeglut leaves unset: window managers and taskbars show it.
#include "viewer/window_icon.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// How much of the icon, in whole sizes from the smallest, one request to the server can carry.
size_t lengthThatFits(Display* display) {
  long maximum = XExtendedMaxRequestSize(display);  // in 4-byte units; 0 without big requests
  if (maximum == 0) maximum = XMaxRequestSize(display);
  const size_t room = maximum > 8 ? static_cast<size_t>(maximum) - 8 : 0;  // the request's header
  size_t length = 0;
  while (length + 2 <= WINDOW_ICON_LENGTH) {
    const size_t next = length + 2 + WINDOW_ICON[length] * WINDOW_ICON[length + 1];
    if (next > WINDOW_ICON_LENGTH || next > room) break;
    length = next;
  }
  return length;
}

}  // namespace

void setWindowIcon() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (display == nullptr || window == 0 || WINDOW_ICON_LENGTH == 0) return;
  const size_t length = lengthThatFits(display);
  if (length == 0) return;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(WINDOW_ICON),
                  static_cast<int>(length));
  XFlush(display);
}
