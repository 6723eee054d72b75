// The writer: header and file size, the red/blue swap in the caller's buffer, a round trip
// through the reader, the modes of new and replaced files, FIFOs, refused arguments, and saves
// that fail (no permission, full device, a write cut short) or are killed part way, which must
// leave any earlier file as it was and no other file. A failure reports 18 and its cause in errno.
//
// Built twice: the second build refuses unnamed files (see refuse_unnamed_files.cpp), so that
// the same tests cover the writer's named temporary files too.
#include <GL/gl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tga/tga.h"
#include "tga_files.h"

#ifdef QUILLOMAR_UNNAMED_FILES_REFUSED
extern int unnamedFileRefusals;  // refuse_unnamed_files.cpp
#endif

namespace {

Bytes expectedHeader(int width, int height) { return tgaHeader(2, width, height, 24); }

// The one-pixel save of the tests that are about where a file goes rather than what it holds,
// and the file it makes.
TgaResult saveOnePixel(const std::string& path) {
  Bytes pixels = {0x30, 0x20, 0x10};
  return saveTga(path.c_str(), 1, 1, pixels.data());
}
Bytes onePixelFile() { return expectedHeader(1, 1) + Bytes({0x10, 0x20, 0x30}); }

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

// inChild, and with `asNobody` a root child becomes nobody first: root ignores file modes.
int inChild(bool asNobody, const std::function<int()>& body) {
  return ::inChild([asNobody, &body] {
    if (asNobody && geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0)
        return 100;
    }
    return body();
  });
}

// A child's exit statuses, out of the result codes' way.
const int BUFFER_CHANGED = 101;
const int OTHER_ERRNO = 102;

// The result, when errno holds `error`; else OTHER_ERRNO (with errno on standard error).
int resultWithErrno(TgaResult result, int error) {
  if (errno == error) return result;
  fprintf(stderr, "errno is %s, not %s\n", strerror(errno), strerror(error));
  return OTHER_ERRNO;
}

