// TGA files built byte by byte, for the tests, the fuzz seeds and the benchmark alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tga/tga_format.h"

typedef std::vector<unsigned char> Bytes;

inline Bytes operator+(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// A file's header fields. Sides are written as their low 16 bits, so 32768 and more stand for
// what a header can hold and the reader takes as negative.
struct TgaLayout {
  unsigned type = TGA_TRUE_COLOUR;
  unsigned bits = 24;
  unsigned width = 5;  // an odd width, so rows are not a power of two long
  unsigned height = 3;
  unsigned descriptor = 0;
  unsigned idLength = 0;
  unsigned colourMapType = 0;
  unsigned colourMapLength = 0;
  unsigned colourMapEntryBits = 0;
};

inline void putWord(Bytes& bytes, size_t offset, unsigned value) {
  bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}

// The 18-byte header alone; the origin fields stay zero.
inline Bytes tgaHeader(const TgaLayout& layout) {
  Bytes bytes(TGA_HEADER_SIZE, 0);
  bytes[TGA_ID_LENGTH] = static_cast<unsigned char>(layout.idLength);
  bytes[TGA_COLOUR_MAP_TYPE] = static_cast<unsigned char>(layout.colourMapType);
  bytes[TGA_IMAGE_TYPE] = static_cast<unsigned char>(layout.type);
  putWord(bytes, TGA_COLOUR_MAP_LENGTH, layout.colourMapLength);
  bytes[TGA_COLOUR_MAP_ENTRY_BITS] = static_cast<unsigned char>(layout.colourMapEntryBits);
  putWord(bytes, TGA_WIDTH, layout.width);
  putWord(bytes, TGA_HEIGHT, layout.height);
  bytes[TGA_BITS_PER_PIXEL] = static_cast<unsigned char>(layout.bits);
  bytes[TGA_DESCRIPTOR] = static_cast<unsigned char>(layout.descriptor);
  return bytes;
}

// A header without image ID or colour map.
inline Bytes tgaHeader(int type, int width, int height, int bits, int descriptor = 0) {
  TgaLayout layout;
  layout.type = static_cast<unsigned>(type);
  layout.width = static_cast<unsigned>(width);
  layout.height = static_cast<unsigned>(height);
  layout.bits = static_cast<unsigned>(bits);
  layout.descriptor = static_cast<unsigned>(descriptor);
  return tgaHeader(layout);
}

// Bytes of image ID and colour map that `layout` puts between its header and its pixels.
inline size_t tgaBytesBeforePixels(const TgaLayout& layout) {
  size_t bytes = layout.idLength;
  if (layout.colourMapType == TGA_HAS_COLOUR_MAP)
    bytes += size_t{layout.colourMapLength} * ((layout.colourMapEntryBits + 7) / 8);
  return bytes;
}

// Every pixel byte that `layout` describes.
inline size_t tgaPixelDataBytes(const TgaLayout& layout) {
  return size_t{layout.width & 0xFFFF} * (layout.height & 0xFFFF) * tgaFilePixelBytes(layout.bits);
}

// The header, then the image ID, the colour map and `pixelBytes` bytes of pixels (all of them
// unless fewer are asked for); byte i after the header is byteAt(i).
template <typename ByteAt>
Bytes tgaFile(const TgaLayout& layout, ByteAt byteAt, size_t pixelBytes = SIZE_MAX) {
  Bytes bytes = tgaHeader(layout);
  const size_t pixels =
      pixelBytes < tgaPixelDataBytes(layout) ? pixelBytes : tgaPixelDataBytes(layout);
  const size_t after = tgaBytesBeforePixels(layout) + pixels;
  bytes.reserve(TGA_HEADER_SIZE + after);
  for (size_t i = 0; i < after; ++i) bytes.push_back(static_cast<unsigned char>(byteAt(i)));
  return bytes;
}

// The whole file, in bytes that differ from pixel to pixel and row to row, so that a pixel or row
// in the wrong place shows.
inline Bytes tgaFileOfVaryingBytes(const TgaLayout& layout) {
  uint32_t state = 2463534242u;
  return tgaFile(layout, [&state](size_t) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state >> 24;
  });
}
