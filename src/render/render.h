// Drawing the image and reading the screen back into "writeout.tga".
#pragma once

#include "render/view.h"
#include "tga/tga.h"

// What is drawn and where, set by the viewer; drawing and capture only read them.

// The one image, loaded at start-up and never freed.
extern TgaImage image;
// True once the toolkit was asked to enter its game mode, for the rest of the run.
extern bool fullScreen;
// In full-screen mode, what the monitor shows of the screen: the video mode's size at its
// viewport, from the screen's top-left corner. Set once the game mode is entered.
extern PixelRect monitorView;

// Draw origin of the image, from the window's lower-left corner; set by reshape.
extern int rasterX;
extern int rasterY;

// A window larger than the screen is asked for the screen's size again, and is neither drawn
// nor captured until it has it.
void display();
void reshape(int width, int height);

// Saves what the window shows, or in full-screen mode what the monitor shows. Prints nothing on
// standard output; a failed save, or a capture that cannot be made, is one line on standard
// error naming writeout.tga.
void captureScreen();
