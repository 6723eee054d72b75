// A GL context's first frame costs Mesa's software renderer tens of milliseconds: the context
// itself and the shaders that glDrawPixels needs, compiled or found in Mesa's disk cache. Much
// of that is kept per X connection, so while the start-up question waits, a context on the
// toolkit's own connection draws one pixel into an off-screen pbuffer (no window is made before
// the answer), and the context that the answer's window brings finds it done.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <pthread.h>

#include "viewer/toolkit_start.h"
#include "viewer/viewer.h"

namespace {

pthread_t warmer;
bool warming = false;

// The frame buffer the toolkit asks for its window (RGB, double-buffered, with depth), that
// also draws off screen.
GLXFBConfig windowLikeConfig(Display* display, GLXFBConfig** list) {
  int major = 0, minor = 0;
  if (!glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3))
    return nullptr;
  const int attributes[] = {GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_DOUBLEBUFFER,
                            True,
                            GLX_RED_SIZE,
                            1,
                            GLX_GREEN_SIZE,
                            1,
                            GLX_BLUE_SIZE,
                            1,
                            GLX_DEPTH_SIZE,
                            1,
                            None};
  int count = 0;
  *list = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  return *list != nullptr && count > 0 ? (*list)[0] : nullptr;
}

void* warmUp(void*) {
  Display* display = toolkitConnection();
  if (display == nullptr) return nullptr;
  GLXFBConfig* list = nullptr;
  const GLXFBConfig config = windowLikeConfig(display, &list);
  if (config != nullptr) {
    const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(display, config, size);
    const GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (pbuffer != 0 && context != nullptr &&
        glXMakeContextCurrent(display, pbuffer, pbuffer, context)) {
      const unsigned char pixel[3] = {};
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glDrawPixels(1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
      glFinish();
      glXMakeContextCurrent(display, None, None, nullptr);
    }
    if (context != nullptr) glXDestroyContext(display, context);
    if (pbuffer != 0) glXDestroyPbuffer(display, pbuffer);
  }
  if (list != nullptr) XFree(list);
  return nullptr;
}

}  // namespace

void startWarmingUpDrawing() {
  if (!warming) warming = pthread_create(&warmer, nullptr, warmUp, nullptr) == 0;
}

void finishWarmingUpDrawing() {
  if (warming) pthread_join(warmer, nullptr);
  warming = false;
}
