// Fuzz target for the reader: any bytes, written to a file and loaded twice. Each load must give
// the result, the record and the pixels that a plain pixel-by-pixel reading of the bytes gives,
// in a buffer of exactly the image's size.
#include <GL/gl.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "plain_pixel.h"
#include "tga/tga.h"

namespace {

const size_t HEADER_SIZE = 18;

// Under the sanitizers a buffer costs an eighth of its size in shadow writes, whether touched or
// not, so a long fuzzing run may leave out the claims above a limit (the replay of the seed files,
// which claim up to 4 GiB, does not).
size_t claimLimit = SIZE_MAX;

// What a load of some bytes must give. Only the rows that the file's pixels reach are modelled;
// every other byte of the buffer must be zero.
struct Expected {
  TgaResult result;
  TgaImage record;                      // pixels stays null
  size_t bufferSize;                    // 0: no buffer
  size_t rowBytes, firstRow, rowCount;  // the rows that the file's pixels reach
  std::vector<unsigned char> rows;
};

void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "load fuzzer: %s\n", what);
  abort();
}

// A header byte past the end of the file reads as the zero it was before the load.
unsigned headerByte(const uint8_t* data, size_t size, size_t offset) {
  return offset < size ? data[offset] : 0;
}

unsigned headerWord(const uint8_t* data, size_t size, size_t offset) {
  return headerByte(data, size, offset) | headerByte(data, size, offset + 1) << 8;
}

Expected expectedLoad(const uint8_t* data, size_t size) {
  Expected expected{};
  // Bytes 0 to 2 go through one scratch byte: a file shorter than three bytes is judged by its
  // last byte.
  const unsigned type = size == 0 ? 0 : data[std::min<size_t>(size, 3) - 1];
  if (type != 2 && type != 3) {
    expected.result = TGA_ERR_TYPE;
    return expected;
  }
  TgaImage& record = expected.record;
  record.width = static_cast<int16_t>(headerWord(data, size, 12));
  record.height = static_cast<int16_t>(headerWord(data, size, 14));
  record.bitsPerPixel = static_cast<uint8_t>(headerByte(data, size, 16));
  const unsigned bits = record.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    expected.result = TGA_ERR_DEPTH;
    return expected;
  }
  if (record.width < 0 || record.height < 0) {
    expected.result = TGA_ERR_MEMORY;
    return expected;
  }
  const size_t width = static_cast<size_t>(record.width);
  const size_t height = static_cast<size_t>(record.height);
  const size_t inPixel = bits / 8, outPixel = bits == 16 ? 3 : inPixel;
  expected.bufferSize = width * height * outPixel;
  if (expected.bufferSize == 0 && bits != 16) {
    expected.result = TGA_ERR_MEMORY;
    return expected;
  }
  expected.result = TGA_OK;
  record.format = bits == 8 ? GL_LUMINANCE : bits == 32 ? GL_RGBA : GL_RGB;
  if (expected.bufferSize == 0) return expected;

  size_t start = HEADER_SIZE + headerByte(data, size, 0);
  if (headerByte(data, size, 1) == 1)
    start += headerWord(data, size, 5) * ((headerByte(data, size, 7) + 7) / 8);
  const size_t available = size > start ? size - start : 0;
  const size_t pixelCount = std::min(available / inPixel, width * height);

  const unsigned descriptor = headerByte(data, size, 17);
  const bool topFirst = descriptor & 0x20, rightToLeft = descriptor & 0x10;
  expected.rowBytes = width * outPixel;
  expected.rowCount = (pixelCount + width - 1) / width;
  expected.firstRow = topFirst ? height - expected.rowCount : 0;
  expected.rows.assign(expected.rowCount * expected.rowBytes, 0);
  for (size_t i = 0; i < pixelCount; ++i) {
    const size_t fileRow = i / width, fileColumn = i % width;
    const size_t row = topFirst ? expected.rowCount - 1 - fileRow : fileRow;
    const size_t column = rightToLeft ? width - 1 - fileColumn : fileColumn;
    decodePixelPlainly(data + start + i * inPixel, type, bits,
                       expected.rows.data() + (row * width + column) * outPixel);
  }
  return expected;
}

