// A library to preload into the viewer (LD_PRELOAD) that watches its start-up from inside, for
// the end-to-end tests and the benchmark. What it does is set by the environment:
//   QUILLOMAR_PROBE_SLOW_OPEN_MS=N  the X connection opened inside glutInit (the toolkit's)
//       takes N ms longer, before it reaches the server.
//   Always: the process ends with status 70, saying why on standard error, if it grabs the X
//       server while a connection of its own is being opened, or opens one while it holds the
//       server: the server then answers neither, and every client of the server waits.
//       The same if it frees an off-screen buffer that is current on the freeing thread: the
//       context then keeps that buffer's memory for the process's life.
//   QUILLOMAR_PROBE_REPORT=FILE  at the first buffer swap of a window, writes to FILE whether
//       the context current there drew every kind of pixel into an off-screen buffer before
//       ("warmed yes"), whether it had been let go by every other thread before this one made it
//       current, as GLX requires ("handed over yes"), and whether its configuration is
//       double-buffered and the window's ("double-buffered yes", "window's visual yes").
//       And, to FILE.ahead, the size of the first drawing larger than a pixel into an off-screen
//       buffer ("45 x 31"), as it is drawn.
//   QUILLOMAR_PROBE_NO_PBUFFER=1  no off-screen buffer can be made: drawing is not warmed up.
//   QUILLOMAR_PROBE_ONE_PIXEL_PBUFFERS=1  only off-screen buffers of 1 x 1 can be made: the
//       picture is not drawn at its size before the window's first frame.
//   QUILLOMAR_PROBE_NO_FLUSH_AFTER_CLEAR=1  a flush that comes straight after a clear does
//       nothing: the clear waits for the frame's own flush, with the picture.
//   QUILLOMAR_PROBE_LOAD_AT_ANSWER=1  a TGA file opened off the main thread is opened only once
//       the start-up question is answered: the picture is not read while the question waits.
//   QUILLOMAR_PROBE_LATE_FONT_MAP=1  Pango's font map, asked for before GTK starts, is not made
//       then: GTK makes it once it needs it.
//   QUILLOMAR_PROBE_FIRST_SIZE_ALWAYS=1  the window is made at 350 x 350, whatever size the viewer
//       asks for, and gets its size from a reshape once it is there, as with a size not known
//       before the window is made.
//   QUILLOMAR_PROBE_NO_PART_COPY=1  memory asked for on the main thread between a raster
//       position and the drawing at it is refused: a picture that the window cuts at the right
//       is drawn in whole rows, cut by GL, instead of from a copy of the part in view. (Not in a
//       viewer built with AddressSanitizer, whose own allocator comes first.)
//   QUILLOMAR_PROBE_WARM_UP_AT_QUESTION=1  the GL driver is loaded off the main thread, and so
//       the warm-up begins, only once the start-up question is drawn (the picture's file is
//       opened then) or answered: the warm-up starts no earlier than the question's first frame.
//   QUILLOMAR_PROBE_EARLY_ICON=1  the start-up question's window is given the program's icon (its
//       sizes, some 360 KB of _NET_WM_ICON) just before it is shown, and not once its first frame
//       is painted.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "viewer/window_icon_pixbufs.h"

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? atoi(value) : 0;
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "startup_probe: %s\n", what);
  _exit(70);
}

// X connections being opened, and the server grabs held, by the whole process.
std::atomic<int> opening{0};
std::atomic<int> grabs{0};

// The off-screen buffers made, and what is known of each context, under the lock.
pthread_mutex_t recordLock = PTHREAD_MUTEX_INITIALIZER;
const int MOST = 16;
GLXPbuffer pbuffers[MOST];
int pbufferCount = 0;
// What each context drew into one (a bit per pixel format), the thread it is current on (0:
// none), and whether a thread made it current while another still had it.
struct Context {
  GLXContext context;
  unsigned formats;
  long owner;
  bool takenWhileCurrent;
} contexts[MOST];
int contextCount = 0;
bool reported = false;

bool isPbuffer(GLXDrawable drawable) {
  for (int i = 0; i < pbufferCount; ++i)
    if (pbuffers[i] == drawable) return true;
  return false;
}

unsigned formatBit(GLenum format) {
  return format == GL_LUMINANCE ? 1u : format == GL_RGB ? 2u : format == GL_RGBA ? 4u : 0u;
}

// The record of `context`, made on first sight; null when the table is full.
Context* recordOf(GLXContext context) {
  int i = 0;
  while (i < contextCount && contexts[i].context != context) ++i;
  if (i == contextCount && contextCount < MOST) contexts[contextCount++] = {context, 0, 0, false};
  return i < contextCount ? &contexts[i] : nullptr;
}

