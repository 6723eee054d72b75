// The window's icon, made at build time from the icon's bitmaps: for each size from the smallest,
// its width and height, then its pixels as 0xAARRGGBB, rows top first. Empty (a length of 0) when
// the build had no bitmaps.
#pragma once

#include <cstddef>

extern const unsigned long WINDOW_ICON[];
extern const size_t WINDOW_ICON_LENGTH;
