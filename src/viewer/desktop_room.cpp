// What a window manager tells of the room on the desktop: the work area (the screen less its
// panels) and the frame it put round the window. The toolkit maps its window and waits for it
// before glutCreateWindow returns, and a window manager sets a window's frame extents as it takes
// the window on, so they are there to be read.
#include "viewer/desktop_room.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "viewer/toolkit_start.h"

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

// The properties read here, interned in one round trip.
enum RoomAtom { CURRENT_DESKTOP, WORK_AREA, FRAME_EXTENTS, ROOM_ATOMS };
bool internRoomAtoms(Display* display, Atom* atoms) {
  char currentName[] = "_NET_CURRENT_DESKTOP", areaName[] = "_NET_WORKAREA",
       frameName[] = "_NET_FRAME_EXTENTS";
  char* names[ROOM_ATOMS] = {currentName, areaName, frameName};
  return XInternAtoms(display, names, ROOM_ATOMS, False, atoms) != 0;
}

// The current desktop's work area, or the first's: x, y, width and height. False when no window
// manager tells one.
bool workArea(Display* display, const Atom* atoms, long* area) {
  const Window root = DefaultRootWindow(display);
  long desktop = 0;
  if (cardinals(display, root, atoms[CURRENT_DESKTOP], &desktop, 1) != 1 || desktop < 0 ||
      desktop > 255)
    desktop = 0;
  long areas[4 * 256];
  const unsigned long values = cardinals(display, root, atoms[WORK_AREA], areas, 4 * 256);
  if (values < 4) return false;
  const long* chosen = 4 * desktop + 4 <= static_cast<long>(values) ? areas + 4 * desktop : areas;
  for (int i = 0; i < 4; ++i) area[i] = chosen[i];
  return true;
}

}  // namespace

bool desktopHasWorkArea() {
  Display* display = toolkitConnection();
  Atom atoms[ROOM_ATOMS];
  long area[4];
  return display != nullptr && internRoomAtoms(display, atoms) && workArea(display, atoms, area);
}

DesktopRoom desktopRoom() {
  DesktopRoom room = {};
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  Atom atoms[ROOM_ATOMS];
  long area[4];
  if (display == nullptr || window == 0 || !internRoomAtoms(display, atoms) ||
      !workArea(display, atoms, area))
    return room;
  room.workWidth = static_cast<int>(area[2]);
  room.workHeight = static_cast<int>(area[3]);

  long frame[4] = {};  // left, right, top, bottom
  if (cardinals(display, window, atoms[FRAME_EXTENTS], frame, 4) == 4) {
    room.frameLeft = static_cast<int>(frame[0]);
    room.frameRight = static_cast<int>(frame[1]);
    room.frameTop = static_cast<int>(frame[2]);
    room.frameBottom = static_cast<int>(frame[3]);
  }
  return room;
}
