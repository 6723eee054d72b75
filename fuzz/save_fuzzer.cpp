// Fuzz target for the writer: small sizes, some empty or negative, and any pixels. The saved file
// must have the writer's exact size, load back to the pixels handed in, and stand alone in its
// folder, replacing the previous input's file. A negative size is refused and changes nothing.
#include <GL/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tga/tga.h"
#include "tga/tga_format.h"

namespace {

const char* const SAVED_NAME = "writeout.tga";

void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "save fuzzer: %s\n", what);
  abort();
}

// Byte 0 and 1 give the width and the height, -2 to 61; the rest are the pixels, repeated as
// often as the size needs, or all zero when there are none.
int16_t sizeFromByte(uint8_t byte) { return static_cast<int16_t>(byte % 64 - 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  const int16_t width = sizeFromByte(data[0]), height = sizeFromByte(data[1]);
  const bool empty = width <= 0 || height <= 0;
  const size_t pixelBytes = empty ? 0 : 3u * static_cast<size_t>(width * height);
  std::vector<unsigned char> given(pixelBytes);
  for (size_t i = 0; i < pixelBytes && size > 2; ++i) given[i] = data[2 + i % (size - 2)];

  // An empty image goes in as a null buffer when byte 0 is odd, as the capture may hand it.
  std::vector<unsigned char> buffer = given;
  buffer.push_back(0xA5);  // past the pixels: the writer must not touch it
  unsigned char* pixels = empty && data[0] % 2 == 1 ? nullptr : buffer.data();

  const std::string path = fuzzFolderPath() + "/" + SAVED_NAME;
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0;
  const TgaResult saveResult = saveTga(path.c_str(), width, height, pixels);
  if (width < 0 || height < 0) {
    require(saveResult == TGA_ERR_CREATE, "a negative size is not refused");
    require(std::equal(given.begin(), given.end(), buffer.begin()) && buffer.back() == 0xA5,
            "a refused save touched the buffer");
    struct stat after;
    const bool exists = stat(path.c_str(), &after) == 0;
    require(exists == existed &&
                (!exists || (after.st_ino == before.st_ino && after.st_size == before.st_size &&
                             after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)),
            "a refused save changed the file");
    require(fuzzFolderNames().size() == (existed ? 1u : 0u), "a refused save left a file");
    return 0;
  }
  require(saveResult == TGA_OK, "save failed");

  require(buffer.back() == 0xA5, "the writer touched the byte past the pixels");
  for (size_t i = 0; i < pixelBytes; i += 3)
    require(buffer[i] == given[i + 2] && buffer[i + 1] == given[i + 1] && buffer[i + 2] == given[i],
            "the buffer is not left in blue-green-red order");

  struct stat saved;
  require(stat(path.c_str(), &saved) == 0, "no saved file");
  require(static_cast<size_t>(saved.st_size) == TGA_HEADER_SIZE + pixelBytes,
          "saved file has the wrong size");
  const std::vector<std::string> names = fuzzFolderNames();
  require(names.size() == 1 && names[0] == SAVED_NAME, "a stray file beside the saved one");

  TgaImage loaded{};
  const TgaResult result = loadTga(path.c_str(), loaded);
  require(loaded.width == width && loaded.height == height, "size does not load back");
  require(loaded.bitsPerPixel == 24, "depth is not 24");
  if (empty) {
    // An empty 24-bit image has no buffer to load into.
    require(result == TGA_ERR_MEMORY && loaded.pixels == nullptr, "an empty file loads");
    return 0;
  }
  require(result == TGA_OK && loaded.format == GL_RGB, "saved file does not load");
  require(memcmp(loaded.pixels, given.data(), pixelBytes) == 0, "pixels do not load back");
  free(loaded.pixels);
  return 0;
}
