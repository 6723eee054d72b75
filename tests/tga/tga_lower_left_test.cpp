// Loading only the lower-left part of an image must give what a whole load cut down to that part
// gives: the same result, record, pixels and account of the file, at every depth and origin,
// whatever is cut, wherever the file ends, from a plain file and from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_faults.h"
#include "tga/tga.h"
#include "tga_files.h"

namespace {

struct Picture {
  const char* name;
  int width, height, bits;
  unsigned char descriptor;
  unsigned idLength;
  unsigned type;
};

struct Limits {
  const char* name;
  int maxWidth, maxHeight;
};

TgaLayout layoutOf(const Picture& picture) {
  TgaLayout layout;
  layout.type = picture.type;
  layout.bits = static_cast<unsigned>(picture.bits);
  layout.width = static_cast<unsigned>(picture.width);
  layout.height = static_cast<unsigned>(picture.height);
  layout.descriptor = picture.descriptor;
  layout.idLength = picture.idLength;
  return layout;
}

Bytes wholeFile(const Picture& picture) { return tgaFileOfVaryingBytes(layoutOf(picture)); }

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "quillomar-lower-left-" + name + "-" + std::to_string(getpid()) +
         ".tga";
}

struct Outcome {
  TgaResult result;
  TgaImage image;
  TgaHeaderSeen seen;
  int error;
};

Outcome wholeThenCut(const std::string& path, const Limits& limits) {
  Outcome outcome = {};
  errno = 0;
  outcome.result = loadTga(path.c_str(), outcome.image, outcome.seen);
  outcome.error = errno;
  if (outcome.result == TGA_OK) cropTga(outcome.image, limits.maxWidth, limits.maxHeight);
  return outcome;
}

Outcome lowerLeft(const std::string& path, const Limits& limits) {
  Outcome outcome = {};
  errno = 0;
  outcome.result = loadTgaLowerLeft(path.c_str(), outcome.image, limits.maxWidth, limits.maxHeight,
                                    outcome.seen);
  outcome.error = errno;
  return outcome;
}

void expectSame(const Outcome& expected, const Outcome& got) {
  EXPECT_EQ(got.result, expected.result);
  EXPECT_EQ(got.error, expected.error);
  EXPECT_EQ(got.image.format, expected.image.format);
  EXPECT_EQ(got.image.width, expected.image.width);
  EXPECT_EQ(got.image.height, expected.image.height);
  EXPECT_EQ(got.image.bitsPerPixel, expected.image.bitsPerPixel);
  EXPECT_EQ(got.seen.imageType, expected.seen.imageType);
  EXPECT_EQ(got.seen.headerBytes, expected.seen.headerBytes);
  EXPECT_EQ(got.seen.pixelBytes, expected.seen.pixelBytes);
  ASSERT_EQ(got.image.pixels == nullptr, expected.image.pixels == nullptr);
  if (expected.image.pixels == nullptr) return;
  const size_t bytes =
      tgaImageBytes(expected.image.width, expected.image.height, expected.image.bitsPerPixel);
  const size_t pixelBytes = tgaMemoryPixelBytes(expected.image.bitsPerPixel);
  const unsigned char* mismatch =
      std::mismatch(expected.image.pixels, expected.image.pixels + bytes, got.image.pixels).first;
  if (mismatch == expected.image.pixels + bytes) return;
  const size_t at = static_cast<size_t>(mismatch - expected.image.pixels) / pixelBytes;
  const size_t width = static_cast<size_t>(expected.image.width);
  ADD_FAILURE() << "pixels differ from row " << at / width << ", column " << at % width;
}

void release(Outcome& outcome) { free(outcome.image.pixels); }

