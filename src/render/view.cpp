#include "render/view.h"

int centredOrigin(int areaSize, int imageSize) {
  const int origin = areaSize / 2 - imageSize / 2;
  return origin < 0 ? 0 : origin;
}

int fittedWindowSide(int imageSize, int screenSize) {
  return imageSize < screenSize ? imageSize : screenSize;
}

PixelRect monitorArea(PixelRect view, int windowX, int windowY, int windowHeight) {
  // X counts rows down from the top, GL up from the bottom.
  return {view.x - windowX, windowHeight - (view.y - windowY) - view.height, view.width,
          view.height};
}
