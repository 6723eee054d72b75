// Start-up: the toolkit and the question, then the window and its first scene.
#include "viewer/startup.h"

#include <GL/glut.h>

#include <algorithm>
#include <cstdio>

#include "render/render.h"
#include "render/view.h"
#include "viewer/command_line.h"
#include "viewer/desktop_room.h"
#include "viewer/drawing_warmup.h"
#include "viewer/fullscreen.h"
#include "viewer/keyboard.h"
#include "viewer/preload.h"
#include "viewer/question.h"
#include "viewer/report.h"
#include "viewer/toolkit_start.h"
#include "viewer/window_class.h"
#include "viewer/window_icon.h"

const char* imageFile = "image.tga";
const char* displayName = nullptr;

namespace {

const char* const WINDOW_TITLE = "Quillomar (Brannovek)";
const int WINDOW_SIZE = 350;
const int WINDOW_POSITION = 100;

// Whether the picture gives the window its size: a header with a real one, whatever became of
// the pixels, but for a failed load whose reason is drawn in the window, which keeps the first
// size, with room for the reason.
bool sizedByPicture() {
  if (image.width <= 0 || image.height <= 0) return false;
  return !(showLoadFailureInWindow && image.format == 0);
}

// How far the window is from the screen's edge on one axis: from the near edge at its place, or
// from the far edge where the user's offset counts from there. The room for the window is the
// rest of the screen's side.
long edgeGap(bool given, bool fromFarEdge, int offset) {
  if (!given) return WINDOW_POSITION;
  return fromFarEdge ? -static_cast<long>(offset) : offset;
}

// Whether a window of this size has room on the screen at its place, the user's or the viewer's.
bool fitsAtItsPlace(long width, long height, int screenWidth, int screenHeight) {
  return width <=
             screenWidth - edgeGap(userGeometry.hasX, userGeometry.xFromRight, userGeometry.x) &&
         height <=
             screenHeight - edgeGap(userGeometry.hasY, userGeometry.yFromBottom, userGeometry.y);
}

// The window's first size: the size initScene gives it whenever that is known before there is
// a window, so that no frame is drawn at a size about to change. With no window manager's work
// area, the screen is the room, as initScene finds. Under a window manager, a picture that does
// not fit at the window's place gets a window of the first size, given its room once there is a
// window to learn the frame from: a window manager keeps a window that grows on the screen, not
// one that was made off it.
void firstWindowSize(int* width, int* height) {
  *width = *height = WINDOW_SIZE;
  if (!sizedByPicture()) return;
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  if (!desktopHasWorkArea()) {
    *width = fittedWindowSide(image.width, screenWidth);
    *height = fittedWindowSide(image.height, screenHeight);
    return;
  }
  if (!fitsAtItsPlace(image.width, image.height, screenWidth, screenHeight)) return;
  *width = image.width;
  *height = image.height;
}

bool userGaveGeometry() {
  return userGeometry.width > 0 || userGeometry.height > 0 || userGeometry.hasX ||
         userGeometry.hasY;
}

// The size and place the window is made with: the user's -geometry wins over the viewer's own,
// within the screen.
void firstWindowPlace(int* x, int* y, int* width, int* height) {
  firstWindowSize(width, height);
  *x = *y = WINDOW_POSITION;
  if (!userGaveGeometry()) return;
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  const int userWidth = chosenSide(userGeometry.width, *width, screenWidth);
  const int userHeight = chosenSide(userGeometry.height, *height, screenHeight);
  // Under a window manager, a size that does not fit at the window's place is reached as a
  // picture's is, by a window made on the screen that grows once its frame is known.
  if (fitsAtItsPlace(userWidth, userHeight, screenWidth, screenHeight) || !desktopHasWorkArea()) {
    *width = userWidth;
    *height = userHeight;
  }
  *x = chosenPlace(userGeometry.hasX, userGeometry.xFromRight, userGeometry.x, WINDOW_POSITION,
                   *width, screenWidth);
  *y = chosenPlace(userGeometry.hasY, userGeometry.yFromBottom, userGeometry.y, WINDOW_POSITION,
                   *height, screenHeight);
}

bool placedFromFarEdge() {
  return (userGeometry.hasX && userGeometry.xFromRight) ||
         (userGeometry.hasY && userGeometry.yFromBottom);
}

// Once the window is there and a window manager has told its frame. The X server refuses a window
// of no size, which would end the process, so the window keeps its first size unless the picture
// gives one. A larger picture gets what the screen, or a window manager's work area less the
// frame, has room for; so does a side the user gave. A window manager puts the frame's corner
// where the window is asked to be: a place the user counted from the screen's far edges is asked
// again with the frame counted in.
void fitWindow(int screenWidth, int screenHeight) {
  const bool pictureSized = sizedByPicture();
  if (!pictureSized && !userGaveGeometry()) return;
  const DesktopRoom room = desktopRoom();
  const int roomWidth = windowRoom(screenWidth, room.workWidth, room.frameLeft, room.frameRight);
  const int roomHeight = windowRoom(screenHeight, room.workHeight, room.frameTop, room.frameBottom);
  const int shownWidth = glutGet(GLUT_WINDOW_WIDTH), shownHeight = glutGet(GLUT_WINDOW_HEIGHT);
  const int width =
      chosenSide(userGeometry.width,
                 pictureSized ? fittedWindowSide(image.width, roomWidth) : shownWidth, roomWidth);
  const int height = chosenSide(
      userGeometry.height, pictureSized ? fittedWindowSide(image.height, roomHeight) : shownHeight,
      roomHeight);
  if (width != shownWidth || height != shownHeight) glutReshapeWindow(width, height);
  const int frameWidth = std::max(room.frameLeft, 0) + std::max(room.frameRight, 0);
  const int frameHeight = std::max(room.frameTop, 0) + std::max(room.frameBottom, 0);
  if (!placedFromFarEdge() || frameWidth + frameHeight == 0) return;
  glutPositionWindow(chosenPlace(userGeometry.hasX, userGeometry.xFromRight, userGeometry.x,
                                 WINDOW_POSITION, frameWidth + width, screenWidth),
                     chosenPlace(userGeometry.hasY, userGeometry.yFromBottom, userGeometry.y,
                                 WINDOW_POSITION, frameHeight + height, screenHeight));
}

// While the user reads the question, once it is drawn (before, the load's threads would slow
// down GTK's start and first frame): the image is read, only as much of it as the screen can
// show, so that the answer's window comes the sooner. Mesa's work for a first frame began off
// screen once the toolkit had started, and ends with the loaded picture drawn; askFullScreen
// waits for it once answered.
void whileAsking() {
  const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  startLoading(imageFile, screenWidth, screenHeight);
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
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  askFullScreen(whileAsking);
  if (!fullScreen) {  // the game mode brings a window of its own
    finishLoading(imageFile);
    int x, y, width, height;
    firstWindowPlace(&x, &y, &width, &height);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(x, y);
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
  if (!fullScreen) fitWindow(screenWidth, screenHeight);
}
