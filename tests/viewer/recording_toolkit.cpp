// The recording stand-ins: each call as one line on standard output, and the answers given.
#include "recording_toolkit.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

#include "render/render.h"
#include "viewer/command_line.h"
#include "viewer/desktop_room.h"
#include "viewer/drawing_warmup.h"
#include "viewer/keyboard.h"
#include "viewer/monitor.h"
#include "viewer/preload.h"
#include "viewer/question.h"
#include "viewer/startup.h"
#include "viewer/window_class.h"
#include "viewer/window_icon.h"

// Defines the GL, GLUT and viewer functions that the code under test calls, so that each prints
// its arguments and takes its reply from the global answers. Little else happens, but some calls
// leave state behind: glutInitWindowSize followed by glutCreateWindow sets the window size that
// later queries report, and glDrawPixels keeps its bytes in drawnPixels. Callbacks are named in
// the transcript but not stored, so a test calls display, reshape or keyboard itself. As the state
// is global, resetToolkit has to run before a case that relies on the defaults.
ToolkitAnswers answers;
std::vector<unsigned char> drawnPixels;

namespace {
// Carry the size from glutInitWindowSize to glutCreateWindow.
int initialWidth = 300, initialHeight = 300;  // freeglut's own
}  // namespace

void resetToolkit() {
  answers = ToolkitAnswers();
  fullScreen = false;
  // Replaces the pixel pointer without freeing it: a caller that owns the pixels frees them first.
  image = TgaImage();
  imageFile = "image.tga";
  displayName = nullptr;
  userGeometry = UserGeometry();
  showLoadFailureInWindow = false;
  windowMessage.clear();
  rasterX = rasterY = 0;
  monitorView = PixelRect();
  forgetLoad();
}

namespace {

// A constant not listed prints as "?", so a check for the full line fails. Two constants of equal
// value cannot both be listed, as duplicate cases do not compile.
const char* name(unsigned value) {
  switch (value) {
    case GL_PROJECTION:
      return "GL_PROJECTION";
    case GL_MODELVIEW:
      return "GL_MODELVIEW";
    case GL_UNPACK_ALIGNMENT:
      return "GL_UNPACK_ALIGNMENT";
    case GL_PACK_ALIGNMENT:
      return "GL_PACK_ALIGNMENT";
    case GL_LUMINANCE:
      return "GL_LUMINANCE";
    case GL_RGB:
      return "GL_RGB";
    case GL_RGBA:
      return "GL_RGBA";
    case GL_UNSIGNED_BYTE:
      return "GL_UNSIGNED_BYTE";
    case GL_SMOOTH:
      return "GL_SMOOTH";
    case 0:
      return "0";
    default:
      return "?";
  }
}

// The queries of glutGet and glutGameModeGet, which do not overlap: each one's name and answer.
struct ToolkitQuery {
  GLenum query;
  const char* name;
  // Called at each query rather than read once, so a value changed by a test or by
  // glutCreateWindow is seen by the next query.
  int (*answer)();
};

const ToolkitQuery QUERIES[] = {
    {GLUT_WINDOW_X, "GLUT_WINDOW_X", [] { return answers.windowX; }},
    {GLUT_WINDOW_Y, "GLUT_WINDOW_Y", [] { return answers.windowY; }},
    {GLUT_WINDOW_WIDTH, "GLUT_WINDOW_WIDTH", [] { return answers.windowWidth; }},
    {GLUT_WINDOW_HEIGHT, "GLUT_WINDOW_HEIGHT", [] { return answers.windowHeight; }},
    {GLUT_SCREEN_WIDTH, "GLUT_SCREEN_WIDTH", [] { return answers.screenWidth; }},
    {GLUT_SCREEN_HEIGHT, "GLUT_SCREEN_HEIGHT", [] { return answers.screenHeight; }},
    {GLUT_GAME_MODE_POSSIBLE, "GLUT_GAME_MODE_POSSIBLE",
     [] { return static_cast<int>(answers.gameModePossible); }},
    {GLUT_GAME_MODE_WIDTH, "GLUT_GAME_MODE_WIDTH", [] { return answers.gameModeWidth; }},
    {GLUT_GAME_MODE_HEIGHT, "GLUT_GAME_MODE_HEIGHT", [] { return answers.gameModeHeight; }},
};

// Writes the call and gives the toolkit's answer, -1 for a query it does not know.
int answerTo(const char* call, GLenum query) {
  // By default glutGet(GLUT_SCREEN_WIDTH) prints "[glutGet GLUT_SCREEN_WIDTH]" and returns 1024.
  for (const ToolkitQuery& known : QUERIES) {
    if (known.query != query) continue;
    printf("[%s %s]\n", call, known.name);
    return known.answer();
  }
  printf("[%s ?]\n", call);
  return -1;
}

// Tells callbacks apart by address, so another function, or null, gives "?".
const char* callbackName(const void* function) {
  if (function == reinterpret_cast<const void*>(display)) return "display";
  if (function == reinterpret_cast<const void*>(reshape)) return "reshape";
  if (function == reinterpret_cast<const void*>(keyboard)) return "keyboard";
  return "?";
}

}  // namespace

