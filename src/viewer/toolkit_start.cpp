// glutInit runs first, on the main thread, before GTK opens its display, so that its options are
// taken and its errors end the process before the question appears. It would also load the GL
// driver (tens of milliseconds), which the question does not need: that is left to the warm-up's
// thread (loadGlDriver), and glutInit returns in a few milliseconds.
#include "viewer/toolkit_start.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>

#include "viewer/drawing_warmup.h"

namespace {

// The toolkit tells neither when it connects nor which connection it made, which the warm-up
// needs: hence the process's own XOpenDisplay below, the one libX11 function the viewer stands
// in for.
thread_local bool insideGlutInit = false;  // on the thread that runs it, while it runs
Display* toolkitDisplay = nullptr;

}  // namespace

void startToolkit(int* argc, char** argv) {
  // The toolkit's connection is used by the warm-up's thread while GTK's is used by this one.
  // libX11 1.8 and later make themselves ready for that as they load; earlier ones need this
  // before any other Xlib call.
  XInitThreads();
  insideGlutInit = true;
  glutInit(argc, argv);
  insideGlutInit = false;
  // The GL warm-up needs only the toolkit's connection, which is the warm-up's from here on:
  // begun here, it loads the driver and makes the context while GTK builds and shows the
  // question.
  startWarmingUpDrawing();
}

// Every XOpenDisplay of the process comes here first; the one inside glutInit is the toolkit's
// connection.
extern "C" Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const Open openDisplay = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  Display* display = openDisplay != nullptr ? openDisplay(name) : nullptr;
  if (insideGlutInit && toolkitDisplay == nullptr) toolkitDisplay = display;
  return display;
}

Display* toolkitConnection() { return toolkitDisplay; }

// glutInit asks for the display's GLX extensions only to have the driver loaded before it
// registers its own clean-up at exit, so that its clean-up runs before the driver's. Asked inside
// glutInit, which does not use the answer, the question gets none at once; loadGlDriver asks it
// for real and keeps that order.
extern "C" const char* glXQueryExtensionsString(Display* display, int screen) {
  using Query = const char* (*)(Display*, int);
  static const Query query = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "glXQueryExtensionsString"));
  if (insideGlutInit) return "";
  return query != nullptr ? query(display, screen) : nullptr;
}

void loadGlDriver() {
  static pthread_once_t loaded = PTHREAD_ONCE_INIT;
  pthread_once(&loaded, [] {
    if (toolkitDisplay != nullptr)
      glXQueryExtensionsString(toolkitDisplay, DefaultScreen(toolkitDisplay));
    // The driver registered its own clean-up at exit as it loaded, after the toolkit's, which
    // destroys the window's context with the driver and so must run first: registered again, it
    // does. Its first registration then finds nothing left to do.
    atexit(glutExit);
  });
}
