// The viewer shell: start-up, the full-screen choice, keys and quit.
#pragma once

#include "tga/tga.h"

// The image's file: image.tga in the working directory unless the command line names one.
extern const char* imageFile;
// The X display the toolkit opens, for the question and the monitor too: -display's, or null
// for $DISPLAY.
extern const char* displayName;

// Starts the toolkit, the window and the event loop; returns only with a stand-in toolkit.
int runViewer(int argc, char** argv);
void initScene();
// Asks whether to go full screen and enters the game mode if so; `whenAsked`, if given, is
// called once the question is on the screen.
void askFullScreen(void (*whenAsked)() = nullptr);
// Builds askFullScreen's question ahead, while the toolkit starts.
void prepareFullScreenQuestion();
void keyboard(unsigned char key, int x, int y);
[[noreturn]] void quit();

// Gives the window the toolkit made (its own or the game mode's) the class desktops know it by.
void setWindowClass();
// Gives that window the program's icon, for the window manager's frame and the taskbars.
void setWindowIcon();

// Makes on a thread, on the toolkit's connection, the GL context the window is to have, and
// draws with it off screen, so that the window's first frame finds Mesa's start-up work done;
// the toolkit's connection is the thread's until finishWarmingUpDrawing has returned. That makes
// the context current here, for the next window the toolkit makes to take. Once it has, or when
// none is to, releaseWarmUpBuffer drops the off-screen buffer.
void startWarmingUpDrawing();
void finishWarmingUpDrawing();
void releaseWarmUpBuffer();

// The work area's size and the frame round the window, as a window manager tells them; all zero
// where none does.
struct DesktopRoom {
  int workWidth, workHeight;
  int frameLeft, frameRight, frameTop, frameBottom;
};
DesktopRoom desktopRoom();
// Whether a window manager tells a work area; known before there is a window.
bool desktopHasWorkArea();

// The cause of a failed load of imageFile; `loadError` is errno as the load left it. A refused
// colour-mapped or run-length encoded file gets how to make a copy that is shown.
void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError);
// After a load that succeeded, one line when imageFile ended before its pixels did.
void reportShortFile(const TgaHeaderSeen& seen);