// This and prepareYesNo print nothing, so a transcript cannot show whether they were called.
void startQuestionToolkit() {}
void prepareYesNo(const char*, const char*) {}

bool askYesNo(const char* title, const char* text, void (*whenShown)()) {
  printf("[askYesNo \"%s\" \"%s\"]\n", title, text);
  // Runs before the answer is returned, so its calls are recorded between the question and
  // whatever the answer leads to.
  if (whenShown != nullptr) whenShown();
  return answers.yesToFullScreen;
}

void switchMonitorMode(const char* name, void (*switchMode)()) {
  printf("[switchMonitorMode %s]\n", name != nullptr ? name : "$DISPLAY");
  // Runs at once on the caller's thread, so the mode switch's own calls land between the two
  // lines. It is called unchecked and must not be null.
  switchMode();
  printf("[switchMonitorMode done]\n");
}
void restoreMonitorMode() { printf("[restoreMonitorMode]\n"); }

bool monitorViewport(int* x, int* y) {
  printf("[monitorViewport]\n");
  // Leaves x and y untouched, so the caller has to go by the result.
  if (!answers.knowsViewport) return false;
  *x = answers.viewportX;
  *y = answers.viewportY;
  return true;
}

// GL

void glClear(GLbitfield mask) {
  printf("[glClear %s]\n",
         mask == (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT) ? "COLOR|DEPTH" : "?");
}
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  // %g drops trailing zeros, so 0.0f is recorded as "0".
  printf("[glClearColor %g %g %g %g]\n", double(r), double(g), double(b), double(a));
}
void glShadeModel(GLenum mode) { printf("[glShadeModel %s]\n", name(mode)); }
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  printf("[glViewport %d %d %d %d]\n", x, y, width, height);
}
void glMatrixMode(GLenum mode) { printf("[glMatrixMode %s]\n", name(mode)); }
void glLoadIdentity() { printf("[glLoadIdentity]\n"); }
void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
             GLdouble zFar) {
  printf("[glOrtho %g %g %g %g %g %g]\n", left, right, bottom, top, zNear, zFar);
}
// The parameter's underscore keeps it from hiding the function name() called in the body.
void glPixelStorei(GLenum name_, GLint value) {
  printf("[glPixelStorei %s %d]\n", name(name_), value);
}
void glRasterPos2i(GLint x, GLint y) { printf("[glRasterPos2i %d %d]\n", x, y); }
void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels) {
  printf("[glDrawPixels %d %d %s %s %s]\n", width, height, name(format), name(type),
         pixels == image.pixels ? "image.pixels" : "a copy");
  // Any format but these two counts as three bytes: 3 x 2 pixels of GL_RGB take 18, and 4 x 1 of
  // GL_LUMINANCE take 4.
  const size_t pixelBytes = format == GL_LUMINANCE ? 1 : format == GL_RGBA ? 4 : 3;
  const auto* bytes = static_cast<const unsigned char*>(pixels);
  // Emptied first, so a draw with null pixels or an empty size does not leave the previous frame's
  // bytes. The copy assumes rows without padding.
  drawnPixels.clear();
  if (bytes != nullptr && width > 0 && height > 0)
    drawnPixels.assign(
        bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height) * pixelBytes);
}
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                  GLvoid* pixels) {
  printf("[glReadPixels %d %d %d %d %s %s]\n", x, y, width, height, name(format), name(type));
  auto* bytes = static_cast<unsigned char*>(pixels);
  // Three bytes a pixel whatever the format, in packed rows: the caller's buffer must have room
  // for that.
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  // Counts up and wraps at 256, so neighbouring bytes differ and a swap of channels shows: a fill
  // of 0x10 makes the first pixel 10 11 12.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(answers.readPixelsFill + i);
}
void glFlush() { printf("[glFlush]\n"); }
void glColor3f(GLfloat red, GLfloat green, GLfloat blue) {
  printf("[glColor3f %g %g %g]\n", double(red), double(green), double(blue));
}
// Prints no line of its own; a text reaches the transcript only if the viewer prints it.
const GLubyte* glGetString(GLenum which) {
  const char* text = which == GL_VENDOR     ? answers.vendor
                     : which == GL_RENDERER ? answers.renderer
                     : which == GL_VERSION  ? answers.version
                                            : nullptr;
  return reinterpret_cast<const GLubyte*>(text);
}

