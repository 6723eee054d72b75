// The TGA reader: uncompressed true-colour and grey files of 8, 16, 24 or 32 bits per pixel.
#include <GL/gl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tga/tga.h"

namespace {

const size_t HEADER_SIZE = 18;
const unsigned char DESCRIPTOR_RIGHT_TO_LEFT = 0x10;
const unsigned char DESCRIPTOR_TOP_FIRST = 0x20;

// Rows are read and converted a block at a time, while the block is still in the cache.
const size_t BLOCK_BYTES = 256 * 1024;
const size_t HUGE_PAGE = 2 * 1024 * 1024;

// The header as far as the file holds it: bytes past `count` were never read.
struct Header {
  unsigned char bytes[HEADER_SIZE];
  size_t count;
};

// A field the file ends inside keeps what it held in the bytes not reached.
void takeField(const Header& header, size_t offset, uint8_t& field) {
  if (offset < header.count) field = header.bytes[offset];
}

void takeField(const Header& header, size_t offset, int16_t& field) {
  unsigned value = static_cast<uint16_t>(field);
  if (offset < header.count) value = (value & 0xFF00u) | header.bytes[offset];
  if (offset + 1 < header.count)
    value = (value & 0x00FFu) | static_cast<unsigned>(header.bytes[offset + 1]) << 8;
  field = static_cast<int16_t>(value);
}

unsigned headerWord(const Header& header, size_t offset) {
  int16_t word = 0;
  takeField(header, offset, word);
  return static_cast<uint16_t>(word);
}

// Bytes 0 to 2 share one scratch byte, so a file shorter than three bytes is judged by its
// last byte, and an empty one by 0.
unsigned imageType(const Header& header) {
  return header.count == 0 ? 0 : header.bytes[std::min<size_t>(header.count, 3) - 1];
}

// The image ID and a colour map stand between the header and the pixels.
long bytesBeforePixels(const Header& header) {
  uint8_t idLength = 0, colourMapType = 0, entryBits = 0;
  takeField(header, 0, idLength);
  takeField(header, 1, colourMapType);
  takeField(header, 7, entryBits);
  long skip = idLength;
  if (colourMapType == 1) skip += static_cast<long>(headerWord(header, 5)) * ((entryBits + 7) / 8);
  return skip;
}

void skipBytes(FILE* file, long count) {
  if (count == 0 || fseek(file, count, SEEK_CUR) == 0) return;
  unsigned char sink[4096];  // not seekable: read through
  while (count > 0) {
    size_t got = fread(sink, 1, std::min<size_t>(sizeof sink, static_cast<size_t>(count)), file);
    if (got == 0) return;
    count -= static_cast<long>(got);
  }
}

// Zeroed from the allocation: pages come zero from the system and cost nothing until written,
// so a short file that claims a huge size costs only what it holds. Huge pages take most of the
// page-fault cost out of filling a large buffer.
unsigned char* allocatePixels(size_t size) {
  auto* pixels = static_cast<unsigned char*>(calloc(size, 1));
  if (pixels != nullptr && size >= 2 * HUGE_PAGE) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(pixels) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(pixels) + size) & ~(HUGE_PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  return pixels;
}

// File order to memory order, front to back. `in` may lie inside `out` at or after it: each
// pixel is read before anything at or past it is written.
void convertPixels(const unsigned char* in, unsigned char* out, size_t count, unsigned bits) {
  switch (bits) {
    case 8:
      break;  // luminance: as it stands
    case 16:
      for (size_t i = 0; i < count; ++i, in += 2, out += 3) {
        // Bit 15 unused, then 5 bits each of red, green and blue.
        const unsigned word = in[0] | static_cast<unsigned>(in[1]) << 8;
        out[0] = static_cast<unsigned char>((word >> 10 & 31) << 3);
        out[1] = static_cast<unsigned char>((word >> 5 & 31) << 3);
        out[2] = static_cast<unsigned char>((word & 31) << 3);
      }
      break;
    case 24:
    case 32:
      for (size_t i = 0, step = bits / 8; i < count; ++i, out += step) std::swap(out[0], out[2]);
      break;
  }
}

void reverseRows(unsigned char* rows, size_t rowCount, size_t rowBytes) {
  for (size_t top = rowCount - 1, bottom = 0; bottom < top; --top, ++bottom)
    std::swap_ranges(rows + bottom * rowBytes, rows + (bottom + 1) * rowBytes,
                     rows + top * rowBytes);
}

void mirrorRow(unsigned char* row, size_t width, size_t pixelBytes) {
  for (size_t left = 0, right = width - 1; left < right; ++left, --right)
    std::swap_ranges(row + left * pixelBytes, row + (left + 1) * pixelBytes,
                     row + right * pixelBytes);
}

// Reads the pixel rows into the buffer. Each block of rows lands in the part of the buffer it
// belongs to, the file's bytes at the block's end, and is converted forward in place. Reading
// stops at the end of the file; whatever the file did not fill, down to a pixel whose bytes are
// not all there, stays zero.
void readPixels(FILE* file, const TgaImage& image, unsigned char descriptor) {
  const size_t width = static_cast<size_t>(image.width);
  const size_t height = static_cast<size_t>(image.height);
  const size_t inPixel = image.bitsPerPixel / 8u;
  const size_t outPixel = image.bitsPerPixel == 16 ? 3 : inPixel;
  const size_t inRow = width * inPixel, outRow = width * outPixel;
  const size_t rowsPerBlock = std::max<size_t>(1, BLOCK_BYTES / outRow);
  const bool topFirst = descriptor & DESCRIPTOR_TOP_FIRST;
  const bool rightToLeft = descriptor & DESCRIPTOR_RIGHT_TO_LEFT;

  for (size_t row = 0; row < height;) {
    const size_t rows = std::min(rowsPerBlock, height - row);
    unsigned char* block = image.pixels + (topFirst ? height - row - rows : row) * outRow;
    const size_t inBytes = rows * inRow, rawStart = rows * outRow - inBytes;
    const size_t got = fread(block + rawStart, 1, inBytes, file);
    const size_t whole = got / inPixel;
    convertPixels(block + rawStart, block, whole, image.bitsPerPixel);
    const size_t staleFrom = std::max(whole * outPixel, rawStart), staleEnd = rawStart + got;
    if (staleEnd > staleFrom) memset(block + staleFrom, 0, staleEnd - staleFrom);
    if (topFirst) reverseRows(block, rows, outRow);
    if (rightToLeft)
      for (size_t r = 0; r < rows; ++r) mirrorRow(block + r * outRow, width, outPixel);
    if (got < inBytes) return;
    row += rows;
  }
}

}  // namespace

