#include <GL/glut.h>

#include <cstdio>

#include "render/render.h"
#include "viewer/preload.h"
#include "viewer/question.h"
#include "viewer/toolkit_start.h"
#include "viewer/viewer.h"

const char* imageFile = "image.tga";

namespace {

const char* const WINDOW_TITLE = "Quillomar (Brannovek)";
const int WINDOW_SIZE = 350;
const int WINDOW_POSITION = 100;

// The window's size for the image's: the image's own within the screen. The X server refuses a
// window of no size, which would end the process, so the window keeps its first size unless the
// header gave a real one (whatever became of the pixels). A larger picture gets the screen's size
// and is drawn from the window's lower-left corner.
void fitWindowToImage(int* width, int* height) {
  if (image.width <= 0 || image.height <= 0) return;
  *width = fittedWindowSide(image.width, glutGet(GLUT_SCREEN_WIDTH));
  *height = fittedWindowSide(image.height, glutGet(GLUT_SCREEN_HEIGHT));
}

void startLoadingImage() { startLoading(imageFile); }

// printf of a null %s is undefined, and the compiler may turn this printf into puts.
void printDriverText(GLenum name) {
  const GLubyte* text = glGetString(name);
  printf("%s\n", text != nullptr ? reinterpret_cast<const char*>(text) : "(null)");
}

}  // namespace

int runViewer(int argc, char** argv) {
  startQuestionToolkit();
  startToolkit(&argc, argv);
  prepareFullScreenQuestion();
  finishStartingToolkit();
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  // The image is read while the user reads the question, once it is drawn: before, the load
  // would slow down GTK's start and first frame.
  askFullScreen(startLoadingImage);
  if (!fullScreen) {  // the game mode brings a window of its own
    // Made at the picture's size: a first frame at another size would be drawn for nothing.
    finishLoading(imageFile);
    int width = WINDOW_SIZE, height = WINDOW_SIZE;
    fitWindowToImage(&width, &height);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(WINDOW_POSITION, WINDOW_POSITION);
    glutCreateWindow(WINDOW_TITLE);
  }
  setWindowClass();
  initScene();
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutKeyboardFunc(keyboard);
  glutMainLoop();
  return 0;
}

void initScene() {
  printDriverText(GL_VENDOR);
  printDriverText(GL_RENDERER);
  printDriverText(GL_VERSION);
  printf("\nTouches :\n");
  printf("\ts - sauvegarder l'image sous \"writeout.tga\"\n");
  printf("\tESC - Quitter\n");
  fflush(stdout);  // shown at once, even on a pipe

  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glShadeModel(GL_SMOOTH);

  const ImageLoad loaded = finishLoading(imageFile);
  if (loaded.result != TGA_OK) {
    printf("erreur chargement TGA\n");
    fflush(stdout);
    reportLoadFailure(loaded.result, loaded.seen, loaded.error);
  }
  if (!fullScreen) {  // a window made at another size is given the picture's
    int width = WINDOW_SIZE, height = WINDOW_SIZE;
    fitWindowToImage(&width, &height);
    if (width != glutGet(GLUT_WINDOW_WIDTH) || height != glutGet(GLUT_WINDOW_HEIGHT))
      glutReshapeWindow(width, height);
  }
}
