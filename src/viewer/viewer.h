// The viewer shell: start-up, the full-screen choice, keys and quit.
#pragma once

#include "render/view.h"
#include "tga/tga.h"

// True once the toolkit was asked to enter its game mode, for the rest of the run.
extern bool fullScreen;
// The one image, loaded at start-up and never freed.
extern TgaImage image;
// The file it comes from: image.tga in the working directory unless the command line names one.
extern const char* imageFile;
// In full-screen mode, what the monitor shows of the screen: the video mode's size at its
// viewport, from the screen's top-left corner. Set once the game mode is entered.
extern PixelRect monitorView;

// Starts the toolkit, the window and the event loop; returns only with a stand-in toolkit.
int runViewer(int argc, char** argv);
void initScene();
void askFullScreen();
void keyboard(unsigned char key, int x, int y);
[[noreturn]] void quit();

// Gives the window the toolkit made (its own or the game mode's) the class desktops know it by.
void setWindowClass();

// One line on standard error, "quillomar: FILE: CAUSE".
void reportFileError(const char* fileName, const char* cause);
// The cause of a failed load of imageFile; `loadError` is errno as the load left it.
void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError);
