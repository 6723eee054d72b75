// A recording stand-in for GL, the toolkit, the start-up question and the monitor's viewport. Every
// call is written to standard output as one bracketed line, so a test that captures standard output
// sees the calls and the console text in the order they happened.
#pragma once

#include <string>
#include <vector>

#include "viewer/desktop_room.h"

// What the stand-ins answer.
struct ToolkitAnswers {
  bool yesToFullScreen = false;
  bool gameModePossible = false;
  int windowX = 100, windowY = 100;
  int windowWidth = 350, windowHeight = 350;
  int screenWidth = 1024, screenHeight = 768;
  DesktopRoom desktop = {};  // no window manager
  int gameModeWidth = 640, gameModeHeight = 480;
  bool knowsViewport = true;  // the display has the video mode extension
  int viewportX = 0, viewportY = 0;
  const char* vendor = "Vendor";
  const char* renderer = "Renderer";
  const char* version = "1.0";
  unsigned char readPixelsFill = 0;  // glReadPixels fills its buffer with this, plus the offset
};

extern ToolkitAnswers answers;

// The bytes that the last glDrawPixels was given, as many as its size and format take.
extern std::vector<unsigned char> drawnPixels;

// Resets the answers and the viewer's globals to how a fresh process starts.
void resetToolkit();
