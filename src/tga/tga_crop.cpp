// Cutting a loaded image down to its lower-left part, giving back the rest of its memory.
#include <cstdlib>
#include <cstring>

#include "tga/tga.h"
#include "tga/tga_format.h"

void cropTga(TgaImage& image, int maxWidth, int maxHeight) {
  if (image.pixels == nullptr || maxWidth < 1 || maxHeight < 1) return;
  const int width = image.width < maxWidth ? image.width : maxWidth;
  const int height = image.height < maxHeight ? image.height : maxHeight;
  if (width == image.width && height == image.height) return;
  const size_t pixelBytes = tgaMemoryPixelBytes(image.bitsPerPixel);
  const size_t fromRow = static_cast<size_t>(image.width) * pixelBytes;
  const size_t toRow = static_cast<size_t>(width) * pixelBytes;
  // Each kept row moves down to its place or stays, never over a row still to move.
  for (size_t row = 1; row < static_cast<size_t>(height); ++row)
    memmove(image.pixels + row * toRow, image.pixels + row * fromRow, toRow);
  void* kept = realloc(image.pixels, toRow * static_cast<size_t>(height));
  if (kept != nullptr) image.pixels = static_cast<unsigned char*>(kept);
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
}
