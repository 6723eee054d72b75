// View geometry: where the picture goes, and how large a window it gets.
#include "render/view.h"

#include <algorithm>
#include <climits>

int centredOrigin(int areaSize, int imageSize) {
  const int origin = areaSize / 2 - imageSize / 2;
  return origin < 0 ? 0 : origin;
}

int fittedWindowSide(int imageSize, int screenSize) {
  return imageSize < screenSize ? imageSize : screenSize;
}

int windowRoom(int screenSide, int workAreaSide, int frameBefore, int frameAfter) {
  if (workAreaSide <= 0) return screenSide;
  const long room = static_cast<long>(std::min(workAreaSide, screenSide)) -
                    std::max(frameBefore, 0) - std::max(frameAfter, 0);
  return room < 1 ? 1 : static_cast<int>(room);
}

PixelRect monitorArea(PixelRect view, int windowX, int windowY, int windowHeight) {
  // X counts rows down from the top, GL up from the bottom.
  return {view.x - windowX, windowHeight - (view.y - windowY) - view.height, view.width,
          view.height};
}

PixelRect pictureInView(int windowWidth, int windowHeight, int x, int y, int imageWidth,
                        int imageHeight) {
  if (windowWidth < 0 || windowHeight < 0) return {0, 0, imageWidth, imageHeight};
  // GL draws nothing of an image whose corner lies outside the window.
  if (x < 0 || y < 0 || x > windowWidth || y > windowHeight) return {0, 0, 0, 0};
  const int width = windowWidth - x < imageWidth ? windowWidth - x : imageWidth;
  const int height = windowHeight - y < imageHeight ? windowHeight - y : imageHeight;
  return {0, 0, width, height};
}

int chosenSide(unsigned userSide, int ownSide, int screenSide) {
  if (userSide == 0) return ownSide;
  const unsigned limit = screenSide > 0 ? static_cast<unsigned>(screenSide) : INT_MAX;
  return static_cast<int>(userSide < limit ? userSide : limit);
}

int chosenPlace(bool given, bool fromFarEdge, int offset, int ownPlace, int windowSide,
                int screenSide) {
  if (!given) return ownPlace;
  if (!fromFarEdge) return offset;
  const long place = static_cast<long>(screenSide) - windowSide + offset;  // offset is 0 or less
  return place < INT_MIN ? INT_MIN : static_cast<int>(place);
}
