// What loadTga must give for a file's bytes, worked out the plain way, pixel by pixel: the model
// that the reader's tests and its fuzz target judge it by.
#pragma once

#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tga/tga.h"
#include "tga/tga_format.h"

// One pixel from file order to memory order. A 16-bit grey file holds a grey byte and an alpha
// byte; 16-bit colour is 5-5-5.
inline void decodePixelPlainly(const uint8_t* in, unsigned type, unsigned bits,
                               unsigned char* out) {
  switch (bits) {
    case 8:
      out[0] = in[0];
      break;
    case 16: {
      if (type == TGA_GREY) {
        out[0] = out[1] = out[2] = in[0];
        break;
      }
      const unsigned word = in[0] | static_cast<unsigned>(in[1]) << 8;
      out[0] = static_cast<unsigned char>((word >> 10 & 31) << 3);
      out[1] = static_cast<unsigned char>((word >> 5 & 31) << 3);
      out[2] = static_cast<unsigned char>((word & 31) << 3);
      break;
    }
    default:
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (bits == 32) out[3] = in[3];
  }
}

// A load as the model sees it. Only the rows that the file's pixels reach are kept; every other
// byte of the buffer is zero.
struct PlainLoad {
  TgaResult result;
  TgaImage record;    // from a zeroed record; pixels stays null
  size_t bufferSize;  // 0: no buffer
  size_t rowBytes;
  size_t firstRow;  // of the buffer, where `rows` begins
  std::vector<unsigned char> rows;
};

// A header byte past the end of the file reads as the zero it was before the load.
inline unsigned plainHeaderByte(const uint8_t* data, size_t size, size_t offset) {
  return offset < size ? data[offset] : 0;
}

inline unsigned plainHeaderWord(const uint8_t* data, size_t size, size_t offset) {
  return plainHeaderByte(data, size, offset) | plainHeaderByte(data, size, offset + 1) << 8;
}

// What loading the `size` bytes at `data` into a zeroed record gives.
inline PlainLoad plainLoad(const uint8_t* data, size_t size) {
  PlainLoad load{};
  // Bytes 0 to 2 go through one scratch byte: a file shorter than three bytes is judged by its
  // last byte.
  const unsigned type = size == 0 ? 0 : data[std::min<size_t>(size, 3) - 1];
  if (type != TGA_TRUE_COLOUR && type != TGA_GREY) {
    load.result = TGA_ERR_TYPE;
    return load;
  }
  TgaImage& record = load.record;
  record.width = static_cast<int16_t>(plainHeaderWord(data, size, TGA_WIDTH));
  record.height = static_cast<int16_t>(plainHeaderWord(data, size, TGA_HEIGHT));
  record.bitsPerPixel = static_cast<uint8_t>(plainHeaderByte(data, size, TGA_BITS_PER_PIXEL));
  const unsigned bits = record.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    load.result = TGA_ERR_DEPTH;
    return load;
  }
  if (record.width < 0 || record.height < 0) {
    load.result = TGA_ERR_MEMORY;
    return load;
  }
  load.bufferSize = tgaImageBytes(record.width, record.height, bits);
  if (load.bufferSize == 0 && bits != 16) {
    load.result = TGA_ERR_MEMORY;
    return load;
  }
  load.result = TGA_OK;
  record.format = bits == 8 ? GL_LUMINANCE : bits == 32 ? GL_RGBA : GL_RGB;
  if (load.bufferSize == 0) return load;

  size_t start = TGA_HEADER_SIZE + plainHeaderByte(data, size, TGA_ID_LENGTH);
  if (plainHeaderByte(data, size, TGA_COLOUR_MAP_TYPE) == TGA_HAS_COLOUR_MAP)
    start += plainHeaderWord(data, size, TGA_COLOUR_MAP_LENGTH) *
             ((plainHeaderByte(data, size, TGA_COLOUR_MAP_ENTRY_BITS) + 7) / 8);
  const size_t width = static_cast<size_t>(record.width);
  const size_t height = static_cast<size_t>(record.height);
  const size_t inPixel = tgaFilePixelBytes(bits), outPixel = tgaMemoryPixelBytes(bits);
  const size_t available = size > start ? size - start : 0;
  const size_t pixelCount = std::min(available / inPixel, width * height);

  const unsigned descriptor = plainHeaderByte(data, size, TGA_DESCRIPTOR);
  const bool topFirst = descriptor & TGA_TOP_FIRST, rightToLeft = descriptor & TGA_RIGHT_TO_LEFT;
  load.rowBytes = width * outPixel;
  const size_t rowCount = (pixelCount + width - 1) / width;
  load.firstRow = topFirst ? height - rowCount : 0;
  load.rows.assign(rowCount * load.rowBytes, 0);
  for (size_t i = 0; i < pixelCount; ++i) {
    const size_t fileRow = i / width, fileColumn = i % width;
    const size_t row = topFirst ? rowCount - 1 - fileRow : fileRow;
    const size_t column = rightToLeft ? width - 1 - fileColumn : fileColumn;
    decodePixelPlainly(data + start + i * inPixel, type, bits,
                       load.rows.data() + (row * width + column) * outPixel);
  }
  return load;
}

// The whole buffer the load must leave: the modelled rows in their place, zero around them.
inline std::vector<unsigned char> plainBuffer(const PlainLoad& load) {
  std::vector<unsigned char> buffer(load.bufferSize, 0);
  std::copy(load.rows.begin(), load.rows.end(),
            buffer.begin() + static_cast<std::ptrdiff_t>(load.firstRow * load.rowBytes));
  return buffer;
}
