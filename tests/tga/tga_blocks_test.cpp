// The reader works through the pixel data a block of whole rows at a time. These files end at,
// just before and just after each block's end, inside a pixel and inside a 16-bit word, in every
// origin, and are judged against the plain model of the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tga/tga.h"
#include "tga/tga_read_tuning.h"
#include "tga_files.h"
#include "tga_model.h"

namespace {

struct Image {
  const char* name;
  int width;
  int height;
  int bits;
  unsigned char descriptor;
  size_t idLength;
  int type = 0;  // 0: grey at 8 bits, true colour at the other depths
};

void PrintTo(const Image& image, std::ostream* out) { *out << image.name; }

TgaLayout layoutOf(const Image& image) {
  TgaLayout layout;
  layout.type = image.type != 0   ? static_cast<unsigned>(image.type)
                : image.bits == 8 ? TGA_GREY
                                  : TGA_TRUE_COLOUR;
  layout.bits = static_cast<unsigned>(image.bits);
  layout.width = static_cast<unsigned>(image.width);
  layout.height = static_cast<unsigned>(image.height);
  layout.descriptor = image.descriptor;
  layout.idLength = static_cast<unsigned>(image.idLength);
  return layout;
}

size_t filePixelBytes(const Image& image) {
  return tgaFilePixelBytes(static_cast<unsigned>(image.bits));
}

Bytes wholeFile(const Image& image) { return tgaFileOfVaryingBytes(layoutOf(image)); }

// The file's bytes in one of the reader's blocks.
size_t fileBlockBytes(const Image& image) {
  return tgaRowsPerBlock(image.width, static_cast<unsigned>(image.bits)) *
         static_cast<size_t>(image.width) * filePixelBytes(image);
}

// Lengths of pixel data at and around the end of every block, inside the first pixel, inside
// a row, and at the end of the data and past it.
std::vector<size_t> dataLengths(const Image& image) {
  const size_t inPixel = filePixelBytes(image);
  const size_t rowBytes = static_cast<size_t>(image.width) * inPixel;
  const size_t total = tgaPixelDataBytes(layoutOf(image));
  const size_t blockBytes = fileBlockBytes(image);
  std::vector<size_t> lengths = {
      0, 1, inPixel - 1, inPixel, inPixel + 1, rowBytes / 2 + 1, total - 1, total, total + 5};
  for (size_t end = blockBytes; end < total; end += blockBytes)
    for (size_t length : {end - inPixel - 1, end - inPixel, end - 1, end, end + 1, end + inPixel,
                          end + rowBytes, end + rowBytes + 1})
      lengths.push_back(length);
  return lengths;
}

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "quillomar-blocks-" + name + "-" + std::to_string(getpid()) + ".tga";
}

// Loads `path`, which holds the first `length` bytes of `file`, and compares with the model.
void expectLoadsPlainly(const std::string& path, const Bytes& file, size_t length) {
  TgaImage loaded = {};
  ASSERT_EQ(loadTga(path.c_str(), loaded), TGA_OK);
  ASSERT_NE(loaded.pixels, nullptr);
  const Bytes expected = plainBuffer(plainLoad(file.data(), length));
  const Bytes got(loaded.pixels, loaded.pixels + expected.size());
  free(loaded.pixels);
  ASSERT_EQ(got, expected);
}

class BlockTest : public testing::TestWithParam<Image> {};

TEST_P(BlockTest, EveryEndLoadsTheWholePixelsBeforeIt) {
  const Image& image = GetParam();
  const Bytes file = wholeFile(image);
  const std::string path = tempPath(image.name);
  for (size_t dataLength : dataLengths(image)) {
    const size_t length = std::min(file.size(), TGA_HEADER_SIZE + image.idLength + dataLength);
    SCOPED_TRACE("pixel data bytes in the file: " +
                 std::to_string(length - TGA_HEADER_SIZE - image.idLength));
    writeFile(path, file, length);
    expectLoadsPlainly(path, file, length);
  }
  remove(path.c_str());
}

