// Cropping a loaded image to its lower-left part: the kept pixels, the record's sides, and
// images that are left as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tga/tga.h"

namespace {

// Each byte tells its row, column and channel, so that any byte out of place shows.
unsigned char byteAt(int row, int column, size_t channel) {
  // The sum wraps at 256 in the cast: row 8, column 3, channel 2 gives 248 + 21 + 6 = 275, stored
  // as 19.
  return static_cast<unsigned char>(row * 31 + column * 7 + static_cast<int>(channel) * 3);
}

// The pixels come from malloc and belong to the caller, who frees them. `pixelBytes` is passed
// apart from `bits` because the two can disagree: 16-bit grey with alpha takes 3 bytes in memory.
TgaImage patterned(int width, int height, int bits, size_t pixelBytes) {
  TgaImage image = {0, static_cast<int16_t>(width), static_cast<int16_t>(height),
                    static_cast<uint8_t>(bits), nullptr};
  image.pixels =
      static_cast<unsigned char*>(malloc(static_cast<size_t>(width * height) * pixelBytes));
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      for (size_t channel = 0; channel < pixelBytes; ++channel)
        image.pixels[(static_cast<size_t>(row * width + column)) * pixelBytes + channel] =
            byteAt(row, column, channel);
  return image;
}

struct CropCase {
  const char* name;
  int bits;
  size_t pixelBytes;  // in memory
  int width, height, maxWidth, maxHeight;
  int keptWidth, keptHeight;
};

// Lets a failed case be reported by its name.
std::ostream& operator<<(std::ostream& out, const CropCase& c) { return out << c.name; }

class CropTest : public testing::TestWithParam<CropCase> {};

TEST_P(CropTest, KeepsTheLowerLeftPixelsRowByRow) {
  const CropCase& c = GetParam();
  TgaImage image = patterned(c.width, c.height, c.bits, c.pixelBytes);
  const unsigned char* before = image.pixels;
  cropTga(image, c.maxWidth, c.maxHeight);
  ASSERT_EQ(image.width, c.keptWidth);
  ASSERT_EQ(image.height, c.keptHeight);
  // When neither side is cut, the image must keep the very buffer it came with, not an equal copy.
  if (c.keptWidth == c.width && c.keptHeight == c.height) EXPECT_EQ(image.pixels, before);
  // Kept rows must lie close together at the new width, while the expected byte still follows from
  // the old row and column. In "columns_cut", row 1 starts at byte 5 * 3 = 15 instead of 9 * 3 =
  // 27, and must hold 31 there.
  for (int row = 0; row < c.keptHeight; ++row)
    for (int column = 0; column < c.keptWidth; ++column)
      for (size_t channel = 0; channel < c.pixelBytes; ++channel)
        ASSERT_EQ(
            image
                .pixels[(static_cast<size_t>(row * c.keptWidth + column)) * c.pixelBytes + channel],
            byteAt(row, column, channel))
            << "row " << row << ", column " << column << ", channel " << channel;
  free(image.pixels);
}

// A side is cut only when it exceeds its limit: 8 x 3 with limits 6 x 9 keeps 6 x 3. A limit of 0
// or -1 cuts nothing.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CropTest,
    testing::Values(CropCase{"columns_cut", 24, 3, 9, 4, 5, 4, 5, 4},
                    CropCase{"rows_cut", 24, 3, 5, 9, 5, 4, 5, 4},
                    CropCase{"both_cut", 32, 4, 9, 7, 3, 2, 3, 2},
                    CropCase{"one_pixel_kept", 8, 1, 6, 5, 1, 1, 1, 1},
                    CropCase{"grey_with_alpha_as_rgb", 16, 3, 8, 3, 6, 9, 6, 3},
                    CropCase{"smaller_than_the_limits", 24, 3, 4, 3, 5, 3, 4, 3},
                    CropCase{"no_limit_below_one", 8, 1, 4, 3, 0, -1, 4, 3}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST(Crop, AnImageWithoutPixelsIsLeftAsItIs) {
  TgaImage image = {0, 4000, 3000, 24, nullptr};
  // Both sides exceed the limit of 10, so only the null pixels keep the record from changing.
  cropTga(image, 10, 10);
  EXPECT_EQ(image.width, 4000);
  EXPECT_EQ(image.height, 3000);
  EXPECT_EQ(image.pixels, nullptr);
}

}  // namespace