// The mode bits of a file, or -1 when it is not there.
int modeOf(const std::string& path) {
  struct stat file;
  return stat(path.c_str(), &file) == 0 ? static_cast<int>(file.st_mode & 07777) : -1;
}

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
// over that file. The caller's buffer starts at several places within a page: 18 bytes in, where
// it lines up with the file and is written as it is, and elsewhere, where each block goes through
// a buffer of the writer's own.
TEST_F(SaveTgaTest, LoadsBackToTheSamePixels) {
  const struct { int16_t width, height; } sizes[] = {{101, 7}, {2049, 1100}};
  const size_t pageOffsets[] = {16, 18, 4095};
  for (const auto& size : sizes) {
    const Bytes original = pattern(size.width, size.height);
    const Bytes file = expectedFile(size.width, size.height, original);
    for (size_t pageOffset : pageOffsets) {
      remove(target.c_str());
      for (const char* save : {"new file", "replacing"}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", " << save
                                        << ", buffer " << pageOffset << " bytes into its page");
        Bytes room(original.size() + 2 * 4096);
        const uintptr_t start = reinterpret_cast<uintptr_t>(room.data());
        unsigned char* pixels = room.data() + (pageOffset - start % 4096 + 4096) % 4096;
        std::copy(original.begin(), original.end(), pixels);
        ASSERT_EQ(saveTga(target.c_str(), size.width, size.height, pixels), TGA_OK);
        EXPECT_TRUE(readFile(target) == file);
        EXPECT_TRUE(std::equal(file.begin() + 18, file.end(), pixels));  // swapped too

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
  ASSERT_EQ(saveOnePixel(target), TGA_OK);
  EXPECT_EQ(readFile(target), onePixelFile());
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

TEST_F(SaveTgaTest, WritesThroughASymbolicLinkAndKeepsIt) {
  const std::string real = folder + "/real.tga";
  writeFile(real, Bytes(100, 0xEE));
  ASSERT_EQ(symlink("real.tga", target.c_str()), 0);
  ASSERT_EQ(saveOnePixel(target), TGA_OK);
  struct stat link;
  ASSERT_EQ(lstat(target.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(real), onePixelFile());
}

TEST_F(SaveTgaTest, UnwritableFolderGives18AndLeavesTheBuffer) {
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const int status = inChild(true, [this] {
    Bytes pixels = {0x30, 0x20, 0x10};
    const TgaResult result = resultWithErrno(saveTga(target.c_str(), 1, 1, pixels.data()), EACCES);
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
    return resultWithErrno(saveTga(target.c_str(), 4, 4, pixels.data()), EACCES);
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
  EXPECT_EQ(errno, ENOSPC);
  struct stat node;
  ASSERT_EQ(lstat(device.c_str(), &node), 0);
  EXPECT_TRUE(S_ISCHR(node.st_mode));
  EXPECT_EQ(node.st_rdev, makedev(1, 7));
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"full"}));
}

// The file-size limit stops the write at a given byte: before the header is complete, right
// after it, inside the pixels and one byte short of the end. An earlier file stays as it was;
// without one, nothing is left.
TEST_F(SaveTgaTest, WriteCutShortGives18AndKeepsTheEarlierFileOrLeavesNothing) {
  const struct {
    rlim_t limit;
    bool earlierFile;
  } cases[] = {{10, true}, {18, true}, {4096, true}, {367517, true}, {4096, false}};
  const Bytes earlier(100, 0xEE);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "file size limit " << c.limit
                                    << (c.earlierFile ? ", earlier file" : ", no earlier file"));
    remove(target.c_str());
    if (c.earlierFile) writeFile(target, earlier);
    const int status = inChild(false, [this, &c] {
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
      const rlimit fileSize = {c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 100;
      Bytes pixels = pattern(350, 350);
      return resultWithErrno(saveTga(target.c_str(), 350, 350, pixels.data()), EFBIG);
    });
    EXPECT_EQ(status, TGA_ERR_CREATE);
    if (c.earlierFile) {
      EXPECT_EQ(readFile(target), earlier);
      EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
    } else {
      EXPECT_TRUE(namesIn(folder).empty());
    }
  }
}

TEST_F(SaveTgaTest, MissingFolderGives18WithItsCause) {
  errno = 0;
  EXPECT_EQ(saveOnePixel(folder + "/missing/writeout.tga"), TGA_ERR_CREATE);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(namesIn(folder).empty());
}

// Refused before anything is touched: sizes that the header cannot hold (40000 narrows to
// -25536), no name, no pixels for an image that has some.
TEST_F(SaveTgaTest, RefusedArgumentsGive18AndTouchNothing) {
  const Bytes earlier(100, 0xEE);
  const Bytes given = pattern(4, 4);
  Bytes pixels = given;
  const struct {
    const char* name;
    const char* fileName;
    int16_t width, height;
    unsigned char* pixels;
  } cases[] = {
      {"negative width", target.c_str(), -1, 4, pixels.data()},
      {"negative height", target.c_str(), 4, -3, pixels.data()},
      {"40000 narrowed", target.c_str(), static_cast<int16_t>(40000), 4, pixels.data()},
      {"both negative", target.c_str(), -4, -4, pixels.data()},
      {"negative beside zero", target.c_str(), 0, -4, nullptr},
      {"null name", nullptr, 4, 4, pixels.data()},
      {"null buffer", target.c_str(), 4, 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, earlier);
    struct stat before, after;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    errno = 0;
    EXPECT_EQ(saveTga(c.fileName, c.width, c.height, c.pixels), TGA_ERR_CREATE);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(target), earlier);
    EXPECT_EQ(pixels, given);
    EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
  }
}

// A new file gets the mode that the umask leaves of 0666; a replaced one keeps its own, whatever
// the umask.
TEST_F(SaveTgaTest, NewFilesFollowTheUmaskReplacedOnesKeepTheirMode) {
  const struct {
    const char* name;
    int earlierMode;  // -1: no earlier file
    mode_t umask;
    int mode;
  } cases[] = {
      {"new under 022", -1, 022, 0644},
      {"new under 077", -1, 077, 0600},
      {"new under 002", -1, 002, 0664},
      {"replaced 0604 under 077", 0604, 077, 0604},
      {"replaced 0660 under 022", 0660, 022, 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove(target.c_str());
    if (c.earlierMode >= 0) {
      writeFile(target, Bytes(100, 0xEE));
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.earlierMode)), 0);
    }
    const int status = inChild(false, [this, &c] {
      umask(c.umask);
      Bytes pixels = pattern(3, 2);
      return saveTga(target.c_str(), 3, 2, pixels.data());
    });
    ASSERT_EQ(status, TGA_OK);
    EXPECT_EQ(modeOf(target), c.mode) << std::oct << modeOf(target);
    EXPECT_EQ(readFile(target).size(), 18u + 3 * 2 * 3);
    EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
  }
}

