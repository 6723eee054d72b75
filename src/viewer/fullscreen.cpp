#include <GL/glut.h>

#include <cstdio>

#include "viewer/question.h"
#include "viewer/viewer.h"

namespace {
const int GAME_WIDTH = 640;
const int GAME_HEIGHT = 480;
const int GAME_BITS = 16;
}  // namespace

void askFullScreen() {
  fullScreen = askYesNo("Start FullScreen?", "Click Yes to go to full screen (Recommended)");
  if (!fullScreen) return;

  char mode[32];
  snprintf(mode, sizeof mode, "%dx%d:%d", GAME_WIDTH, GAME_HEIGHT, GAME_BITS);
  glutGameModeString(mode);
  if (glutGameModeGet(GLUT_GAME_MODE_POSSIBLE))
    glutEnterGameMode();
  else
    fullScreen = false;  // the display cannot: stay in a window, without a word
}
