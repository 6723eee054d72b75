// The baseline of the viewer's redraw: a program of its own, sharing no code with the viewer,
// that shows one of the benchmark's pictures in a window of its size at the screen's corner and
// makes every frame of the calls a frame of a picture needs: a clear of the colour and the depth
// buffer, one glDrawPixels of the whole picture and a swap.
//
//   bare_frame FILE.tga
// FILE.tga as the benchmark writes it: 24 bits, lower-left origin, no image ID, no colour map.
#include <GL/freeglut.h>

#include <cstdio>
#include <vector>

namespace {

int width = 0, height = 0;
std::vector<unsigned char> pixels;

bool readPicture(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr) return false;
  unsigned char header[18];
  bool read = fread(header, 1, sizeof header, file) == sizeof header && header[0] == 0 &&
              header[1] == 0 && header[2] == 2 && header[16] == 24 && (header[17] & 0x30) == 0;
  if (read) {
    width = header[12] | header[13] << 8;
    height = header[14] | header[15] << 8;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    read = width > 0 && height > 0 && fread(pixels.data(), 1, pixels.size(), file) == pixels.size();
  }
  fclose(file);
  return read;
}

void display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glRasterPos2i(0, 0);
  glDrawPixels(width, height, GL_BGR, GL_UNSIGNED_BYTE, pixels.data());
  glutSwapBuffers();
}

void reshape(int windowWidth, int windowHeight) {
  glViewport(0, 0, windowWidth, windowHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, windowWidth, 0.0, windowHeight, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

}  // namespace

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  if (argc != 2 || !readPicture(argv[1])) {
    fprintf(stderr, "usage: bare_frame FILE.tga (24 bits, lower-left origin, no image ID)\n");
    return 2;
  }
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(width, height);
  glutCreateWindow("bare_frame");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutMainLoop();
  return 0;
}