// Before a make-current on this thread; after it, with whether it succeeded.
void beforeMakeCurrent(GLXContext context) {
  pthread_mutex_lock(&recordLock);
  Context* record = context != nullptr ? recordOf(context) : nullptr;
  if (record != nullptr && record->owner != 0 && record->owner != syscall(SYS_gettid))
    record->takenWhileCurrent = true;
  pthread_mutex_unlock(&recordLock);
}
void afterMakeCurrent(GLXContext context, bool made) {
  if (!made) return;
  pthread_mutex_lock(&recordLock);
  const long self = syscall(SYS_gettid);
  for (int i = 0; i < contextCount; ++i)
    if (contexts[i].owner == self) contexts[i].owner = 0;
  Context* record = context != nullptr ? recordOf(context) : nullptr;
  if (record != nullptr) record->owner = self;
  pthread_mutex_unlock(&recordLock);
}

// The configuration `context` was made with, or null.
GLXFBConfig configOf(Display* display, GLXContext context) {
  int id = 0;
  if (context == nullptr || glXQueryContext(display, context, GLX_FBCONFIG_ID, &id) != Success)
    return nullptr;
  const int wanted[] = {GLX_FBCONFIG_ID, id, None};
  int count = 0;
  GLXFBConfig* list = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  GLXFBConfig config = list != nullptr && count > 0 ? list[0] : nullptr;
  if (list != nullptr) XFree(list);
  return config;
}

// Whole or not at all, for a reader that polls for it.
void writeWhole(const char* path, const char* text) {
  char part[4096];
  snprintf(part, sizeof part, "%s.part", path);
  FILE* out = fopen(part, "w");
  if (out == nullptr) return;
  fputs(text, out);
  if (fclose(out) == 0) rename(part, path);
}

void reportWindowContext(Display* display, GLXDrawable window) {
  const char* path = getenv("QUILLOMAR_PROBE_REPORT");
  if (path == nullptr) return;
  const GLXContext context = glXGetCurrentContext();
  const Context* record = recordOf(context);
  const bool warmed = record != nullptr && record->formats == 7u;
  const bool handedOver = record != nullptr && !record->takenWhileCurrent;
  const GLXFBConfig config = configOf(display, context);
  int doubleBuffered = 0, visual = 0;
  if (config != nullptr) {
    glXGetFBConfigAttrib(display, config, GLX_DOUBLEBUFFER, &doubleBuffered);
    glXGetFBConfigAttrib(display, config, GLX_VISUAL_ID, &visual);
  }
  XWindowAttributes attributes;
  const bool sameVisual = XGetWindowAttributes(display, window, &attributes) != 0 &&
                          XVisualIDFromVisual(attributes.visual) == static_cast<VisualID>(visual);
  const auto answer = [](bool yes) { return yes ? "yes" : "no"; };
  char text[256];
  snprintf(text, sizeof text, "warmed %s\nhanded over %s\ndouble-buffered %s\nwindow's visual %s\n",
           answer(warmed), answer(handedOver), answer(doubleBuffered != 0), answer(sameVisual));
  writeWhole(path, text);
}

bool aheadReported = false;

void reportDrawnAhead(GLsizei width, GLsizei height) {
  const char* report = getenv("QUILLOMAR_PROBE_REPORT");
  if (report == nullptr || aheadReported || (width <= 1 && height <= 1)) return;
  aheadReported = true;
  char path[4096], size[64];
  snprintf(path, sizeof path, "%s.ahead", report);
  snprintf(size, sizeof size, "%d x %d\n", width, height);
  writeWhole(path, size);
}

// The toolkit's connection is the one opened inside glutInit.
thread_local bool insideGlutInit = false;

}  // namespace

extern "C" void glutInit(int* argc, char** argv) {
  static const auto start = next<void (*)(int*, char**)>("glutInit");
  insideGlutInit = true;
  start(argc, argv);
  insideGlutInit = false;
}

extern "C" Display* XOpenDisplay(const char* name) {
  static const auto open = next<Display* (*)(const char*)>("XOpenDisplay");
  ++opening;
  if (grabs > 0) fail("an X connection was opened while the process held the server");
  const int slowMs = setting("QUILLOMAR_PROBE_SLOW_OPEN_MS");
  if (slowMs > 0 && insideGlutInit) usleep(static_cast<useconds_t>(slowMs) * 1000);
  Display* display = open(name);
  --opening;
  return display;
}

