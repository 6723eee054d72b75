#include "render/view.h"

int centredOrigin(int areaSize, int imageSize) {
  const int origin = areaSize / 2 - imageSize / 2;
  return origin < 0 ? 0 : origin;
}