// Pixel bytes in the file: none, inside the first pixel, ends inside and outside the kept part
// (before it, inside a row's kept columns and in its other columns, just after it), one byte
// short and one more than needed.
std::vector<size_t> dataLengths(const Picture& picture) {
  const size_t inPixel = tgaFilePixelBytes(static_cast<unsigned>(picture.bits));
  const size_t row = static_cast<size_t>(picture.width) * inPixel;
  const size_t total = row * static_cast<size_t>(picture.height);
  std::vector<size_t> lengths = {0, inPixel - 1, total - 1, total, total + 3};
  for (size_t rows : {size_t{1}, size_t{7}, static_cast<size_t>(picture.height) / 2,
                      static_cast<size_t>(picture.height) - 7})
    for (size_t into : {size_t{0}, inPixel + 1, row / 3, row - row / 3 + 1, row - 1})
      lengths.push_back(rows * row + into);
  return lengths;
}

const Limits LIMITS[] = {
    {"nothing cut", 32767, 32767}, {"columns cut", 123, 32767}, {"rows cut", 32767, 37},
    {"both cut", 200, 90},         {"one pixel kept", 1, 1},    {"no limit below one", 0, 50},
};

class LowerLeftTest : public testing::TestWithParam<Picture> {};

TEST_P(LowerLeftTest, GivesTheWholeLoadCutDown) {
  const Picture& picture = GetParam();
  const Bytes file = wholeFile(picture);
  const std::string path = tempPath(picture.name);
  for (size_t dataLength : dataLengths(picture)) {
    const size_t length = std::min(file.size(), TGA_HEADER_SIZE + picture.idLength + dataLength);
    writeFile(path, file, length);
    for (const Limits& limits : LIMITS) {
      SCOPED_TRACE(std::string(limits.name) + ", pixel bytes in the file: " +
                   std::to_string(length - TGA_HEADER_SIZE - picture.idLength));
      Outcome expected = wholeThenCut(path, limits), got = lowerLeft(path, limits);
      expectSame(expected, got);
      release(expected);
      release(got);
    }
  }
  remove(path.c_str());
}

// Every depth in each of the four origins, sides that do not divide a block evenly, and an
// image ID to skip; the widest kept rows are over 1 MiB in all, read by several threads.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndOrigins, LowerLeftTest,
    testing::Values(
        Picture{"grey_bottom_left", 301, 211, 8, 0, 0, TGA_GREY},
        Picture{"grey_top_right", 301, 211, 8, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 5, TGA_GREY},
        Picture{"xrgb1555_top_left", 301, 211, 16, TGA_TOP_FIRST, 0, TGA_TRUE_COLOUR},
        Picture{"xrgb1555_bottom_right", 301, 211, 16, TGA_RIGHT_TO_LEFT, 0, TGA_TRUE_COLOUR},
        Picture{"grey_alpha_bottom_left", 301, 211, 16, 0, 2, TGA_GREY},
        Picture{"grey_alpha_top_right", 301, 211, 16, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 0,
                TGA_GREY},
        Picture{"bgr_bottom_left", 301, 211, 24, 0, 0, TGA_TRUE_COLOUR},
        Picture{"bgr_top_left", 301, 211, 24, TGA_TOP_FIRST, 7, TGA_TRUE_COLOUR},
        Picture{"bgr_bottom_right", 301, 211, 24, TGA_RIGHT_TO_LEFT, 0, TGA_TRUE_COLOUR},
        Picture{"bgr_top_right", 301, 211, 24, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 0,
                TGA_TRUE_COLOUR},
        Picture{"bgra_bottom_left", 301, 211, 32, 0, 0, TGA_TRUE_COLOUR},
        Picture{"bgra_top_right", 301, 211, 32, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 3,
                TGA_TRUE_COLOUR},
        Picture{"bgra_large_top_left", 1500, 700, 32, TGA_TOP_FIRST, 0, TGA_TRUE_COLOUR},
        Picture{"bgr_large_bottom_right", 1500, 700, 24, TGA_RIGHT_TO_LEFT, 0, TGA_TRUE_COLOUR}),
    [](const testing::TestParamInfo<Picture>& test) { return std::string(test.param.name); });