TgaResult loadTga(const char* fileName, TgaImage& image) {
  FILE* file = fopen(fileName, "rb");
  if (file == nullptr) return TGA_ERR_OPEN;

  Header header;
  header.count = fread(header.bytes, 1, HEADER_SIZE, file);
  const unsigned type = imageType(header);
  if (type != 2 && type != 3) {
    fclose(file);
    return TGA_ERR_TYPE;
  }

  takeField(header, 12, image.width);
  takeField(header, 14, image.height);
  takeField(header, 16, image.bitsPerPixel);
  uint8_t descriptor = 0;
  takeField(header, 17, descriptor);

  const unsigned bits = image.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    fclose(file);
    return TGA_ERR_DEPTH;
  }

  // Sizes of 32768 and more read as negative; they are refused before any allocation.
  if (image.width < 0 || image.height < 0) {
    image.pixels = nullptr;
    fclose(file);
    return TGA_ERR_MEMORY;
  }
  const size_t pixelBytes = bits == 16 ? 3 : bits / 8;
  const size_t size =
      static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * pixelBytes;

  // An empty 16-bit image loads without a buffer; at the other depths it counts as no memory.
  if (size == 0 && bits == 16) {
    image.pixels = nullptr;
  } else {
    image.pixels = size == 0 ? nullptr : allocatePixels(size);
    if (image.pixels == nullptr) {
      fclose(file);
      return TGA_ERR_MEMORY;
    }
    skipBytes(file, bytesBeforePixels(header));
    readPixels(file, image, descriptor);
  }

  fclose(file);
  image.format = bits == 8 ? GL_LUMINANCE : bits == 32 ? GL_RGBA : GL_RGB;
  return TGA_OK;
}
