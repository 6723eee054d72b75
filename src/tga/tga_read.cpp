// The TGA reader: uncompressed true-colour and grey files of 8, 16, 24 or 32 bits per pixel.
#include <GL/gl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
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

// The conversions are built for AVX2 processors as well and the build to use is picked when the
// program starts; the compiler turns each fixed-size step into a few vector instructions.
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

// Five pixels, bytes 0 to 14 of `in`, with blue and red traded, into `out`; byte 15 as it was.
inline void swapFivePixels(const unsigned char* in, unsigned char* out) {
  const unsigned char swapped[16] = {in[2], in[1],  in[0],  in[5], in[4],  in[3],  in[8],  in[7],
                                     in[6], in[11], in[10], in[9], in[14], in[13], in[12], in[15]};
  memcpy(out, swapped, sizeof swapped);
}

// Blue-green-red to red-green-blue in place, five pixels (sixteen bytes, the last one the next
// pixel's) a step. The next step's bytes are loaded before this step's are stored: loading
// bytes that a store has just written in part stalls the processor.
VECTOR_CLONES void swapRedBlue24(unsigned char* pixels, size_t count) {
  size_t done = 0;
  if (count > 5) {
    unsigned char step[16];
    memcpy(step, pixels, sizeof step);
    for (; count - done > 10; done += 5) {
      unsigned char next[16];
      memcpy(next, pixels + 3 * done + 15, sizeof next);
      swapFivePixels(step, pixels + 3 * done);
      memcpy(step, next, sizeof step);
    }
    swapFivePixels(step, pixels + 3 * done);
    done += 5;
  }
  for (unsigned char* pixel = pixels + 3 * done; done < count; ++done, pixel += 3)
    std::swap(pixel[0], pixel[2]);
}

// Blue-green-red-alpha to red-green-blue-alpha in place, four pixels a step.
VECTOR_CLONES void swapRedBlue32(unsigned char* pixels, size_t count) {
  size_t done = 0;
  for (unsigned char* step = pixels; count - done >= 4; done += 4, step += 16) {
    unsigned char v[16];
    memcpy(v, step, sizeof v);
    const unsigned char swapped[16] = {v[2],  v[1], v[0], v[3],  v[6],  v[5],  v[4],  v[7],
                                       v[10], v[9], v[8], v[11], v[14], v[13], v[12], v[15]};
    memcpy(step, swapped, sizeof swapped);
  }
  for (unsigned char* pixel = pixels + 4 * done; done < count; ++done, pixel += 4)
    std::swap(pixel[0], pixel[2]);
}

// COUNT little-endian words (bit 15 unused, then 5 bits each of red, green and blue) to
// red-green-blue bytes, each value shifted left by 3. All of `in` is read before `out` is
// written, so `out` may run into `in`.
template <size_t COUNT>
inline void expandWords(const unsigned char* in, unsigned char* out) {
  uint16_t words[COUNT];
  memcpy(words, in, sizeof words);
  unsigned char red[COUNT], green[COUNT], blue[COUNT];
  for (size_t i = 0; i < COUNT; ++i) {
    red[i] = static_cast<unsigned char>(words[i] >> 7 & 0xF8);
    green[i] = static_cast<unsigned char>(words[i] >> 2 & 0xF8);
    blue[i] = static_cast<unsigned char>(words[i] << 3 & 0xF8);
  }
  unsigned char rgb[3 * COUNT];
  for (size_t i = 0; i < COUNT; ++i) {
    rgb[3 * i] = red[i];
    rgb[3 * i + 1] = green[i];
    rgb[3 * i + 2] = blue[i];
  }
  memcpy(out, rgb, sizeof rgb);
}

// 16-bit words to red-green-blue, sixteen pixels a step (the vectoriser does eight or
// thirty-two much worse). `in` may lie inside `out`, `count` bytes or more after its start:
// the output then never reaches words that are still to be read.
VECTOR_CLONES void expandXrgb1555(const unsigned char* in, unsigned char* out, size_t count) {
  size_t done = 0;
  for (; count - done >= 16; done += 16) expandWords<16>(in + 2 * done, out + 3 * done);
  for (; done < count; ++done) expandWords<1>(in + 2 * done, out + 3 * done);
}

// File order to memory order, front to back; see expandXrgb1555 for where `in` may lie. The
// other depths convert in place.
void convertPixels(const unsigned char* in, unsigned char* out, size_t count, unsigned bits) {
  switch (bits) {
    case 8:
      break;  // luminance: as it stands
    case 16:
      expandXrgb1555(in, out, count);
      break;
    case 24:
      swapRedBlue24(out, count);
      break;
    case 32:
      swapRedBlue32(out, count);
      break;
  }
}

// Sixty-four bytes a step, which the compiler does as a few vector moves.
void swapBytes(unsigned char* a, unsigned char* b, size_t count) {
  unsigned char step[64];
  for (; count >= sizeof step; count -= sizeof step, a += sizeof step, b += sizeof step) {
    memcpy(step, a, sizeof step);
    memcpy(a, b, sizeof step);
    memcpy(b, step, sizeof step);
  }
  std::swap_ranges(a, a + count, b);
}

void reverseRows(unsigned char* rows, size_t rowCount, size_t rowBytes) {
  for (size_t top = rowCount - 1, bottom = 0; bottom < top; --top, ++bottom)
    swapBytes(rows + bottom * rowBytes, rows + top * rowBytes, rowBytes);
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
