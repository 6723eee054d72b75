// The full-screen question and the game mode that Yes enters.
#include "viewer/fullscreen.h"

#include <GL/glut.h>

#include <cstdio>

#include "render/render.h"
#include "viewer/drawing_warmup.h"
#include "viewer/monitor.h"
#include "viewer/question.h"
#include "viewer/startup.h"

namespace {
const int GAME_WIDTH = 640;
const int GAME_HEIGHT = 480;
const int GAME_BITS = 16;
const char* const QUESTION_TITLE = "Start FullScreen?";
const char* const QUESTION_TEXT = "Click Yes to go to full screen (Recommended)";

// The video mode shows a part of an X screen that keeps its size, and the toolkit may stretch
// its game-mode window over the whole screen (it does with no window manager). The window is
// made exactly what the monitor shows: the pointer, held inside it, cannot pan the view away.
void fitGameWindow() {
  monitorView.width = glutGameModeGet(GLUT_GAME_MODE_WIDTH);
  monitorView.height = glutGameModeGet(GLUT_GAME_MODE_HEIGHT);
  if (!monitorViewport(&monitorView.x, &monitorView.y)) monitorView.x = monitorView.y = 0;
  glutPositionWindow(monitorView.x, monitorView.y);
  glutReshapeWindow(monitorView.width, monitorView.height);
}

}  // namespace

void prepareFullScreenQuestion() { prepareYesNo(QUESTION_TITLE, QUESTION_TEXT); }

void askFullScreen(void (*whenAsked)()) {
  fullScreen = askYesNo(QUESTION_TITLE, QUESTION_TEXT, whenAsked);
  finishWarmingUpDrawing();  // the answer's window comes on the connection it uses
  if (!fullScreen) return;

  char mode[32];
  snprintf(mode, sizeof mode, "%dx%d:%d", GAME_WIDTH, GAME_HEIGHT, GAME_BITS);
  glutGameModeString(mode);
  if (glutGameModeGet(GLUT_GAME_MODE_POSSIBLE)) {
    // The X server keeps a mode its client left it in: the monitor gets the one it had back
    // however the viewer ends.
    switchMonitorMode(displayName, [] {
      glutEnterGameMode();
      fitGameWindow();  // asks the server: the switch has been made
    });
  } else {
    fullScreen = false;  // the display cannot: stay in a window, without a word
  }
}