// Rows of 12 bytes to 128 KiB: blocks of thousands of rows, of a few and of two, rows that do
// not divide a block evenly, at every depth and in each of the four origins.
INSTANTIATE_TEST_SUITE_P(
    RowsAndOrigins, BlockTest,
    testing::Values(
        Image{"grey_bottom_left", 1000, 700, 8, 0, 0},
        Image{"grey_top_right", 1000, 700, 8, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 0},
        Image{"xrgb1555_bottom_left", 1001, 300, 16, 0, 0},
        Image{"xrgb1555_top_left", 1001, 300, 16, TGA_TOP_FIRST, 0},
        Image{"xrgb1555_bottom_right", 1001, 300, 16, TGA_RIGHT_TO_LEFT, 0},
        Image{"grey_alpha_bottom_left", 1001, 300, 16, 0, 0, 3},
        Image{"grey_alpha_top_right", 1001, 300, 16, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 5, 3},
        Image{"bgr_bottom_left", 1000, 270, 24, 0, 0},
        Image{"bgr_top_left", 1000, 270, 24, TGA_TOP_FIRST, 0},
        Image{"bgr_top_right_with_id", 1000, 270, 24, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 7},
        Image{"bgra_bottom_left", 777, 250, 32, 0, 0},
        Image{"bgra_top_left", 777, 250, 32, TGA_TOP_FIRST, 0},
        Image{"bgra_widest_top_right", 32767, 5, 32, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 0},
        Image{"bgra_narrow_top_left", 3, 32767, 32, TGA_TOP_FIRST, 0}),
    [](const testing::TestParamInfo<Image>& test) { return std::string(test.param.name); });

// Images of sixty blocks and more are read by several threads, each taking the next run of blocks
// in turn, shorter as the end nears: the file ends at a block's end, around the end of the
// shortest run, inside a pixel far into the data, one byte short, or not at all.
TEST(ManyBlocks, TheReadersShareTheBlocksInEveryOrigin) {
  const Image images[] = {
      Image{"many_bgra_bottom_left", 2048, 2100, 32, 0, 0},
      Image{"many_bgra_top_right", 2048, 2100, 32, TGA_TOP_FIRST | TGA_RIGHT_TO_LEFT, 3},
      Image{"many_xrgb1555_top_left", 4095, 1400, 16, TGA_TOP_FIRST, 0},
      Image{"many_grey_alpha_bottom_right", 4095, 1400, 16, TGA_RIGHT_TO_LEFT, 0, 3}};
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const Bytes file = wholeFile(image);
    const size_t start = TGA_HEADER_SIZE + image.idLength;
    const size_t rowBytes = static_cast<size_t>(image.width) * filePixelBytes(image);
    const size_t blockBytes = fileBlockBytes(image);
    const std::string path = tempPath(image.name);
    const size_t runBytes = TGA_READ_MIN_BLOCKS_PER_RUN * blockBytes;
    for (size_t length : {start + 10 * blockBytes, start + runBytes - 1, start + runBytes,
                          start + runBytes + 1, start + 37 * blockBytes + rowBytes / 3 + 1,
                          start + 2 * runBytes, file.size() - 1, file.size()}) {
      SCOPED_TRACE("file bytes: " + std::to_string(length));
      writeFile(path, file, length);
      expectLoadsPlainly(path, file, length);
    }
    remove(path.c_str());
  }
}

// A pipe has no offsets: the reader reads through the image ID and the pixels in order. The
// writer is there before the reader opens the pipe (the test holds a reading end of its own
// until then), as the reader takes a pipe without a writer for an empty file.
TEST(Pipe, IsReadStraightThrough) {
  const Image image{"pipe_bgr_top_left", 1000, 600, 24, TGA_TOP_FIRST, 9};
  const Bytes file = wholeFile(image);
  const std::string path = tempPath(image.name);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (size_t length : {file.size() - 2, file.size()}) {
    SCOPED_TRACE("file bytes: " + std::to_string(length));
    const int held = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
      for (size_t done = 0; done < length;) {
        const ssize_t wrote = write(fd, file.data() + done, length - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      close(fd);
    });
    expectLoadsPlainly(path, file, length);
    writer.join();
    close(held);
  }
  remove(path.c_str());
}

// A pipe that no one writes to reads as an empty file at once, instead of blocking for ever (in
// a child, so that a load that waits is ended by its alarm).
TEST(Pipe, WithoutWriterIsAnEmptyFile) {
  const std::string path = tempPath("pipe_without_writer");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int status = inChild([&path] {
    TgaImage image = {};
    errno = 0;
    const TgaResult result = loadTga(path.c_str(), image);
    // Nothing failed, so errno stays clear: the caller reports an empty file.
    if (errno != 0) return 101;
    return image.pixels == nullptr ? result : 100;
  });
  EXPECT_EQ(status, TGA_ERR_TYPE);
  remove(path.c_str());
}

}  // namespace