// The toolkit

void glutInitErrorFunc(void (*report)(const char*, va_list)) {
  printf("[glutInitErrorFunc %s]\n", report != nullptr ? "the viewer's" : "the toolkit's own");
}
// Leaves argc and argv as they are, where the real glutInit takes out the options it knows.
void glutInit(int* argc, char** argv) { printf("[glutInit %d %s]\n", *argc, argv[0]); }
void glutExit() { printf("[glutExit]\n"); }
void glutInitDisplayMode(unsigned int mode) {
  printf("[glutInitDisplayMode %s]\n",
         mode == (GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH) ? "RGB|DOUBLE|DEPTH" : "?");
}
void glutInitWindowSize(int width, int height) {
  printf("[glutInitWindowSize %d %d]\n", width, height);
  initialWidth = width;
  initialHeight = height;
}
void glutInitWindowPosition(int x, int y) { printf("[glutInitWindowPosition %d %d]\n", x, y); }
int glutCreateWindow(const char* title) {
  printf("[glutCreateWindow \"%s\"]\n", title);
  // Overwrites what a test set before start-up, so a test that wants another size sets it
  // afterwards.
  answers.windowWidth = initialWidth;  // made at the size asked
  answers.windowHeight = initialHeight;
  return 1;
}
void glutPositionWindow(int x, int y) { printf("[glutPositionWindow %d %d]\n", x, y); }
// Neither changes the window size in answers nor calls reshape; a test that wants the new size to
// take effect does both.
void glutReshapeWindow(int width, int height) {
  printf("[glutReshapeWindow %d %d]\n", width, height);
}
void glutGameModeString(const char* mode) { printf("[glutGameModeString \"%s\"]\n", mode); }
int glutGameModeGet(GLenum query) { return answerTo("glutGameModeGet", query); }
int glutEnterGameMode() {
  printf("[glutEnterGameMode]\n");
  return 1;
}
void glutLeaveGameMode() { printf("[glutLeaveGameMode]\n"); }
int glutGet(GLenum query) { return answerTo("glutGet", query); }
void glutDisplayFunc(void (*callback)()) {
  printf("[glutDisplayFunc %s]\n", callbackName(reinterpret_cast<const void*>(callback)));
}
void glutReshapeFunc(void (*callback)(int, int)) {
  printf("[glutReshapeFunc %s]\n", callbackName(reinterpret_cast<const void*>(callback)));
}
void glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
  printf("[glutKeyboardFunc %s]\n", callbackName(reinterpret_cast<const void*>(callback)));
}
// Returns at once, so start-up comes back to the test and its output can be read.
void glutMainLoop() { printf("[glutMainLoop]\n"); }
void glutSwapBuffers() { printf("[glutSwapBuffers]\n"); }
// The font's address is all the viewer uses of it.
void* glutBitmap9By15 = nullptr;
// Records the character's code in decimal: 'q' is 113.
void glutBitmapCharacter(void* font, int character) {
  printf("[glutBitmapCharacter %s %d]\n", font == GLUT_BITMAP_9_BY_15 ? "9x15" : "?", character);
}

// Xlib

Status XInitThreads() { return 1; }

// On the window the toolkit made
void setWindowClass() { printf("[setWindowClass]\n"); }
void setWindowIcon() { printf("[setWindowIcon]\n"); }
DesktopRoom desktopRoom() {
  printf("[desktopRoom]\n");
  return answers.desktop;
}
// Starts no thread, so the order of the recorded lines is the order of the calls.
void startWarmingUpDrawing() { printf("[startWarmingUpDrawing]\n"); }
void finishWarmingUpDrawing() { printf("[finishWarmingUpDrawing]\n"); }
void releaseWarmUpBuffer() { printf("[releaseWarmUpBuffer]\n"); }
bool desktopHasWorkArea() {
  printf("[desktopHasWorkArea]\n");
  // Derived from the same answer as desktopRoom, so the two agree; the default width of 0 means no
  // work area.
  return answers.desktop.workWidth > 0;
}
