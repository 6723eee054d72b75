// View geometry: pure arithmetic, no toolkit.
#pragma once

// Where an image's lower-left corner goes to sit in the middle of an area. Each size is halved
// on its own (a 101-pixel image in 350 pixels starts at 175 - 50 = 125), and the result is never
// below 0: a raster position outside the view would make GL skip the whole picture, so a larger
// image is drawn from the corner and cut off at the top or right.
int centredOrigin(int areaSize, int imageSize);

// The window's side for an image's side: the image's own, but never more than the screen's, so
// that no header can ask the X server for a window it cannot show (or Mesa for an image of
// gigabytes at the first swap).
int fittedWindowSide(int imageSize, int screenSize);

// The room for a window on one axis: the screen's side, or, where a window manager tells its work
// area (`workAreaSide` above 0, the screen less its panels), the work area's side less the two
// sides of the frame it puts round the window, so that frame and picture are on the screen. Never
// more than the screen's side nor below one pixel; a frame side below 0 counts as none.
int windowRoom(int screenSide, int workAreaSide, int frameBefore, int frameAfter);

// A rectangle of pixels: its corner and its size.
struct PixelRect {
  int x, y, width, height;
};

// The part of an image drawn with its lower-left corner at (x, y) that a window shows, from the
// image's lower-left corner; empty when none of it is in view. A window of a negative size is
// one not known yet: the whole image.
PixelRect pictureInView(int windowWidth, int windowHeight, int x, int y, int imageWidth,
                        int imageHeight);

// The part of a window that the monitor shows, from the window's lower-left corner as GL counts.
// `view` is what the monitor shows of the screen and (windowX, windowY) the window's top-left
// corner, both from the screen's top-left corner as X counts.
PixelRect monitorArea(PixelRect view, int windowX, int windowY, int windowHeight);

// A window's size and place as the user gave them (-geometry WIDTHxHEIGHT+X+Y, any part left
// out). A side of 0 is one not given. An offset given with a minus sign counts from the screen's
// right or bottom edge to the window's, as X's geometry texts do (-0 is flush with that edge).
struct UserGeometry {
  unsigned width, height;
  bool hasX, hasY;
  int x, y;
  bool xFromRight, yFromBottom;
};

// A window's side on one axis: the user's where given, never more than the screen's side,
// else the viewer's own.
int chosenSide(unsigned userSide, int ownSide, int screenSide);

// A window's place on one axis (its left or top edge), for a window of `windowSide`: the user's
// offset where given, from the near edge or, `fromFarEdge`, from the far one; else the viewer's
// own place.
int chosenPlace(bool given, bool fromFarEdge, int offset, int ownPlace, int windowSide,
                int screenSide);