// Files the reader refuses or takes without pixels give the same result and record.
TEST(LowerLeft, RefusedAndEmptyImagesAsAWholeLoad) {
  const Bytes header = tgaHeader(TGA_TRUE_COLOUR, 40, 30, 24);
  const Bytes cases[] = {
      Bytes{},
      tgaHeader(TGA_TRUE_COLOUR, 40, 30, 24, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT),  // header only
      Bytes(header.begin(), header.begin() + 15),
      tgaHeader(10, 40, 30, 24),
      tgaHeader(TGA_TRUE_COLOUR, 40, 30, 15),
      tgaHeader(TGA_TRUE_COLOUR, 40000, 30, 24),
      tgaHeader(TGA_TRUE_COLOUR, 0, 30, 24),
      tgaHeader(TGA_GREY, 0, 30, 16),
  };
  const std::string path = tempPath("refused");
  for (const Bytes& file : cases) {
    SCOPED_TRACE("file of " + std::to_string(file.size()) + " bytes");
    writeFile(path, file);
    Outcome expected = wholeThenCut(path, {"", 10, 10}), got = lowerLeft(path, {"", 10, 10});
    expectSame(expected, got);
    release(expected);
    release(got);
  }
  remove(path.c_str());
  Outcome expected = wholeThenCut(path, {"", 10, 10}), got = lowerLeft(path, {"", 10, 10});
  expectSame(expected, got);  // no file at all
  EXPECT_EQ(got.error, ENOENT);
}

// A pipe is read straight through, to its end, and then cut: the same as a plain file of the
// same bytes, whole or cut short.
TEST(LowerLeft, APipeIsReadThroughAndCut) {
  const Picture picture{"pipe",         700, 500, 24, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 9,
                        TGA_TRUE_COLOUR};
  const Bytes file = wholeFile(picture);
  const std::string plain = tempPath("pipe-plain"), pipe = tempPath("pipe-fifo");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const Limits limits = {"", 250, 120};
  for (size_t length : {file.size(), file.size() - 2, file.size() / 2}) {
    SCOPED_TRACE("file bytes: " + std::to_string(length));
    writeFile(plain, file, length);
    // The writer is there before the load opens the pipe, which takes one without a writer
    // for an empty file.
    const int held = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t written = 0;
    std::thread writer([&] {
      while (written < length) {
        const ssize_t wrote = write(fd, file.data() + written, length - written);
        if (wrote <= 0) break;
        written += static_cast<size_t>(wrote);
      }
      close(fd);
    });
    Outcome expected = wholeThenCut(plain, limits), got = lowerLeft(pipe, limits);
    writer.join();
    close(held);
    EXPECT_EQ(written, length);
    expectSame(expected, got);
    release(expected);
    release(got);
  }
  remove(plain.c_str());
  remove(pipe.c_str());
}

// A disk that fails inside the kept part fails the load as it fails a whole one; failing only
// past it, in the last kept row's other columns or in the rows above, it goes unseen, as
// nothing is read there.
TEST(LowerLeft, AFailingReadInTheKeptPartFailsTheLoad) {
  const int width = 600, height = 400;
  const Bytes file = tgaHeader(TGA_TRUE_COLOUR, width, height, 24) +
                     Bytes(static_cast<size_t>(width * height * 3), 0x5A);
  const std::string path = tempPath("failing-disk");
  writeFile(path, file);
  const off_t row = width * 3, pixels = TGA_HEADER_SIZE;
  const struct {
    off_t failsFrom;
    TgaResult result;
  } cases[] = {{pixels + row * 50 + 10, TGA_ERR_OPEN},
               {pixels + row * 99 + 400, TGA_OK},
               {pixels + row * 200, TGA_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE("failing from byte " + std::to_string(c.failsFrom));
    failReadsFrom(path.c_str(), c.failsFrom);
    Outcome got = lowerLeft(path, {"", 100, 100});
    stopFailingReads();
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.error, c.result == TGA_OK ? 0 : EIO);
    EXPECT_EQ(got.image.pixels == nullptr, c.result != TGA_OK);
    if (c.result == TGA_OK) EXPECT_EQ(got.seen.pixelBytes, file.size() - TGA_HEADER_SIZE);
    release(got);
  }
  remove(path.c_str());
}

}  // namespace