// A FIFO is written in place like a device. With no reader the save fails at once, instead of
// waiting for one for ever (in a child, so that a save that waits is ended by its alarm).
TEST_F(SaveTgaTest, FifoWithoutReaderGives18AndStaysAFifo) {
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  const int status = inChild(false, [this] {
    Bytes pixels = pattern(4, 4);
    const Bytes given = pixels;
    const int result = resultWithErrno(saveTga(target.c_str(), 4, 4, pixels.data()), ENXIO);
    return pixels == given ? result : BUFFER_CHANGED;
  });
  EXPECT_EQ(status, TGA_ERR_CREATE);
  struct stat node;
  ASSERT_EQ(lstat(target.c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode));
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

// A reader that is there when the save starts gets the whole file, more than the pipe holds at
// once. The test keeps a writing end of its own until the save is done, so that its reader waits
// for the save's bytes instead of seeing the end of the pipe.
TEST_F(SaveTgaTest, FifoWithReaderGetsTheWholeFile) {
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  const int reader = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int keeper = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(keeper, 0);
  ASSERT_EQ(fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
  Bytes got;
  std::thread drain([&] {
    unsigned char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;)
      got.insert(got.end(), block, block + n);
  });
  const Bytes given = pattern(101, 300);
  Bytes pixels = given;
  const TgaResult result = saveTga(target.c_str(), 101, 300, pixels.data());
  close(keeper);
  drain.join();
  close(reader);
  EXPECT_EQ(result, TGA_OK);
  ASSERT_EQ(got.size(), 18u + given.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 18), expectedHeader(101, 300));
  EXPECT_EQ(Bytes(got.begin() + 18, got.end()), pixels);  // blue-green-red, as in the buffer
}

#ifdef QUILLOMAR_UNNAMED_FILES_REFUSED
// Each save asks for an unnamed file first and, refused, writes a named one that replaces the
// earlier file.
TEST_F(SaveTgaTest, RefusedUnnamedFileFallsBackToANamedOne) {
  writeFile(target, Bytes(100, 0xEE));
  for (int save = 1; save <= 3; ++save) {
    const int refusalsBefore = unnamedFileRefusals;
    ASSERT_EQ(saveOnePixel(target), TGA_OK);
    EXPECT_EQ(unnamedFileRefusals, refusalsBefore + 1);
    EXPECT_EQ(readFile(target), onePixelFile());
    EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
  }
}
#else
// How a save went that was killed part way.
struct KilledSave {
  std::string problem;      // empty when the kill came mid-write
  off_t sizeAtKill = 0;     // of the file being written
  nlink_t namesAtKill = 0;  // how many names it had then
  int endedBy = 0;          // the signal that ended the child
};