extern "C" int XGrabServer(Display* display) {
  static const auto grab = next<int (*)(Display*)>("XGrabServer");
  ++grabs;
  if (opening > 0)
    fail("the server was grabbed while an X connection of the process was being opened");
  return grab(display);
}

extern "C" int XUngrabServer(Display* display) {
  static const auto ungrab = next<int (*)(Display*)>("XUngrabServer");
  --grabs;
  return ungrab(display);
}

extern "C" GLXPbuffer glXCreatePbuffer(Display* display, GLXFBConfig config, const int* list) {
  static const auto create =
      next<GLXPbuffer (*)(Display*, GLXFBConfig, const int*)>("glXCreatePbuffer");
  if (setting("QUILLOMAR_PROBE_NO_PBUFFER") != 0) return 0;
  if (setting("QUILLOMAR_PROBE_ONE_PIXEL_PBUFFERS") != 0)
    for (const int* attribute = list; attribute != nullptr && *attribute != None; attribute += 2)
      if ((attribute[0] == GLX_PBUFFER_WIDTH || attribute[0] == GLX_PBUFFER_HEIGHT) &&
          attribute[1] > 1)
        return 0;
  const GLXPbuffer made = create(display, config, list);
  pthread_mutex_lock(&recordLock);
  if (made != 0 && pbufferCount < MOST) pbuffers[pbufferCount++] = made;
  pthread_mutex_unlock(&recordLock);
  return made;
}

extern "C" void glXDestroyPbuffer(Display* display, GLXPbuffer pbuffer) {
  static const auto destroy = next<void (*)(Display*, GLXPbuffer)>("glXDestroyPbuffer");
  if (pbuffer != 0 &&
      (glXGetCurrentDrawable() == pbuffer || glXGetCurrentReadDrawable() == pbuffer))
    fail("an off-screen buffer was freed while current");
  destroy(display, pbuffer);
}

// Whether this thread's last drawing call was a clear.
thread_local bool justCleared = false;

extern "C" void glClear(GLbitfield mask) {
  static const auto clear = next<void (*)(GLbitfield)>("glClear");
  clear(mask);
  justCleared = true;
}

extern "C" void glFlush() {
  static const auto flush = next<void (*)()>("glFlush");
  static const bool afterClearToo = setting("QUILLOMAR_PROBE_NO_FLUSH_AFTER_CLEAR") == 0;
  const bool afterClear = justCleared;
  justCleared = false;
  if (afterClearToo || !afterClear) flush();
}

// Whether the start-up question has been answered, for a load held until then, and whether it
// is drawn, for a warm-up held until then.
pthread_mutex_t questionLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t questionMoved = PTHREAD_COND_INITIALIZER;
bool answered = false;
bool questionDrawn = false;

extern "C" gint gtk_dialog_run(GtkDialog* dialog) {
  static const auto run = next<gint (*)(GtkDialog*)>("gtk_dialog_run");
  const int response = run(dialog);
  pthread_mutex_lock(&questionLock);
  answered = true;
  pthread_cond_broadcast(&questionMoved);
  pthread_mutex_unlock(&questionLock);
  return response;
}

bool namesTga(const char* path) {
  const size_t length = path != nullptr ? strlen(path) : 0;
  return length >= 4 && strcmp(path + length - 4, ".tga") == 0;
}

extern "C" int open(const char* path, int flags, ...) {
  static const auto openFile = next<int (*)(const char*, int, ...)>("open");
  static const bool loadAtAnswer = setting("QUILLOMAR_PROBE_LOAD_AT_ANSWER") != 0;
  int mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, int);
    va_end(rest);
  }
  if (!onMainThread() && namesTga(path)) {  // the loader, which starts once the question is drawn
    pthread_mutex_lock(&questionLock);
    questionDrawn = true;
    pthread_cond_broadcast(&questionMoved);
    while (loadAtAnswer && !answered) pthread_cond_wait(&questionMoved, &questionLock);
    pthread_mutex_unlock(&questionLock);
  }
  return openFile(path, flags, mode);
}

// Reached only off glutInit, which the viewer answers itself: the warm-up's loading of the driver.
extern "C" const char* glXQueryExtensionsString(Display* display, int screen) {
  static const auto query = next<const char* (*)(Display*, int)>("glXQueryExtensionsString");
  static const bool warmUpAtQuestion = setting("QUILLOMAR_PROBE_WARM_UP_AT_QUESTION") != 0;
  if (warmUpAtQuestion && !onMainThread()) {
    pthread_mutex_lock(&questionLock);
    while (!questionDrawn && !answered) pthread_cond_wait(&questionMoved, &questionLock);
    pthread_mutex_unlock(&questionLock);
  }
  return query(display, screen);
}

