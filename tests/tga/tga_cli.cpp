// Puts the reader and the writer at the command line, for the tests that hold them against files
// and decoders of other tools.
//   tga_cli load FILE
//     prints "result format width height bitsPerPixel" on one line, then the pixel bytes
//   tga_cli save FILE WIDTH HEIGHT
//     saves the red-green-blue bytes on standard input (bottom row first) and prints the result
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tga/tga.h"
#include "tga/tga_format.h"

namespace {

int load(const char* fileName) {
  TgaImage image = {0, 0, 0, 0, nullptr};
  const TgaResult result = loadTga(fileName, image);
  printf("%d %u %d %d %u\n", result, image.format, image.width, image.height, image.bitsPerPixel);
  if (result == TGA_OK && image.pixels != nullptr) {
    const size_t size = tgaImageBytes(image.width, image.height, image.bitsPerPixel);
    if (fwrite(image.pixels, 1, size, stdout) != size) return 2;
  }
  free(image.pixels);
  return fflush(stdout) == 0 ? 0 : 2;
}

int save(const char* fileName, int width, int height) {
  std::vector<unsigned char> pixels;
  unsigned char block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, stdin)) > 0;)
    pixels.insert(pixels.end(), block, block + got);
  if (pixels.size() != tgaImageBytes(width, height, 24)) {
    fprintf(stderr, "tga_cli: %zu bytes on standard input, not %d x %d x 3\n", pixels.size(), width,
            height);
    return 2;
  }
  printf("%d\n", saveTga(fileName, static_cast<int16_t>(width), static_cast<int16_t>(height),
                         pixels.data()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "load") == 0) return load(argv[2]);
  if (argc == 5 && strcmp(argv[1], "save") == 0) {
    const int width = atoi(argv[3]), height = atoi(argv[4]);
    if (width >= 0 && width <= TGA_MAX_SIDE && height >= 0 && height <= TGA_MAX_SIDE)
      return save(argv[2], width, height);
  }
  fprintf(stderr, "usage: tga_cli load FILE | tga_cli save FILE WIDTH HEIGHT\n");
  return 2;
}
