// Drawing the image and reading the screen back into "writeout.tga".
#pragma once

// Draw origin of the image, from the window's lower-left corner; set by reshape.
extern int rasterX;
extern int rasterY;

void display();
void reshape(int width, int height);

// Saves what the window shows, or in full-screen mode what the monitor shows. Prints nothing on
// standard output; a failed save is one line on standard error.
void captureScreen();
