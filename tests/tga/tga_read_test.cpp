// The reader against files built byte by byte: every result code and what it leaves in the
// record, the byte order of each depth, the image ID and colour map, the origin bits, short
// headers and short pixel data.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tga/tga.h"
#include "tga_files.h"

namespace {

Bytes withByte(Bytes bytes, size_t offset, int value) {
  bytes[offset] = static_cast<unsigned char>(value);
  return bytes;
}

// The ID follows the header directly.
Bytes withImageId(Bytes headerBytes, const Bytes& id) {
  headerBytes[TGA_ID_LENGTH] = static_cast<unsigned char>(id.size());
  return headerBytes + id;
}

// Marks a colour map in the header; the map bytes themselves come from the caller.
Bytes withColourMap(Bytes headerBytes, int firstIndex, int length, int entryBits) {
  const size_t FIRST_INDEX = 3;
  headerBytes[TGA_COLOUR_MAP_TYPE] = TGA_HAS_COLOUR_MAP;
  putWord(headerBytes, FIRST_INDEX, static_cast<unsigned>(firstIndex));
  putWord(headerBytes, TGA_COLOUR_MAP_LENGTH, static_cast<unsigned>(length));
  headerBytes[TGA_COLOUR_MAP_ENTRY_BITS] = static_cast<unsigned char>(entryBits);
  return headerBytes;
}

Bytes firstBytes(const Bytes& bytes, size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

// 16-bit pixels as the file stores them, low byte first.
Bytes words(std::initializer_list<int> values) {
  Bytes bytes(2 * values.size());
  size_t at = 0;
  for (int value : values) putWord(bytes, (at++) * 2, static_cast<unsigned>(value));
  return bytes;
}

Bytes zeros(size_t count) { return Bytes(count, 0); }

// Every case starts from this record, so that each field shows whether the reader touched it.
unsigned char bufferBefore[1];
const uint32_t FORMAT_BEFORE = 0x5A5A;
const int16_t WIDTH_BEFORE = 0x0A0B;
const int16_t HEIGHT_BEFORE = 0x0C0D;
const uint8_t BITS_BEFORE = 33;  // no valid depth, so a header that never reaches it fails
const TgaImage RECORD_BEFORE = {FORMAT_BEFORE, WIDTH_BEFORE, HEIGHT_BEFORE, BITS_BEFORE,
                                bufferBefore};
const TgaImage ZERO_RECORD = {0, 0, 0, 0, nullptr};

enum PixelsAfter { PIXELS_KEPT, PIXELS_NULL, PIXELS_LOADED };

struct Expected {
  TgaResult result;
  uint32_t format;
  int16_t width;
  int16_t height;
  uint8_t bitsPerPixel;
  PixelsAfter pixelsAfter;
  Bytes pixels;
};

Expected untouched(TgaResult result) {
  return {result, FORMAT_BEFORE, WIDTH_BEFORE, HEIGHT_BEFORE, BITS_BEFORE, PIXELS_KEPT, {}};
}

// 16 keeps the buffer pointer, 17 clears it; neither sets the format.
Expected headerStored(TgaResult result, int width, int height, int bits) {
  return {result,
          FORMAT_BEFORE,
          static_cast<int16_t>(width),
          static_cast<int16_t>(height),
          static_cast<uint8_t>(bits),
          result == TGA_ERR_DEPTH ? PIXELS_KEPT : PIXELS_NULL,
          {}};
}

Expected loaded(uint32_t format, int width, int height, int bits, const Bytes& pixels) {
  return {TGA_OK,
          format,
          static_cast<int16_t>(width),
          static_cast<int16_t>(height),
          static_cast<uint8_t>(bits),
          PIXELS_LOADED,
          pixels};
}

enum FileState { FILE_PRESENT, FILE_ABSENT };

struct ReadCase {
  const char* name;
  Bytes file;
  Expected expected;
  TgaImage before = RECORD_BEFORE;
  FileState fileState = FILE_PRESENT;
};

// A pixel of each depth whose bytes say where they went.
const Bytes BGR = {0x10, 0x20, 0x30};
const Bytes RGB = {0x30, 0x20, 0x10};
// A 3 x 3 grey image, rows as the file stores them.
const Bytes GREY_3X3 = {1, 2, 3, 4, 5, 6, 7, 8, 9};

const ReadCase READ_CASES[] = {
    // Result codes, and what each failure leaves in the record.
    {"missingFile", {}, untouched(TGA_ERR_OPEN), RECORD_BEFORE, FILE_ABSENT},
    {"emptyFileHasTypeZero", {}, untouched(TGA_ERR_TYPE)},
    {"oneByteFileIsItsOwnType", {2}, untouched(TGA_ERR_DEPTH)},
    {"twoByteFileTypeIsLastByte", {0, 3}, untouched(TGA_ERR_DEPTH)},
    {"twoByteFileLastByteNotAType", {2, 0}, untouched(TGA_ERR_TYPE)},
    {"earlierBytesDoNotCountAsType", withByte(withByte(tgaHeader(0, 1, 1, 24), 0, 2), 1, 3) + BGR,
     untouched(TGA_ERR_TYPE)},
    {"typeZero", tgaHeader(0, 1, 1, 24) + BGR, untouched(TGA_ERR_TYPE)},
    {"colourMappedType1", withColourMap(tgaHeader(1, 1, 1, 8), 0, 1, 24) + BGR + Bytes{0},
     untouched(TGA_ERR_TYPE)},
    {"runLengthType9", tgaHeader(9, 1, 1, 8) + Bytes{0, 0}, untouched(TGA_ERR_TYPE)},
    {"runLengthType10", tgaHeader(10, 1, 1, 24) + Bytes{0} + BGR, untouched(TGA_ERR_TYPE)},
    {"runLengthType11", tgaHeader(11, 1, 1, 8) + Bytes{0, 0}, untouched(TGA_ERR_TYPE)},
    {"depth15", tgaHeader(2, 20, 10, 15) + zeros(400), headerStored(TGA_ERR_DEPTH, 20, 10, 15)},
    {"depth0", tgaHeader(2, 20, 10, 0), headerStored(TGA_ERR_DEPTH, 20, 10, 0)},
    {"depth64", tgaHeader(2, 20, 10, 64), headerStored(TGA_ERR_DEPTH, 20, 10, 64)},
    {"zeroWidthAt8Bits", tgaHeader(3, 0, 5, 8) + zeros(5), headerStored(TGA_ERR_MEMORY, 0, 5, 8)},
    {"zeroHeightAt24Bits", tgaHeader(2, 7, 0, 24) + BGR, headerStored(TGA_ERR_MEMORY, 7, 0, 24)},
    {"zeroSizeAt32Bits", tgaHeader(2, 0, 0, 32), headerStored(TGA_ERR_MEMORY, 0, 0, 32)},
    {"zeroWidthAt16BitsLoadsEmpty",
     tgaHeader(2, 0, 5, 16) + words({0x7FFF}),
     {TGA_OK, GL_RGB, 0, 5, 16, PIXELS_NULL, {}}},
    {"zeroHeightAt16BitsLoadsEmpty",
     tgaHeader(2, 7, 0, 16),
     {TGA_OK, GL_RGB, 7, 0, 16, PIXELS_NULL, {}}},
    {"width32768", tgaHeader(2, 0x8000, 1, 24) + BGR, headerStored(TGA_ERR_MEMORY, -32768, 1, 24)},
    {"height65535", tgaHeader(3, 1, 0xFFFF, 8) + zeros(4), headerStored(TGA_ERR_MEMORY, 1, -1, 8)},
    {"bothSizesNegative", tgaHeader(2, 0xFFFF, 0xFFFF, 32) + zeros(4),
     headerStored(TGA_ERR_MEMORY, -1, -1, 32)},
    {"negativeBeatsZeroAt16Bits", tgaHeader(2, 0, 0x8000, 16),
     headerStored(TGA_ERR_MEMORY, 0, -32768, 16)},

    // Headers that end early: a field not reached keeps what the record held, a two-byte field
    // the file ends inside gets only its low byte.
    {"endsInsideWidth",
     firstBytes(tgaHeader(2, 0x0305, 0x0102, 24), 13),
     {TGA_ERR_DEPTH, FORMAT_BEFORE, 0x0A05, HEIGHT_BEFORE, BITS_BEFORE, PIXELS_KEPT, {}}},
    {"endsBeforeDepth",
     firstBytes(tgaHeader(2, 0x0305, 0x0102, 24), 16),
     {TGA_ERR_DEPTH, FORMAT_BEFORE, 0x0305, 0x0102, BITS_BEFORE, PIXELS_KEPT, {}}},
    {"endsBeforeDepthZeroRecord",
     firstBytes(tgaHeader(2, 0x0305, 0x0102, 24), 16),
     {TGA_ERR_DEPTH, 0, 0x0305, 0x0102, 0, PIXELS_KEPT, {}},
     ZERO_RECORD},
    {"endsBeforeDescriptor", firstBytes(tgaHeader(2, 2, 1, 24), 17),
     loaded(GL_RGB, 2, 1, 24, zeros(6))},
    {"endsInsideHeightKeepsKnownDepth",
     firstBytes(tgaHeader(3, 2, 3, 24), 15),
     loaded(GL_LUMINANCE, 2, 3, 8, zeros(6)),
     {0, 9, 0, 8, nullptr}},

    // Byte orders.
    {"depth8Type3Unchanged", tgaHeader(3, 3, 1, 8) + Bytes{1, 2, 3},
     loaded(GL_LUMINANCE, 3, 1, 8, {1, 2, 3})},
    {"depth8Type2IsStillLuminance", tgaHeader(2, 3, 1, 8) + Bytes{1, 2, 3},
     loaded(GL_LUMINANCE, 3, 1, 8, {1, 2, 3})},
    {"depth24BlueGreenRed", tgaHeader(2, 2, 1, 24) + Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
     loaded(GL_RGB, 2, 1, 24, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40})},
    {"depth24Type3IsStillRgb", tgaHeader(3, 1, 1, 24) + BGR, loaded(GL_RGB, 1, 1, 24, RGB)},
    {"depth32AlphaStays", tgaHeader(2, 2, 1, 32, 0x08) + Bytes{0x10, 0x20, 0x30, 0x40, 5, 6, 7, 8},
     loaded(GL_RGBA, 2, 1, 32, {0x30, 0x20, 0x10, 0x40, 7, 6, 5, 8})},
    {"depth16Expansion",
     tgaHeader(2, 8, 1, 16) + words({
                                  0x7FFF,  // every colour bit
                                  0x8000,  // bit 15 alone: not a colour
                                  0x001F,  // blue
                                  0x7C00,  // red
                                  0x03E0,  // green
                                  0xFFFF,  // bit 15 ignored beside the colours
                                  0x0421,  // the lowest bit of each colour
                                  0x1F00,  // bytes 00 1F: low byte first
                              }),
     loaded(GL_RGB, 8, 1, 16, {248, 248, 248, 0,   0,   0,   0, 0, 248, 248, 0,   0,
                               0,   248, 0,   248, 248, 248, 8, 8, 8,   56,  192, 0})},
    // 16-bit grey files hold a grey byte, then an alpha byte, which is dropped.
    {"depth16Type3GreyThenAlpha",
     tgaHeader(3, 3, 1, 16) + Bytes{0x10, 0xFF, 0x80, 0x00, 0xFF, 0x7F},
     loaded(GL_RGB, 3, 1, 16, {0x10, 0x10, 0x10, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF})},
    {"depth16Type3TopRight", tgaHeader(3, 2, 2, 16, 0x30) + Bytes{1, 10, 2, 11, 3, 12, 4, 13},
     loaded(GL_RGB, 2, 2, 16, {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1})},
    {"depth16Type3CutInsidePixel", tgaHeader(3, 2, 1, 16) + Bytes{0x40, 0x01, 0x50},
     loaded(GL_RGB, 2, 1, 16, {0x40, 0x40, 0x40, 0, 0, 0})},

    // The image ID and a colour map stand between the header and the pixels.
    {"imageIdSkipped", withImageId(tgaHeader(2, 1, 1, 24), {'i', 'd', '!'}) + BGR,
     loaded(GL_RGB, 1, 1, 24, RGB)},
    {"colourMapSkipped", withColourMap(tgaHeader(2, 1, 1, 24), 5, 2, 24) + Bytes(6, 0xEE) + BGR,
     loaded(GL_RGB, 1, 1, 24, RGB)},
    {"colourMap15BitEntriesTakeTwoBytes",
     withColourMap(tgaHeader(2, 1, 1, 24), 0, 3, 15) + Bytes(6, 0xEE) + BGR,
     loaded(GL_RGB, 1, 1, 24, RGB)},
    {"imageIdThenColourMap",
     withColourMap(withImageId(tgaHeader(3, 2, 1, 8), {7, 7}), 0, 1, 32) + Bytes(4, 0xEE) +
         Bytes{1, 2},
     loaded(GL_LUMINANCE, 2, 1, 8, {1, 2})},
    {"colourMapFieldsWithoutMapTypeNotSkipped",
     withByte(withByte(tgaHeader(2, 1, 1, 24), 5, 2), 7, 24) + BGR, loaded(GL_RGB, 1, 1, 24, RGB)},
    {"imageIdRunsPastEnd", withByte(tgaHeader(3, 2, 2, 8), 0, 200) + Bytes{1, 2, 3},
     loaded(GL_LUMINANCE, 2, 2, 8, zeros(4))},

    // Origin bits: bit 5 top row first, bit 4 right to left; the buffer is bottom row first,
    // left to right.
    {"bottomLeft", tgaHeader(3, 3, 3, 8, 0x00) + GREY_3X3,
     loaded(GL_LUMINANCE, 3, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
    {"topLeft", tgaHeader(3, 3, 3, 8, 0x20) + GREY_3X3,
     loaded(GL_LUMINANCE, 3, 3, 8, {7, 8, 9, 4, 5, 6, 1, 2, 3})},
    {"bottomRight", tgaHeader(3, 3, 3, 8, 0x10) + GREY_3X3,
     loaded(GL_LUMINANCE, 3, 3, 8, {3, 2, 1, 6, 5, 4, 9, 8, 7})},
    {"topRight", tgaHeader(3, 3, 3, 8, 0x30) + GREY_3X3,
     loaded(GL_LUMINANCE, 3, 3, 8, {9, 8, 7, 6, 5, 4, 3, 2, 1})},
    {"topRightKeepsPixelsWhole",
     tgaHeader(2, 2, 2, 24, 0x30) + Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     loaded(GL_RGB, 2, 2, 24, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
    {"topLeftAt16Bits", tgaHeader(2, 1, 2, 16, 0x20) + words({0x7C00, 0x001F}),
     loaded(GL_RGB, 1, 2, 16, {0, 0, 248, 248, 0, 0})},
    {"topLeftWithImageId", withImageId(tgaHeader(3, 1, 2, 8, 0x20), {9}) + Bytes{1, 2},
     loaded(GL_LUMINANCE, 1, 2, 8, {2, 1})},

    // Pixel data that ends early: whatever it does not fill, down to a pixel with only some of
    // its bytes, is black.
    {"short8", tgaHeader(3, 2, 2, 8) + Bytes{9, 8, 7}, loaded(GL_LUMINANCE, 2, 2, 8, {9, 8, 7, 0})},
    {"short24InsidePixel", tgaHeader(2, 2, 2, 24) + Bytes{1, 2, 3, 4, 5, 6, 7},
     loaded(GL_RGB, 2, 2, 24, Bytes{3, 2, 1, 6, 5, 4} + zeros(6))},
    {"short32InsidePixel", tgaHeader(2, 2, 1, 32) + Bytes{1, 2, 3, 4, 5, 6, 7},
     loaded(GL_RGBA, 2, 1, 32, {3, 2, 1, 4, 0, 0, 0, 0})},
    {"short16InsideWord", tgaHeader(2, 3, 1, 16) + Bytes{0xFF, 0x7F, 0xFF},
     loaded(GL_RGB, 3, 1, 16, Bytes{248, 248, 248} + zeros(6))},
    {"noPixelDataAt16Bits", tgaHeader(2, 2, 1, 16), loaded(GL_RGB, 2, 1, 16, zeros(6))},
    {"shortTopLeftFillsTopRow", tgaHeader(2, 1, 3, 24, 0x20) + BGR,
     loaded(GL_RGB, 1, 3, 24, zeros(6) + RGB)},
    {"shortTopRight", tgaHeader(3, 2, 2, 8, 0x30) + Bytes{1, 2, 3},
     loaded(GL_LUMINANCE, 2, 2, 8, {0, 3, 2, 1})},
    {"bytesAfterPixelsIgnored", tgaHeader(2, 1, 1, 24) + BGR + Bytes(26, 0x77),
     loaded(GL_RGB, 1, 1, 24, RGB)},
};

// Names the case in test listings, in place of its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadCaseTest : public testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tga_read_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string folder;
};

TEST_P(ReadCaseTest, Loads) {
  const ReadCase& c = GetParam();
  const Expected& e = c.expected;
  const std::string path = folder + "/image.tga";
  if (c.fileState == FILE_PRESENT) writeFile(path, c.file);

  TgaImage image = c.before;
  EXPECT_EQ(loadTga(path.c_str(), image), e.result);
  EXPECT_EQ(image.format, e.format);
  EXPECT_EQ(image.width, e.width);
  EXPECT_EQ(image.height, e.height);
  EXPECT_EQ(image.bitsPerPixel, e.bitsPerPixel);
  switch (e.pixelsAfter) {
    case PIXELS_KEPT:
      EXPECT_EQ(image.pixels, c.before.pixels);
      break;
    case PIXELS_NULL:
      EXPECT_EQ(image.pixels, nullptr);
      break;
    case PIXELS_LOADED:
      ASSERT_EQ(e.pixels.size(), tgaImageBytes(e.width, e.height, e.bitsPerPixel))
          << "the case's own pixels do not match its size";
      ASSERT_NE(image.pixels, nullptr);
      EXPECT_EQ(Bytes(image.pixels, image.pixels + e.pixels.size()), e.pixels);
      free(image.pixels);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadCaseTest, testing::ValuesIn(READ_CASES),
                         [](const testing::TestParamInfo<ReadCase>& test) {
                           return std::string(test.param.name);
                         });

// A caller that prints why a load failed finds open()'s error in errno.
TEST(LoadTga, OpenFailureLeavesItsCauseInErrno) {
  const std::string file = testing::TempDir() + "quillomar-errno-" + std::to_string(getpid());
  writeFile(file, tgaHeader(2, 1, 1, 24));
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {{"missing", file + ".missing", ENOENT},
               {"under a plain file", file + "/image.tga", ENOTDIR},
               {"null name", "", EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TgaImage image = RECORD_BEFORE;
    errno = 0;
    EXPECT_EQ(loadTga(c.error == EINVAL ? nullptr : c.path.c_str(), image), TGA_ERR_OPEN);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(image.format, FORMAT_BEFORE);
    EXPECT_EQ(image.width, WIDTH_BEFORE);
    EXPECT_EQ(image.pixels, bufferBefore);
  }
  remove(file.c_str());
}

}  // namespace
