#include "render/render.h"

#include <GL/glut.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/file_error.h"
#include "render/view.h"
#include "tga/tga_format.h"

TgaImage image = {};
bool fullScreen = false;
PixelRect monitorView = {};
int rasterX = 0;
int rasterY = 0;

namespace {

const char* const CAPTURE_FILE = "writeout.tga";

// Another client or the window manager may give the window any size, but a frame larger than
// the screen is more than X takes: Mesa's software path sends it whole at the swap (libxcb aborts
// on 4 GiB, XPutImage crashes at 65535 rows). Such a window is asked for the screen's size again,
// and nothing is drawn or swapped until the reshape to it.
bool windowOversize = false;

// One frame of the picture, left in the back buffer.
void drawPicture() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows back to back, as the reader stores them
  glRasterPos2i(rasterX, rasterY);
  // A failed load leaves format 0, which GL refuses: the frame stays black.
  glDrawPixels(image.width, image.height, image.format, GL_UNSIGNED_BYTE, image.pixels);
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
}

void captureScreen() {
  const PixelRect area = shownArea();
  const int width = area.width;
  const int height = area.height;
  if (windowOversize) {
    reportFileError(CAPTURE_FILE, "the window is larger than the screen");
    return;
  }
  // The header's words would cut a larger side down to another, smaller picture.
  if (width < 0 || height < 0 || width > TGA_MAX_SIDE || height > TGA_MAX_SIDE) {
    char cause[96];
    snprintf(cause, sizeof cause, "%d x %d pixels cannot be saved (sides of 0 to %d)", width,
             height, TGA_MAX_SIDE);
    reportFileError(CAPTURE_FILE, cause);
    return;
  }

  void* buffer = nullptr;
  unsigned char* pixels = tgaNewSaveBuffer(width, height, &buffer);
  if (pixels == nullptr) {
    reportFileError(CAPTURE_FILE, strerror(ENOMEM));
    return;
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
    reportFileError(CAPTURE_FILE, saveError != 0 ? strerror(saveError) : tgaResultText(saved));
  free(buffer);
}
