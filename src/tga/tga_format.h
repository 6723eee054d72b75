// The TGA file layout that the reader, the writer and everything that builds or checks files
// share, and the one rule for an image's size in memory. The reader's tuning is in
// tga_read_tuning.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The header: 18 bytes, words little-endian.
const size_t TGA_HEADER_SIZE = 18;
enum TgaHeaderOffset : size_t {
  TGA_ID_LENGTH = 0,  // bytes of image ID after the header
  TGA_COLOUR_MAP_TYPE = 1,
  TGA_IMAGE_TYPE = 2,
  TGA_COLOUR_MAP_LENGTH = 5,  // word: entries in the map
  TGA_COLOUR_MAP_ENTRY_BITS = 7,
  TGA_WIDTH = 12,   // word
  TGA_HEIGHT = 14,  // word
  TGA_BITS_PER_PIXEL = 16,
  TGA_DESCRIPTOR = 17,
};

// The image types that are read; 2 is also the one written.
const unsigned TGA_TRUE_COLOUR = 2;
const unsigned TGA_GREY = 3;
// A colour map of this type stands between the image ID and the pixels.
const unsigned TGA_HAS_COLOUR_MAP = 1;

// Bits 4 and 5 of the descriptor give the pixel order; with neither, the file's first row is the
// bottom one and each row runs left to right.
const unsigned char TGA_RIGHT_TO_LEFT = 0x10;
const unsigned char TGA_TOP_FIRST = 0x20;

// Sides run from 0 to 32767: the header's words are kept signed in the record, and the reader
// refuses a negative side before it allocates anything. So no byte count can overflow: the
// largest image, 32767 x 32767 pixels of 4 bytes, is 4,294,705,156 bytes, under 2^32, and file
// offsets are off_t, 64 bits.
const int TGA_MAX_SIDE = 32767;
static_assert(size_t{TGA_MAX_SIDE} * TGA_MAX_SIDE * 4 <= SIZE_MAX, "an image's size fits size_t");

// A pixel takes bits / 8 bytes in the file. In memory a 16-bit pixel (5-5-5 colour, or grey and
// alpha) becomes three bytes of red, green and blue; the other depths keep their size.
inline size_t tgaFilePixelBytes(unsigned bits) { return bits / 8; }
inline size_t tgaMemoryPixelBytes(unsigned bits) { return bits == 16 ? 3 : bits / 8; }

// The buffer of an image whose sides lie in 0 to TGA_MAX_SIDE.
inline size_t tgaImageBytes(int width, int height, unsigned bits) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * tgaMemoryPixelBytes(bits);
}
