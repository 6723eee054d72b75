// Result codes and failed loads in words, for the messages a program prints.
#include <cstdio>
#include <cstring>

#include "tga/tga.h"
#include "tga/tga_format.h"

namespace {

// A count with a comma between each group of three digits, as "460,826": 20 digits and 6
// commas at most.
void formatCount(size_t count, char (&text)[32]) {
  char digits[24];
  const int length = snprintf(digits, sizeof digits, "%zu", count);
  char* out = text;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) *out++ = ',';
    *out++ = digits[i];
  }
  *out = '\0';
}

// Colour-mapped (1, 9) and run-length encoded (9, 10, 11) images, and the Huffman-coded 32 and 33.
bool isEncodedType(unsigned type) {
  return type == 1 || type == 9 || type == 10 || type == 11 || type == 32 || type == 33;
}

}  // namespace

const char* tgaResultText(TgaResult result) {
  switch (result) {
    case TGA_OK:
      return "the image was read";
    case TGA_ERR_OPEN:
      return "the file cannot be opened";
    case TGA_ERR_TYPE:
      return "the image is neither uncompressed true colour nor grey";
    case TGA_ERR_DEPTH:
      return "the pixel depth is not 8, 16, 24 or 32";
    case TGA_ERR_MEMORY:
      return "the pixel buffer cannot be allocated";
    case TGA_ERR_CREATE:
      return "the file cannot be written";
    default:
      return "unknown result";
  }
}

void describeLoadFailure(TgaResult result, const TgaImage& image, const TgaHeaderSeen& seen,
                         int loadError, char* text, size_t size) {
  // Sizes of 32768 and more are negative in the record: they are shown as the header gives them.
  const unsigned width = static_cast<uint16_t>(image.width);
  const unsigned height = static_cast<uint16_t>(image.height);
  const unsigned type = seen.imageType, bytes = seen.headerBytes;

  const bool nothingRead = (result == TGA_ERR_TYPE || result == TGA_ERR_DEPTH) && bytes == 0;
  if ((result == TGA_ERR_OPEN || nothingRead) && loadError != 0)
    snprintf(text, size, "%s", strerror(loadError));  // a directory opens, but cannot be read
  else if (nothingRead)
    snprintf(text, size, "the file is empty");
  else if ((result == TGA_ERR_TYPE && bytes < 3) ||
           (result == TGA_ERR_DEPTH && bytes <= TGA_BITS_PER_PIXEL))  // the depth unread
    snprintf(text, size, "the file ends inside its header (%u of %u bytes)", bytes,
             static_cast<unsigned>(TGA_HEADER_SIZE));
  else if (result == TGA_ERR_TYPE && isEncodedType(type))
    snprintf(text, size, "run-length encoded and colour-mapped files are not read (image type %u)",
             type);
  else if (result == TGA_ERR_TYPE)
    snprintf(text, size, "not a TGA image (image type %u)", type);
  else if (result == TGA_ERR_DEPTH)
    snprintf(text, size, "%u bits per pixel is not read (8, 16, 24 or 32)", image.bitsPerPixel);
  else if (result == TGA_ERR_MEMORY && (width == 0 || height == 0))
    snprintf(text, size, "%u x %u pixels is an empty image", width, height);
  else if (result == TGA_ERR_MEMORY)
    snprintf(text, size, "%u x %u pixels is too large", width, height);
  else
    snprintf(text, size, "%s", tgaResultText(result));
}

bool describeShortFile(const TgaImage& image, const TgaHeaderSeen& seen, char* text, size_t size) {
  const size_t wanted = static_cast<size_t>(static_cast<uint16_t>(image.width)) *
                        static_cast<uint16_t>(image.height) * tgaFilePixelBytes(image.bitsPerPixel);
  if (seen.pixelBytes >= wanted) return false;
  char held[32], whole[32];
  formatCount(seen.pixelBytes, held);
  formatCount(wanted, whole);
  snprintf(text, size, "the file ends after %s of %s bytes of pixels; the rest is black", held,
           whole);
  return true;
}
