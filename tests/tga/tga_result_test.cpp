// Why a load failed, in words: each cause the reader can meet, from real loads of small files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tga/tga.h"
#include "tga_files.h"

namespace {

// The vector is taken by value, so the resize cuts this function's own copy and the caller's bytes
// stay whole. A count above the size would pad with zeros instead of cutting.
Bytes firstBytes(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// One bad file with both things a load must give for it: the result code and the exact wording.
// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct FailureCase {
  const char* name;
  Bytes file;
  TgaResult result;
  const char* text;
};
// Names the case in failure messages, in place of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// For a cut header the code depends on how far the reader got: 2 bytes give the type error, while
// 14 or 16 bytes hold a readable type and give the depth error. The text counts the bytes in each
// case.
const FailureCase FAILURE_CASES[] = {
    {"Empty", {}, TGA_ERR_TYPE, "the file is empty"},
    {"TwoBytes", {0, 7}, TGA_ERR_TYPE, "the file ends inside its header (2 of 18 bytes)"},
    {"RunLength", tgaHeader(10, 40, 20, 24), TGA_ERR_TYPE,
     "run-length encoded and colour-mapped files are not read (image type 10)"},
    {"ColourMapped", tgaHeader(1, 40, 20, 8), TGA_ERR_TYPE,
     "run-length encoded and colour-mapped files are not read (image type 1)"},
    {"NoImageData", tgaHeader(0, 40, 20, 24), TGA_ERR_TYPE, "not a TGA image (image type 0)"},
    {"UnknownType", tgaHeader(77, 40, 20, 24), TGA_ERR_TYPE, "not a TGA image (image type 77)"},
    {"FifteenBits", tgaHeader(2, 40, 20, 15), TGA_ERR_DEPTH,
     "15 bits per pixel is not read (8, 16, 24 or 32)"},
    {"CutBeforeTheDepth", firstBytes(tgaHeader(2, 40, 20, 24), 14), TGA_ERR_DEPTH,
     "the file ends inside its header (14 of 18 bytes)"},
    // The sides are read, the depth byte (the 17th) is not.
    {"CutJustBeforeTheDepth", firstBytes(tgaHeader(2, 40, 20, 24), 16), TGA_ERR_DEPTH,
     "the file ends inside its header (16 of 18 bytes)"},
    {"TooWide", tgaHeader(2, 40000, 2, 24), TGA_ERR_MEMORY, "40000 x 2 pixels is too large"},
    {"BothHuge", tgaHeader(3, 65535, 32768, 8), TGA_ERR_MEMORY,
     "65535 x 32768 pixels is too large"},
    {"NoRows", tgaHeader(2, 5, 0, 32), TGA_ERR_MEMORY, "5 x 0 pixels is an empty image"},
};

class FailureTextTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTextTest, NamesTheCause) {
  const FailureCase& c = GetParam();
  // mkdtemp writes the name it chose over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/tga-result-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/image.tga";
  writeFile(path, c.file);

  // Zeroed so that the free below gets a null pointer, which it ignores, when the load sets no
  // pixels.
  TgaImage image = {};
  TgaHeaderSeen seen;
  // Cleared so that a value left by an earlier call cannot pass for the load's own cause.
  errno = 0;
  ASSERT_EQ(loadTga(path.c_str(), image, seen), c.result);
  // Kept at once, since later library calls may change errno before the text is made.
  const int error = errno;
  char text[200];
  describeLoadFailure(c.result, image, seen, error, text, sizeof text);
  EXPECT_STREQ(text, c.text);

  free(image.pixels);
  // The file goes first, because rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, FailureTextTest, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<FailureCase>& test) {
                           return std::string(test.param.name);
                         });

TEST(FailureText, FilesThatCannotBeReadGiveTheSystemsReason) {
  char folder[] = "/tmp/tga-result-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string missing = std::string(folder) + "/missing.tga";
  // A directory opens, but a read fails: whichever code the reader gives, the reason is the read's.
  const struct {
    const char* path;
    const char* text;
  } cases[] = {
      {missing.c_str(), "No such file or directory"},
      {folder, "Is a directory"},
  };
  // The result code is not pinned here, only printed on a mismatch; the text must come from the
  // errno saved after the load.
  for (const auto& c : cases) {
    TgaImage image = {};
    TgaHeaderSeen seen;
    errno = 0;
    const TgaResult result = loadTga(c.path, image, seen);
    const int error = errno;
    char text[200];
    describeLoadFailure(result, image, seen, error, text, sizeof text);
    EXPECT_STREQ(text, c.text) << result;
  }
  rmdir(folder);
}

// How much of its pixels a file that the reader took held, from real loads; the counts are
// grouped by thousands.
TEST(ShortFileText, TellsHowManyBytesOfPixelsTheFileHeld) {
  // The full count is width x height x bits / 8: 331 x 464 x 3 = 460,752 and 40 x 20 x 2 = 1,600.
  struct Case {
    unsigned width, height, bits;
    size_t pixelBytes;  // of the file
    const char* text;   // null: not short
  } cases[] = {
      {331, 464, 24, 199982,
       "the file ends after 199,982 of 460,752 bytes of pixels; the rest is black"},
      {40, 20, 16, 3, "the file ends after 3 of 1,600 bytes of pixels; the rest is black"},
      {40, 20, 8, 0, "the file ends after 0 of 800 bytes of pixels; the rest is black"},
      {40, 20, 32, SIZE_MAX, nullptr},
      {0, 20, 16, SIZE_MAX, nullptr},  // an empty 16-bit image needs none
  };
  char folder[] = "/tmp/tga-result-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/image.tga";
  for (const auto& c : cases) {
    TgaLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.bits = c.bits;
    writeFile(path, tgaFile(
                        layout, [](size_t i) { return static_cast<uint8_t>(i); }, c.pixelBytes));
    TgaImage image = {};
    TgaHeaderSeen seen;
    // A file short of pixels still loads as TGA_OK, so only describeShortFile tells it from a
    // whole one.
    ASSERT_EQ(loadTga(path.c_str(), image, seen), TGA_OK);
    // Starts as an empty string so that the failure message below can print it even if nothing was
    // written.
    char text[200] = "";
    EXPECT_EQ(describeShortFile(image, seen, text, sizeof text), c.text != nullptr) << text;
    if (c.text != nullptr) EXPECT_STREQ(text, c.text);
    // Each round's load hands over its own pixels, so they are freed inside the loop.
    free(image.pixels);
  }
  unlink(path.c_str());
  rmdir(folder);
}

// The text for 0, which is none of the listed codes, is the yardstick: a code without wording of
// its own that fell back to it would fail here.
TEST(FailureText, EveryResultHasAText) {
  for (TgaResult result :
       {TGA_OK, TGA_ERR_OPEN, TGA_ERR_TYPE, TGA_ERR_DEPTH, TGA_ERR_MEMORY, TGA_ERR_CREATE})
    EXPECT_STRNE(tgaResultText(result), tgaResultText(0)) << result;
  EXPECT_STREQ(tgaResultText(TGA_ERR_CREATE), "the file cannot be written");
  char text[16];  // a short buffer gets a cut text, not an overrun
  describeLoadFailure(TGA_ERR_DEPTH, TgaImage{0, 1, 1, 15, nullptr}, TgaHeaderSeen{2, 18, 0}, 0,
                      text, sizeof text);
  // Fifteen characters and the closing null fill the 16 bytes.
  EXPECT_STREQ(text, "15 bits per pix");
}

}  // namespace