const int16_t KILLED_WIDTH = 2048, KILLED_HEIGHT = 1024;

// Saves a large image in a child that the test traces, stopped at each system call. At the first
// write into a file of `folder` that already holds pixels the child gets `signal`: the moment is
// known exactly, with no timing.
KilledSave killSaveMidWrite(const std::string& target, const std::string& folder, int signal) {
  KilledSave killed;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (signal != SIGKILL) ::signal(signal, SIG_DFL);
    Bytes pixels = pattern(KILLED_WIDTH, KILLED_HEIGHT);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(100);
    raise(SIGSTOP);
    saveTga(target.c_str(), KILLED_WIDTH, KILLED_HEIGHT, pixels.data());
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    killed.problem = "the child did not stop to be traced";
    return killed;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool sent = false;
  int pass = 0;  // a signal the child is stopped on, which it must still get
  for (;;) {
    ptrace(sent ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr,
           reinterpret_cast<void*>(static_cast<uintptr_t>(pass)));
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFSIGNALED(status)) killed.endedBy = WTERMSIG(status);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    pass = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    __ptrace_syscall_info call;
    if (sent || pass != 0 ||
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof call), &call) <= 0 ||
        call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_write)
      continue;
    const std::string fd =
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[0]);
    char to[4096] = {};
    struct stat file;
    if (readlink(fd.c_str(), to, sizeof to - 1) <= 0 ||
        std::string(to).rfind(folder + "/", 0) != 0 || stat(fd.c_str(), &file) != 0 ||
        file.st_size <= 18)
      continue;
    killed.sizeAtKill = file.st_size;
    killed.namesAtKill = file.st_nlink;
    kill(pid, signal);
    sent = true;
  }
  if (!sent) killed.problem = "the save ended without writing pixels in more than one write";
  return killed;
}

// The unnamed file is named through /proc; where /proc is missing the writer uses a named
// temporary file from the start rather than write a file it could not name.
TEST_F(SaveTgaTest, WithoutProcTheSaveStillReplacesTheFile) {
  writeFile(target, Bytes(100, 0xEE));
  const int status = inChild(false, [this] {
    // A mount namespace of the child's own, with /proc hidden under an empty tmpfs.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      return 100;
    return saveOnePixel(target);
  });
  if (status == 100) GTEST_SKIP() << "cannot hide /proc here (needs root and mount namespaces)";
  EXPECT_EQ(status, TGA_OK);
  EXPECT_EQ(readFile(target), onePixelFile());
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

// Killed at any moment but the instant between naming the complete file and renaming it, a
// save leaves the earlier file byte for byte, or none, and nothing beside it.
TEST_F(SaveTgaTest, KilledMidWriteLeavesTheEarlierFileAndNothingElse) {
  const size_t fullSize = 18 + size_t{3} * KILLED_WIDTH * KILLED_HEIGHT;
  const Bytes earlier = expectedHeader(5, 1) + pattern(5, 1);
  for (bool withEarlier : {true, false})
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(testing::Message()
                   << strsignal(signal) << (withEarlier ? ", earlier file" : ", no earlier file"));
      remove(target.c_str());
      if (withEarlier) writeFile(target, earlier);
      const KilledSave killed = killSaveMidWrite(target, folder, signal);
      if (killed.problem == "the child did not stop to be traced")
        GTEST_SKIP() << "tracing a child is not allowed here";
      ASSERT_EQ(killed.problem, "");
      EXPECT_EQ(killed.endedBy, signal);
      EXPECT_LT(static_cast<size_t>(killed.sizeAtKill), fullSize);  // it was mid-write
      EXPECT_EQ(killed.namesAtKill, 0u);  // and the file it wrote had no name
      if (withEarlier) {
        EXPECT_EQ(readFile(target), earlier);
        EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
      } else {
        EXPECT_TRUE(namesIn(folder).empty());
      }
    }
}
#endif

}  // namespace
