// Drawing the image and reading the screen back into "writeout.tga".
#pragma once

#include <cstddef>
#include <string>

#include "render/view.h"
#include "tga/tga.h"

// What is drawn and where. Start-up writes the first three before the event loop starts, reshape
// writes the draw origin; display and captureScreen only read them. All of it is touched on the
// toolkit's thread alone.

// The one image: set at start-up from the load (read on a thread of its own while the question
// is asked, into a record of that thread's) and never freed.
extern TgaImage image;
// The user's answer to the question, written by askFullScreen at start-up and cleared again
// there when the game mode is not possible: true for the rest of the run once it was entered.
extern bool fullScreen;
// In full-screen mode, what the monitor shows of the screen: the video mode's size at its
// viewport, from the screen's top-left corner. Written by askFullScreen once the game mode is
// entered; zero in a window.
extern PixelRect monitorView;

// Draw origin of the image, from the window's lower-left corner: written by reshape on every
// resize, read by display and by the capture's redraw.
extern int rasterX;
extern int rasterY;

// Text drawn over the picture, from the top-left corner of what is shown, wrapped to its width:
// a failed load's reason when the user asked to see it there. Empty: nothing is drawn. Written at
// start-up, before the event loop.
extern std::string windowMessage;

// A window larger than the screen is asked for the screen's size again, and is neither drawn
// nor captured until it has it.
void display();
void reshape(int width, int height);

// The file a capture is saved into, in the working directory.
extern const char* const CAPTURE_FILE;

// Saves what the window shows, or in full-screen mode what the monitor shows, into CAPTURE_FILE.
// Prints nothing: false when the capture cannot be made or its save failed, with why in `cause`
// (as much as `causeSize` holds) for the viewer to tell.
bool captureScreen(char* cause, size_t causeSize);
