#include "render/render.h"

#include <GL/glut.h>

#include <cstdint>
#include <cstdlib>

#include "render/view.h"
#include "viewer/viewer.h"

int rasterX = 0;
int rasterY = 0;

namespace {

const char* const CAPTURE_FILE = "writeout.tga";
const int TGA_MAX_SIDE = 32767;  // the header's sizes are signed 16-bit
const size_t TGA_HEADER_BYTES = 18;
const size_t PAGE_BYTES = 4096;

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

}  // namespace

void display() {
  drawPicture();
  glutSwapBuffers();
}

void reshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width - 1.0, 0.0, height - 1.0, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  // Centred on the window, or on the screen in full-screen mode, whatever size we were given.
  rasterY =
      centredOrigin(glutGet(fullScreen ? GLUT_SCREEN_HEIGHT : GLUT_WINDOW_HEIGHT), image.height);
  rasterX = centredOrigin(glutGet(fullScreen ? GLUT_SCREEN_WIDTH : GLUT_WINDOW_WIDTH), image.width);
}

void captureScreen() {
  const int height = glutGet(fullScreen ? GLUT_SCREEN_HEIGHT : GLUT_WINDOW_HEIGHT);
  const int width = glutGet(fullScreen ? GLUT_SCREEN_WIDTH : GLUT_WINDOW_WIDTH);
  if (width < 0 || height < 0 || width > TGA_MAX_SIDE || height > TGA_MAX_SIDE) return;

  // The pixels start as far into a page as they will stand in the file (after the 18-byte
  // header): on processors where a copy whose source trails its destination by a few bytes in a
  // 4 KiB page runs at half speed, the system's copy of each write then runs at full speed.
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  unsigned char* buffer = nullptr;
  unsigned char* pixels = nullptr;
  if (size != 0) {
    if ((buffer = static_cast<unsigned char*>(calloc(size + PAGE_BYTES, 1))) == nullptr) return;
    pixels = buffer + (TGA_HEADER_BYTES - reinterpret_cast<uintptr_t>(buffer)) % PAGE_BYTES;
  }

  // What the back buffer holds after a swap is the platform's business: draw the picture again
  // so that the capture is what the screen shows.
  drawPicture();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  // Show the frame just drawn, the same picture: Mesa's software driver learns a window's new
  // size only at a swap, and without one the next resize would be drawn at the old size.
  glutSwapBuffers();
  saveTga(CAPTURE_FILE, static_cast<int16_t>(width), static_cast<int16_t>(height), pixels);
  free(buffer);
}
