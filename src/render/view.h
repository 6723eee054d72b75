// View geometry: pure arithmetic, no toolkit.
#pragma once

// Where an image's lower-left corner goes to sit in the middle of an area. Each size is halved
// on its own (a 101-pixel image in 350 pixels starts at 175 - 50 = 125), and the result is never
// below 0: a raster position outside the view would make GL skip the whole picture, so a larger
// image is drawn from the corner and cut off at the top or right.
int centredOrigin(int areaSize, int imageSize);
