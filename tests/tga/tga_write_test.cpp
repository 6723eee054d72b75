// The writer: header and file size, the red/blue swap in the caller's buffer, a round trip
// through the reader, and saves that fail (no permission, full device, a write cut short), which
// must report 18 and leave any earlier file as it was.
#include <GL/gl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tga/tga.h"
#include "tga_files.h"

namespace {

Bytes expectedHeader(int width, int height) { return tgaHeader(2, width, height, 24); }

// Red, green, blue bytes that differ from pixel to pixel and from channel to channel.
Bytes pattern(int width, int height) {
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // No short period, so that a block written in the wrong place shows.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>((static_cast<uint32_t>(i) * 2654435761u) >> 24);
  return pixels;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs `body` in a child process and gives back its exit status, or -1 when it did not exit.
// Root ignores file modes, so with `asNobody` a root child becomes nobody first.
int inChild(bool asNobody, const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (asNobody && geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0)
        _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const int BUFFER_CHANGED = 101;  // a child's exit status, out of the result codes' way

class SaveTgaTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tga_write_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The children that run as nobody must reach the folder.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    target = folder + "/writeout.tga";
  }
  void TearDown() override {
    chmod(folder.c_str(), 0755);
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::string target;
};

TEST_F(SaveTgaTest, HeaderAndSizeFollowTheImage) {
  const struct {
    int16_t width, height;
    unsigned char sizeBytes[4];  // header bytes 12 to 15
    size_t fileSize;
  } cases[] = {
      {350, 350, {0x5E, 0x01, 0x5E, 0x01}, 367518},
      {640, 480, {0x80, 0x02, 0xE0, 0x01}, 921618},
      {101, 3, {0x65, 0x00, 0x03, 0x00}, 927},  // rows of 303 bytes, without padding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Bytes pixels = pattern(c.width, c.height);
    ASSERT_EQ(saveTga(target.c_str(), c.width, c.height, pixels.data()), TGA_OK);
    const Bytes file = readFile(target);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), expectedHeader(c.width, c.height));
    EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 16), Bytes(c.sizeBytes, c.sizeBytes + 4));
  }
}

TEST_F(SaveTgaTest, SwapsRedAndBlueInTheCallersBuffer) {
  Bytes pixels = {0x30, 0x20, 0x10, 1, 2, 3};
  ASSERT_EQ(saveTga(target.c_str(), 2, 1, pixels.data()), TGA_OK);
  const Bytes blueFirst = {0x10, 0x20, 0x30, 3, 2, 1};
  EXPECT_EQ(pixels, blueFirst);
  const Bytes file = readFile(target);
  EXPECT_EQ(Bytes(file.begin() + 18, file.end()), blueFirst);
}

// The file's bytes: the header, then each pixel blue first.
Bytes expectedFile(int16_t width, int16_t height, const Bytes& pixels) {
  Bytes file = expectedHeader(width, height);
  for (size_t i = 0; i < pixels.size(); i += 3)
    file.insert(file.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
  return file;
}

// The larger image spans many of the writer's blocks, ends inside one, and passes the points
// where the writer starts the disk on what it has written: saved once where no file was, then
// over that file.
TEST_F(SaveTgaTest, LoadsBackToTheSamePixels) {
  const struct { int16_t width, height; } sizes[] = {{101, 7}, {2049, 1100}};
  for (const auto& size : sizes) {
    const Bytes original = pattern(size.width, size.height);
    const Bytes file = expectedFile(size.width, size.height, original);
    remove(target.c_str());
    for (const char* save : {"new file", "replacing"}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", " << save);
      Bytes pixels = original;
      ASSERT_EQ(saveTga(target.c_str(), size.width, size.height, pixels.data()), TGA_OK);
      EXPECT_TRUE(readFile(target) == file);
      EXPECT_TRUE(std::equal(file.begin() + 18, file.end(), pixels.begin()));  // swapped too

      TgaImage image = {0, 0, 0, 0, nullptr};
      ASSERT_EQ(loadTga(target.c_str(), image), TGA_OK);
      EXPECT_EQ(image.format, static_cast<uint32_t>(GL_RGB));
      EXPECT_EQ(image.width, size.width);
      EXPECT_EQ(image.height, size.height);
      EXPECT_EQ(image.bitsPerPixel, 24);
      ASSERT_NE(image.pixels, nullptr);
      EXPECT_TRUE(std::equal(original.begin(), original.end(), image.pixels));
      free(image.pixels);
    }
  }
}