// A few places outside the modelled rows, spread by the input's own bytes, must hold zero.
void requireZeroOutside(const Expected& expected, const unsigned char* pixels, const uint8_t* data,
                        size_t size) {
  const size_t modelFrom = expected.firstRow * expected.rowBytes;
  const size_t modelTo = modelFrom + expected.rows.size();
  const size_t outside = expected.bufferSize - expected.rows.size();
  if (outside == 0) return;
  uint64_t spread = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < size; ++i) spread = (spread ^ data[i]) * 0x100000001B3u;
  for (int sample = 0; sample < 16; ++sample) {
    size_t at = sample == 0 ? 0 : sample == 1 ? outside - 1 : (spread >> 7) % outside;
    spread = spread * 6364136223846793005u + 1442695040888963407u;
    if (at >= modelFrom) at += modelTo - modelFrom;
    require(pixels[at] == 0, "a byte that the file does not reach is not zero");
  }
}

void requireLoadAsExpected(const Expected& expected, TgaResult result, const TgaImage& record,
                           const uint8_t* data, size_t size) {
  require(result == expected.result, "unexpected result");
  require(record.format == expected.record.format, "format does not match the depth");
  require(record.width == expected.record.width && record.height == expected.record.height,
          "size differs from the header's");
  require(record.bitsPerPixel == expected.record.bitsPerPixel, "depth differs from the header's");
  require((record.pixels == nullptr) == (expected.bufferSize == 0),
          "a buffer where none belongs, or none where one does");
  if (record.pixels == nullptr) return;

  require(__sanitizer_get_allocated_size(record.pixels) == expected.bufferSize,
          "buffer size is not width x height x bytes per pixel");
  // Touching both ends lets the sanitizer see a buffer that is shorter than it says.
  volatile unsigned char edge = record.pixels[0];
  edge = record.pixels[expected.bufferSize - 1];
  (void)edge;
  require(__asan_address_is_poisoned(record.pixels + expected.bufferSize) != 0,
          "the byte past the buffer is addressable");
  require(expected.rows.empty() || memcmp(record.pixels + expected.firstRow * expected.rowBytes,
                                          expected.rows.data(), expected.rows.size()) == 0,
          "pixels differ from the file's");
  requireZeroOutside(expected, record.pixels, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* megabytes = getenv("QUILLOMAR_FUZZ_CLAIM_LIMIT_MB"))
    claimLimit = strtoull(megabytes, nullptr, 10) << 20;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Expected expected = expectedLoad(data, size);
  if (expected.bufferSize > claimLimit) return -1;  // not kept in the corpus
  const std::string path = writeFuzzFile("input.tga", data, size);

  TgaImage first{};
  const TgaResult firstResult = loadTga(path.c_str(), first);
  requireLoadAsExpected(expected, firstResult, first, data, size);

  // The second load sees the same bytes, so it must give the same record and pixels. The first
  // buffer goes before it: two huge claims at once would double the sanitizer's shadow.
  std::vector<unsigned char> firstRows;
  const unsigned char* firstFrom = first.pixels + expected.firstRow * expected.rowBytes;
  if (first.pixels != nullptr) firstRows.assign(firstFrom, firstFrom + expected.rows.size());
  free(first.pixels);

  TgaImage second{};
  const TgaResult secondResult = loadTga(path.c_str(), second);
  require(secondResult == firstResult, "a second load gives another result");
  require(second.format == first.format && second.width == first.width &&
              second.height == first.height && second.bitsPerPixel == first.bitsPerPixel,
          "a second load gives another record");
  requireLoadAsExpected(expected, secondResult, second, data, size);
  if (!firstRows.empty())
    require(memcmp(second.pixels + expected.firstRow * expected.rowBytes, firstRows.data(),
                   firstRows.size()) == 0,
            "a second load gives other pixels");
  free(second.pixels);
  return 0;
}