std::atomic<bool> gtkStarted{false};

extern "C" int gtk_init_check(int* argc, char*** argv) {
  static const auto start = next<int (*)(int*, char***)>("gtk_init_check");
  gtkStarted = true;
  return start(argc, argv);
}

extern "C" PangoFontMap* pango_cairo_font_map_get_default() {
  static const auto get = next<PangoFontMap* (*)()>("pango_cairo_font_map_get_default");
  if (!gtkStarted && setting("QUILLOMAR_PROBE_LATE_FONT_MAP") != 0) return nullptr;
  return get();
}

namespace {

// The window given its icon before it was shown: the viewer's own call once its first frame is
// painted would give the same icon again, and goes no further.
GtkWindow* givenIconEarly = nullptr;

}  // namespace

extern "C" void gtk_window_set_icon_list(GtkWindow* window, GList* icons) {
  static const auto give = next<void (*)(GtkWindow*, GList*)>("gtk_window_set_icon_list");
  if (window != givenIconEarly) give(window, icons);
}

// The question's window, the one window the viewer shows with GTK: realized by then, it sends the
// icon to the X server at once, before the window is mapped.
extern "C" void gtk_widget_show_all(GtkWidget* widget) {
  static const auto show = next<void (*)(GtkWidget*)>("gtk_widget_show_all");
  static const bool earlyIcon = setting("QUILLOMAR_PROBE_EARLY_ICON") != 0;
  if (earlyIcon && givenIconEarly == nullptr && GTK_IS_WINDOW(widget)) {
    GList* icons = windowIconPixbufs();
    gtk_window_set_icon_list(GTK_WINDOW(widget), icons);
    g_list_free_full(icons, g_object_unref);
    givenIconEarly = GTK_WINDOW(widget);
  }
  show(widget);
}

extern "C" void glutInitWindowSize(int width, int height) {
  static const auto size = next<void (*)(int, int)>("glutInitWindowSize");
  const int FIRST_SIDE = 350;
  if (setting("QUILLOMAR_PROBE_FIRST_SIZE_ALWAYS") != 0) width = height = FIRST_SIDE;
  size(width, height);
}

// Whether the main thread has set a raster position and not drawn there yet, when the part
// copy is to be refused.
const bool noPartCopy = setting("QUILLOMAR_PROBE_NO_PART_COPY") != 0;
std::atomic<bool> placing{false};

extern "C" void glRasterPos2i(GLint x, GLint y) {
  static const auto place = next<void (*)(GLint, GLint)>("glRasterPos2i");
  place(x, y);
  if (noPartCopy && onMainThread()) placing = true;
}

extern "C" void glutBitmapCharacter(void* font, int character) {
  static const auto draw = next<void (*)(void*, int)>("glutBitmapCharacter");
  placing = false;
  draw(font, character);
}

extern "C" void* __libc_malloc(size_t size) noexcept;
extern "C" void* malloc(size_t size) noexcept {
  if (placing && onMainThread()) return nullptr;
  return __libc_malloc(size);
}

extern "C" void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type,
                             const GLvoid* pixels) {
  static const auto draw =
      next<void (*)(GLsizei, GLsizei, GLenum, GLenum, const GLvoid*)>("glDrawPixels");
  justCleared = false;
  placing = false;
  draw(width, height, format, type, pixels);
  pthread_mutex_lock(&recordLock);
  const GLXContext context = glXGetCurrentContext();
  Context* record =
      context != nullptr && isPbuffer(glXGetCurrentDrawable()) ? recordOf(context) : nullptr;
  if (record != nullptr) record->formats |= formatBit(format);
  if (record != nullptr) reportDrawnAhead(width, height);
  pthread_mutex_unlock(&recordLock);
}

extern "C" Bool glXMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read,
                                      GLXContext context) {
  static const auto make =
      next<Bool (*)(Display*, GLXDrawable, GLXDrawable, GLXContext)>("glXMakeContextCurrent");
  beforeMakeCurrent(context);
  const Bool made = make(display, draw, read, context);
  afterMakeCurrent(context, made != False);
  return made;
}

extern "C" Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
  static const auto make = next<Bool (*)(Display*, GLXDrawable, GLXContext)>("glXMakeCurrent");
  beforeMakeCurrent(context);
  const Bool made = make(display, drawable, context);
  afterMakeCurrent(context, made != False);
  return made;
}

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
  static const auto swap = next<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
  pthread_mutex_lock(&recordLock);
  if (!reported && !isPbuffer(drawable)) {
    reported = true;
    reportWindowContext(display, drawable);
  }
  pthread_mutex_unlock(&recordLock);
  swap(display, drawable);
}
