// What a window manager tells of the room on the desktop: the work area (the screen less its
// panels) and the frame it put round the window. The toolkit maps its window and waits for it
// before glutCreateWindow returns, and a window manager sets a window's frame extents as it takes
// the window on, so they are there to be read.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "viewer/viewer.h"

namespace {

// Up to `count` 32-bit values of a CARDINAL property; how many there were.
unsigned long cardinals(Display* display, Window window, Atom property, long* values,
                        unsigned long count) {
  Atom type = None;
  int format = 0;
  unsigned long got = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>(count), False, XA_CARDINAL,
                         &type, &format, &got, &after, &data) != Success)
    return 0;
  if (type != XA_CARDINAL || format != 32) got = 0;
  for (unsigned long i = 0; i < got && i < count; ++i)
    values[i] = reinterpret_cast<long*>(data)[i];  // Xlib hands format 32 as longs
  if (data != nullptr) XFree(data);
  return got < count ? got : count;
}

}  // namespace

DesktopRoom desktopRoom() {
  DesktopRoom room = {};
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (display == nullptr || window == 0) return room;

  char currentName[] = "_NET_CURRENT_DESKTOP", areaName[] = "_NET_WORKAREA",
       frameName[] = "_NET_FRAME_EXTENTS";
  char* names[] = {currentName, areaName, frameName};
  Atom atoms[3];
  if (!XInternAtoms(display, names, 3, False, atoms)) return room;
  const Window root = DefaultRootWindow(display);

  long desktop = 0;
  if (cardinals(display, root, atoms[0], &desktop, 1) != 1 || desktop < 0 || desktop > 255)
    desktop = 0;
  // x, y, width and height for each desktop; the current one's, or the first's.
  long areas[4 * 256];
  const unsigned long values = cardinals(display, root, atoms[1], areas, 4 * 256);
  if (values < 4) return room;
  const long* area = 4 * desktop + 4 <= static_cast<long>(values) ? areas + 4 * desktop : areas;
  room.workWidth = static_cast<int>(area[2]);
  room.workHeight = static_cast<int>(area[3]);

  long frame[4] = {};  // left, right, top, bottom
  if (cardinals(display, window, atoms[2], frame, 4) == 4) {
    room.frameLeft = static_cast<int>(frame[0]);
    room.frameRight = static_cast<int>(frame[1]);
    room.frameTop = static_cast<int>(frame[2]);
    room.frameBottom = static_cast<int>(frame[3]);
  }
  return room;
}
