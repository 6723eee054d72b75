// glutInit runs on a thread of its own while GTK starts and builds the question, and the question
// is shown only once it is done, so that its options are taken and its errors end the process
// before the question appears, as when it ran first. It would also load the GL driver (tens of
// milliseconds), which the question does not need: that is left to the warm-up's thread
// (loadGlDriver), and glutInit returns in a few milliseconds.
#include "viewer/toolkit_start.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "viewer/drawing_warmup.h"

namespace {

pthread_t starter;
bool starting = false;
int* startArgc = nullptr;
char** startArgv = nullptr;
const char* programName = nullptr;

// The toolkit's own report, word for word; then the process ends at once, as the toolkit's own
// exit(1) would, without running exit handlers while the main thread is inside GTK.
__attribute__((format(printf, 1, 0))) void failStarting(const char* format, va_list arguments) {
  fprintf(stderr, "freeglut ");
  if (programName != nullptr) fprintf(stderr, "(%s): ", programName);
  vfprintf(stderr, format, arguments);
  fprintf(stderr, "\n");
  _exit(1);
}

// GTK opens its display with the X server grabbed for a moment (its settings manager) and, in
// that moment, takes Xlib's global lock, which an XOpenDisplay holds until the server answers:
// the toolkit's connection and GTK's made at once would hang the whole X server. So GTK waits
// until the toolkit's connection is made, the first thing glutInit does. The toolkit tells
// neither when that is nor which connection it made, which the warm-up needs: hence the
// process's own XOpenDisplay below, the one libX11 function the viewer stands in for. Opening
// GTK's display first and only then starting glutInit would need no wait, but makes the question
// wait for that opening too (launch -> question drawn 1.24-1.28 times the question alone's,
// against 1.18-1.21). The end-to-end tests' start-up probe fails the viewer if the server is
// ever grabbed while a connection is being opened.
pthread_mutex_t connecting = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t connectingDone = PTHREAD_COND_INITIALIZER;
bool connected = false;
thread_local bool insideGlutInit = false;  // on the thread that runs it, while it runs
Display* toolkitDisplay = nullptr;

void noteConnected() {
  pthread_mutex_lock(&connecting);
  connected = true;
  pthread_cond_broadcast(&connectingDone);
  pthread_mutex_unlock(&connecting);
}

void* initToolkit(void*) {
  insideGlutInit = true;
  glutInit(startArgc, startArgv);
  insideGlutInit = false;
  noteConnected();  // also when glutInit made no connection of its own
  // The GL warm-up needs only the toolkit's connection, which is the warm-up's from here on:
  // begun here, it loads the driver and makes the context while GTK builds and shows the
  // question.
  startWarmingUpDrawing();
  return nullptr;
}

}  // namespace

void startToolkit(int* argc, char** argv) {
  // GTK's connection and the toolkit's are used from two threads. libX11 1.8 and later make
  // themselves ready for that as they load; earlier ones need this before any other Xlib call.
  XInitThreads();
  startArgc = argc;
  startArgv = argv;
  programName = *argc > 0 ? argv[0] : nullptr;
  glutInitErrorFunc(failStarting);
  starting = pthread_create(&starter, nullptr, initToolkit, nullptr) == 0;
  if (!starting) initToolkit(nullptr);
  pthread_mutex_lock(&connecting);
  while (!connected) pthread_cond_wait(&connectingDone, &connecting);
  pthread_mutex_unlock(&connecting);
}

void finishStartingToolkit() {
  if (starting) pthread_join(starter, nullptr);
  starting = false;
  // The toolkit's own reports from here on: they end through its clean-up (the game mode left)
  // and exit.
  glutInitErrorFunc(nullptr);
}

// Every XOpenDisplay of the process comes here first; the one inside glutInit is the toolkit's
// connection.
extern "C" Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const Open openDisplay = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  Display* display = openDisplay != nullptr ? openDisplay(name) : nullptr;
  if (insideGlutInit) {
    if (toolkitDisplay == nullptr) toolkitDisplay = display;
    noteConnected();
  }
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
