#include <GL/glut.h>

#include <cstdio>

#include "render/render.h"
#include "render/view.h"
#include "viewer/preload.h"
#include "viewer/question.h"
#include "viewer/toolkit_start.h"
#include "viewer/viewer.h"

const char* imageFile = "image.tga";
const char* displayName = nullptr;

namespace {

const char* const WINDOW_TITLE = "Quillomar (Brannovek)";
const int WINDOW_SIZE = 350;
const int WINDOW_POSITION = 100;

// The window's first size: the size initScene gives it whenever that is known before there is
// a window, so that no frame is drawn at a size about to change. With no window manager's work
// area, the screen is the room, as initScene finds. Under a window manager, a picture that does
// not fit at the window's place gets a window of the first size, given its room once there is a
// window to learn the frame from: a window manager keeps a window that grows on the screen, not
// one that was made off it.
void firstWindowSize(int* width, int* height) {
  *width = *height = WINDOW_SIZE;
  if (image.width <= 0 || image.height <= 0) return;
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  if (!desktopHasWorkArea()) {
    *width = fittedWindowSide(image.width, screenWidth);
    *height = fittedWindowSide(image.height, screenHeight);
    return;
  }
  if (WINDOW_POSITION + image.width > screenWidth || WINDOW_POSITION + image.height > screenHeight)
    return;
  *width = image.width;
  *height = image.height;
}

// While the user reads the question, once it is drawn (before, they would slow down GTK's start
// and first frame): the image is read, only as much of it as the screen can show, and Mesa's
// work for a first frame is done off screen, so that the answer's window comes the sooner.
// askFullScreen waits for the latter once answered.
void whileAsking() {
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  startLoading(imageFile, screenWidth, screenHeight);
  startWarmingUpDrawing();
}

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
  askFullScreen(whileAsking);
  if (!fullScreen) {  // the game mode brings a window of its own
    finishLoading(imageFile);
    int width, height;
    firstWindowSize(&width, &height);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(WINDOW_POSITION, WINDOW_POSITION);
    glutCreateWindow(WINDOW_TITLE);
  }
  releaseWarmUpBuffer();
  setWindowClass();
  setWindowIcon();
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
    fflush(stdout);  // before the reason on standard error; test_view and test_cli wait for it
    reportLoadFailure(loaded.result, loaded.seen, loaded.error);
  } else {
    reportShortFile(loaded.seen);
  }
  // A window is never larger than the screen, and a larger picture is drawn from the window's
  // lower-left corner: the rest of it is never seen, and its memory goes (a load begun while
  // the question waited read no more than that).
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  if (loaded.result == TGA_OK) cropTga(image, screenWidth, screenHeight);
  // The X server refuses a window of no size, which would end the process, so the window keeps
  // its first size unless the header gave a real one (whatever became of the pixels). A larger
  // picture gets what the screen, or a window manager's work area less the frame, has room for.
  if (!fullScreen && image.width > 0 && image.height > 0) {
    const DesktopRoom room = desktopRoom();
    const int width = fittedWindowSide(
        image.width, windowRoom(screenWidth, room.workWidth, room.frameLeft, room.frameRight));
    const int height = fittedWindowSide(
        image.height, windowRoom(screenHeight, room.workHeight, room.frameTop, room.frameBottom));
    if (width != glutGet(GLUT_WINDOW_WIDTH) || height != glutGet(GLUT_WINDOW_HEIGHT))
      glutReshapeWindow(width, height);
  }
}