TEST_F(SaveTgaTest, ZeroSizeWritesTheHeaderAlone) {
  const struct { int16_t width, height; } sizes[] = {{0, 0}, {0, 5}, {7, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Bytes pixels = {0x30, 0x20, 0x10};
    EXPECT_EQ(saveTga(target.c_str(), size.width, size.height, pixels.data()), TGA_OK);
    EXPECT_EQ(readFile(target), expectedHeader(size.width, size.height));
    EXPECT_EQ(pixels, Bytes({0x30, 0x20, 0x10}));
  }
  EXPECT_EQ(saveTga(target.c_str(), 0, 0, nullptr), TGA_OK);
  EXPECT_EQ(readFile(target), expectedHeader(0, 0));
}

TEST_F(SaveTgaTest, ReplacesALongerEarlierFileWhole) {
  writeFile(target, Bytes(1000, 0xEE));
  Bytes pixels = {0x30, 0x20, 0x10};
  ASSERT_EQ(saveTga(target.c_str(), 1, 1, pixels.data()), TGA_OK);
  EXPECT_EQ(readFile(target), expectedHeader(1, 1) + Bytes({0x10, 0x20, 0x30}));
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

TEST_F(SaveTgaTest, WritesThroughASymbolicLinkAndKeepsIt) {
  const std::string real = folder + "/real.tga";
  writeFile(real, Bytes(100, 0xEE));
  ASSERT_EQ(symlink("real.tga", target.c_str()), 0);
  Bytes pixels = {0x30, 0x20, 0x10};
  ASSERT_EQ(saveTga(target.c_str(), 1, 1, pixels.data()), TGA_OK);
  struct stat link;
  ASSERT_EQ(lstat(target.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(real), expectedHeader(1, 1) + Bytes({0x10, 0x20, 0x30}));
}

TEST_F(SaveTgaTest, UnwritableFolderGives18AndLeavesTheBuffer) {
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const int status = inChild(true, [this] {
    Bytes pixels = {0x30, 0x20, 0x10};
    const TgaResult result = saveTga(target.c_str(), 1, 1, pixels.data());
    return pixels == Bytes({0x30, 0x20, 0x10}) ? result : BUFFER_CHANGED;
  });
  EXPECT_EQ(status, TGA_ERR_CREATE);
  EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(SaveTgaTest, ReadOnlyTargetGives18AndStaysAsItWas) {
  // The folder itself is writable, so only the target's own mode stands in the way.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const Bytes earlier(100, 0xEE);
  writeFile(target, earlier);
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const int status = inChild(true, [this] {
    Bytes pixels = pattern(4, 4);
    return saveTga(target.c_str(), 4, 4, pixels.data());
  });
  EXPECT_EQ(status, TGA_ERR_CREATE);
  EXPECT_EQ(readFile(target), earlier);
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

TEST_F(SaveTgaTest, FullDeviceGives18AndStaysADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // A node of the test's own: the system's full device must never be a save's target.
  const std::string device = folder + "/full";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod is not allowed here";
  Bytes pixels = pattern(350, 350);
  EXPECT_EQ(saveTga(device.c_str(), 350, 350, pixels.data()), TGA_ERR_CREATE);
  struct stat node;
  ASSERT_EQ(lstat(device.c_str(), &node), 0);
  EXPECT_TRUE(S_ISCHR(node.st_mode));
  EXPECT_EQ(node.st_rdev, makedev(1, 7));
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"full"}));
}

// The file-size limit stops the write at a given byte: before the header is complete, right
// after it, inside the pixels and one byte short of the end.
TEST_F(SaveTgaTest, WriteCutShortGives18AndKeepsTheEarlierFile) {
  const rlim_t limits[] = {10, 18, 4096, 367517};
  const Bytes earlier(100, 0xEE);
  for (rlim_t limit : limits) {
    SCOPED_TRACE(testing::Message() << "file size limit " << limit);
    writeFile(target, earlier);
    const int status = inChild(false, [this, limit] {
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
      const rlimit fileSize = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 100;
      Bytes pixels = pattern(350, 350);
      return saveTga(target.c_str(), 350, 350, pixels.data());
    });
    EXPECT_EQ(status, TGA_ERR_CREATE);
    EXPECT_EQ(readFile(target), earlier);
    EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
  }
}

TEST_F(SaveTgaTest, WriteCutShortWithoutEarlierFileLeavesNothing) {
  const int status = inChild(false, [this] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 100;
    Bytes pixels = pattern(350, 350);
    return saveTga(target.c_str(), 350, 350, pixels.data());
  });
  EXPECT_EQ(status, TGA_ERR_CREATE);
  EXPECT_TRUE(namesIn(folder).empty());
}

}  // namespace
