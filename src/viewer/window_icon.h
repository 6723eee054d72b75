// The window's icon, for the window manager's frame and the taskbars.
#pragma once

#include <cstddef>

// Gives the window the toolkit made the program's icon.
void setWindowIcon();

// The icon, made at build time from the icon's bitmaps: for each size from the smallest, its
// width and height, then its pixels as 0xAARRGGBB, rows top first. Empty (a length of 0) when
// the build had no bitmaps.
extern const unsigned long WINDOW_ICON[];
extern const size_t WINDOW_ICON_LENGTH;
