// The window's WM_CLASS, which freeglut leaves unset: desktops group windows and match them to
// their desktop entry by it.
#include "viewer/window_class.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

void setWindowClass() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (display == nullptr || window == 0) return;  // a game mode that could not be entered
  char name[] = "quillomar";
  char windowClass[] = "Quillomar";
  XClassHint hint = {name, windowClass};
  XSetClassHint(display, window, &hint);
  XFlush(display);
}
