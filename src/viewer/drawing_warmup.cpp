// A GL context's first frame costs Mesa's software renderer tens of milliseconds: the context
// itself, the shaders that glDrawPixels needs, compiled or found in Mesa's disk cache, and the
// first drawing at the picture's size. As soon as the toolkit has started, while GTK builds and
// shows the start-up question, a thread makes the context the answer's window is to have, on the
// toolkit's own connection, draws a pixel of each kind of picture with it into an off-screen
// pbuffer, and then the loaded picture (no window is made before the answer). Once answered, the
// context is made current here and the toolkit's window takes it as it is, shaders and all.
#include "viewer/drawing_warmup.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <pthread.h>

#include "viewer/preload.h"
#include "viewer/toolkit_start.h"

namespace {

pthread_t warmer;
bool warming = false;
// What the thread leaves for the window: the context and the pbuffer it was drawn in.
GLXContext warmContext = nullptr;
GLXPbuffer warmBuffer = 0;

// The frame buffer configuration the toolkit takes for its window: the first that has what the
// display mode (RGB, double-buffered, with depth) asks for. A context is made current only on
// drawables of its own configuration, so it must also be able to draw off screen.
GLXFBConfig windowConfig(Display* display) {
  int major = 0, minor = 0;
  if (!glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3))
    return nullptr;
  // clang-format off
  const int attributes[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                            GLX_DOUBLEBUFFER, True,
                            GLX_DEPTH_SIZE, 1,
                            None};
  // clang-format on
  int count = 0;
  GLXFBConfig* list = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  GLXFBConfig config = list != nullptr && count > 0 ? list[0] : nullptr;
  if (list != nullptr) XFree(list);
  int drawables = 0;
  if (config != nullptr &&
      (glXGetFBConfigAttrib(display, config, GLX_DRAWABLE_TYPE, &drawables) != Success ||
       (drawables & GLX_PBUFFER_BIT) == 0))
    config = nullptr;
  return config;
}

// One pixel of each format a picture is drawn with: each has shaders of its own. The context's
// state is left as it was made, but for the viewport, which the window's first reshape sets.
void drawEveryKindOfPixel() {
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const unsigned char pixel[4] = {};
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const GLenum formats[] = {GL_LUMINANCE, GL_RGB, GL_RGBA};
  for (const GLenum format : formats) glDrawPixels(1, 1, format, GL_UNSIGNED_BYTE, pixel);
  glFinish();
  glPopClientAttrib();
}

// Mesa sets a context's drawing up anew for each size it draws at, which the window's first
// frame would pay for: once the picture is loaded, it is drawn here as that frame draws it, at
// its size, into a pbuffer of its size. An answer that comes first leaves it undrawn.
void drawLoadedPicture(Display* display, GLXFBConfig config) {
  const TgaImage* picture = lookAtLoadedPicture();
  if (picture == nullptr || picture->pixels == nullptr || picture->format == 0 ||
      picture->width <= 0 || picture->height <= 0)
    return;
  const int size[] = {GLX_PBUFFER_WIDTH, picture->width, GLX_PBUFFER_HEIGHT, picture->height, None};
  const GLXPbuffer sized = glXCreatePbuffer(display, config, size);
  if (sized == 0) return;
  // Making it current takes a few milliseconds, and an answer given meanwhile need not wait
  // for the drawing too.
  if (glXMakeContextCurrent(display, sized, sized, warmContext) && !lookingAtPictureStopped()) {
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glWindowPos2i(0, 0);  // the projection stays as made
    glDrawPixels(picture->width, picture->height, picture->format, GL_UNSIGNED_BYTE,
                 picture->pixels);
    glFinish();
    glPopClientAttrib();
  }
  // Back on the pixel's buffer before this one goes: left last current on it, the context kept
  // its memory for the process's life (8 MiB at 1024 x 1024).
  glXMakeContextCurrent(display, warmBuffer, warmBuffer, warmContext);
  glXDestroyPbuffer(display, sized);
}

void* warmUp(void*) {
  loadGlDriver();
  Display* display = toolkitConnection();
  const GLXFBConfig config = display != nullptr ? windowConfig(display) : nullptr;
  if (config == nullptr) return nullptr;
  const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
  warmBuffer = glXCreatePbuffer(display, config, size);
  warmContext = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (warmBuffer != 0 && warmContext != nullptr &&
      glXMakeContextCurrent(display, warmBuffer, warmBuffer, warmContext)) {
    drawEveryKindOfPixel();
    drawLoadedPicture(display, config);
    glXMakeContextCurrent(display, None, None, nullptr);  // for the main thread to take
  } else {
    releaseWarmUpBuffer();
  }
  return nullptr;
}

}  // namespace

void startWarmingUpDrawing() {
  if (!warming) warming = pthread_create(&warmer, nullptr, warmUp, nullptr) == 0;
}

void finishWarmingUpDrawing() {
  stopLookingAtPicture();  // an answer given before the picture is loaded does not wait for it
  if (warming) pthread_join(warmer, nullptr);
  warming = false;
  loadGlDriver();  // done already unless the thread never started
  if (warmContext == nullptr) return;
  if (glXMakeContextCurrent(toolkitConnection(), warmBuffer, warmBuffer, warmContext))
    glutSetOption(GLUT_RENDERING_CONTEXT, GLUT_USE_CURRENT_CONTEXT);
  else
    releaseWarmUpBuffer();
}

// Current nowhere by now: the window made the context current on itself, or the context never
// was on the pbuffer. The context stays while it is the window's.
void releaseWarmUpBuffer() {
  Display* display = toolkitConnection();
  if (warmBuffer != 0) glXDestroyPbuffer(display, warmBuffer);
  if (warmContext != nullptr && glXGetCurrentContext() != warmContext)
    glXDestroyContext(display, warmContext);
  warmBuffer = 0;
  warmContext = nullptr;
}
