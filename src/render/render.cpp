// Drawing the picture into the window, and saving what is shown into "writeout.tga".
#include "render/render.h"

#include <GL/glut.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/message_layout.h"
#include "render/view.h"
#include "tga/tga_format.h"

TgaImage image = {};
bool fullScreen = false;
PixelRect monitorView = {};
int rasterX = 0;
int rasterY = 0;
std::string windowMessage;

const char* const CAPTURE_FILE = "writeout.tga";

namespace {

// The window's size at the last reshape; none before the first.
int windowWidth = -1;
int windowHeight = -1;

// What a frame draws: only the part of the picture that lies in the window, since Mesa draws a
// rectangle that the window cuts several times slower than one that fits. Whole rows are drawn
// from the picture itself; a part cut at the right comes from a copy of it, made again only when
// the picture or the window changes (reshape, the only writer of the window's size and the
// picture's place, takes it again), and never larger than the window.
struct Part {
  bool taken;
  const unsigned char* picture;  // what it was taken from
  int pictureWidth, pictureHeight;
  int width, height;
  const unsigned char* pixels;
};
Part part = {};
unsigned char* partCopy = nullptr;

const Part& partInView() {
  if (part.taken && part.picture == image.pixels && part.pictureWidth == image.width &&
      part.pictureHeight == image.height)
    return part;
  free(partCopy);
  partCopy = nullptr;
  part = {true, image.pixels, image.width, image.height, image.width, image.height, image.pixels};
  const PixelRect inView =
      pictureInView(windowWidth, windowHeight, rasterX, rasterY, image.width, image.height);
  if (image.pixels == nullptr || inView.width <= 0 || inView.height <= 0) return part;
  part.height = inView.height;  // the rows above the window are left out as they stand
  if (inView.width == image.width) return part;
  const size_t pixelBytes = tgaMemoryPixelBytes(image.bitsPerPixel);
  const size_t rowBytes = static_cast<size_t>(inView.width) * pixelBytes;
  const size_t pictureRowBytes = static_cast<size_t>(image.width) * pixelBytes;
  partCopy = static_cast<unsigned char*>(malloc(rowBytes * static_cast<size_t>(inView.height)));
  if (partCopy == nullptr) return part;  // the whole rows, cut by GL as before
  for (size_t row = 0; row < static_cast<size_t>(inView.height); ++row)
    memcpy(partCopy + row * rowBytes, image.pixels + row * pictureRowBytes, rowBytes);
  part.width = inView.width;
  part.pixels = partCopy;
  return part;
}

// Another client or the window manager may give the window any size, but a frame larger than
// the screen is more than X takes: Mesa's software path sends it whole at the swap (libxcb aborts
// on 4 GiB, XPutImage crashes at 65535 rows). Such a window is asked for the screen's size again,
// and nothing is drawn or swapped until the reshape to it.
bool windowOversize = false;

PixelRect shownArea();

// The message in the toolkit's bitmap font, in white, laid out within what is shown.
void drawMessage() {
  const PixelRect area = shownArea();
  glColor3f(1.0f, 1.0f, 1.0f);  // taken by the raster position, for the glyphs drawn from it
  for (const PlacedLine& line : messageLayout(windowMessage, area.width, area.height)) {
    glRasterPos2i(area.x + line.x, area.y + line.y);
    for (const char glyph : line.glyphs)
      glutBitmapCharacter(GLUT_BITMAP_9_BY_15, static_cast<unsigned char>(glyph));
  }
}

// One frame of the picture, and the message if there is one, left in the back buffer.
void drawPicture() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Mesa's software driver holds the clear until a flush: flushed now, its threads clear while
  // this one prepares the picture (a redraw of 1920 x 1080 takes some 5 percent less, a first
  // frame of a picture that Mesa has not drawn before some 5 ms less).
  glFlush();
  glLoadIdentity();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows back to back, as the reader stores them
  glRasterPos2i(rasterX, rasterY);
  // A failed load leaves format 0, which GL refuses: the frame stays black.
  const Part& shown = partInView();
  glDrawPixels(shown.width, shown.height, image.format, GL_UNSIGNED_BYTE, shown.pixels);
  if (!windowMessage.empty()) drawMessage();
  glFlush();
}

// What the picture is centred on and what a capture saves: the whole window, or in full-screen
// mode the part of the game-mode window that the monitor shows.
PixelRect shownArea() {
  if (!fullScreen) {
    const int height = glutGet(GLUT_WINDOW_HEIGHT);
    return {0, 0, glutGet(GLUT_WINDOW_WIDTH), height};
  }
  const int windowX = glutGet(GLUT_WINDOW_X);
  const int windowY = glutGet(GLUT_WINDOW_Y);
  return monitorArea(monitorView, windowX, windowY, glutGet(GLUT_WINDOW_HEIGHT));
}

}  // namespace

void display() {
  if (windowOversize) return;
  drawPicture();
  glutSwapBuffers();
}

void reshape(int width, int height) {
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH);
  const int screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  windowOversize = width > screenWidth || height > screenHeight;
  if (windowOversize) {
    glutReshapeWindow(fittedWindowSide(width, screenWidth), fittedWindowSide(height, screenHeight));
    return;
  }

  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Raster position (x, y) is pixel (x, y), also in a window one pixel wide or high.
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  // Centred on what is shown, whatever size we were given.
  const PixelRect area = shownArea();
  rasterY = area.y + centredOrigin(area.height, image.height);
  rasterX = area.x + centredOrigin(area.width, image.width);
  windowWidth = width;
  windowHeight = height;
  part.taken = false;  // taken again for the new size and place
}

bool captureScreen(char* cause, size_t causeSize) {
  const PixelRect area = shownArea();
  const int width = area.width;
  const int height = area.height;
  if (windowOversize) {
    snprintf(cause, causeSize, "the window is larger than the screen");
    return false;
  }
  // The header's words would cut a larger side down to another, smaller picture.
  if (width < 0 || height < 0 || width > TGA_MAX_SIDE || height > TGA_MAX_SIDE) {
    snprintf(cause, causeSize, "%d x %d pixels cannot be saved (sides of 0 to %d)", width, height,
             TGA_MAX_SIDE);
    return false;
  }

  void* buffer = nullptr;
  unsigned char* pixels = tgaNewSaveBuffer(width, height, &buffer);
  if (pixels == nullptr) {
    snprintf(cause, causeSize, "%s", strerror(ENOMEM));
    return false;
  }

  // What the back buffer holds after a swap is the platform's business: draw the picture again
  // so that the capture is what the screen shows.
  drawPicture();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(area.x, area.y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  // Show the frame just drawn, the same picture: Mesa's software driver learns a window's new
  // size only at a swap, and without one the next resize would be drawn at the old size.
  glutSwapBuffers();
  errno = 0;  // so that a failure which sets none is told by its result
  const TgaResult saved =
      saveTga(CAPTURE_FILE, static_cast<int16_t>(width), static_cast<int16_t>(height), pixels);
  const int saveError = errno;
  if (saved != TGA_OK)
    snprintf(cause, causeSize, "%s", saveError != 0 ? strerror(saveError) : tgaResultText(saved));
  free(buffer);
  return saved == TGA_OK;
}
