// The writer: header and file size, the red/blue swap in the caller's buffer, a round trip
// through the reader, the modes of new files, replaced files that stay the same file (owner,
// mode, access list, attributes, hard links), FIFOs, links, shared sticky folders and another
// user who swaps names there, the longest names, refused arguments, and saves that fail (no
// permission, full device, a write cut short), are killed part way or abandoned, which must
// leave any earlier file as it was and no other file. A failure reports 18 and its cause in errno.
//
// Built twice: the second build refuses unnamed files (see refuse_unnamed_files.cpp), so that
// the same tests cover the writer's named temporary files too.
#include <GL/gl.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_faults.h"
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
const int BUFFER_NOT_BLUE_FIRST = 103;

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

// Runs the calling thread on its first processor alone while it lives.
class OnOneProcessor {
 public:
  OnOneProcessor() {
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
      if (CPU_ISSET(processor, &before)) {
        CPU_SET(processor, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneProcessor() { sched_setaffinity(0, sizeof before, &before); }

 private:
  cpu_set_t before;
};

// How a save's blocks are written: from a thread of the writer's own, also with the first write
// held up so that the swapping runs as far ahead of the writing as it may, or in turn, on one
// processor.
enum WriteWay { BESIDE, BESIDE_HELD_UP, IN_TURN };

TgaResult saveTgaWritten(WriteWay way, const std::string& name, int16_t width, int16_t height,
                         unsigned char* pixels) {
  std::unique_ptr<OnOneProcessor> processor(way == IN_TURN ? new OnOneProcessor : nullptr);
  static std::atomic<int> largeWrites;
  largeWrites = 0;
  if (way == BESIDE_HELD_UP)
    beforeLargeWrite = [] {
      if (largeWrites++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
  const TgaResult result = saveTga(name.c_str(), width, height, pixels);
  beforeLargeWrite = nullptr;
  return result;
}

// The larger image spans several of the writer's blocks, ends inside one, and passes a point
// where the writer starts the disk on what it has written: saved once where no file was, then
// over that file, in each way its blocks are written. The caller's buffer starts at several
// places within a page: 18 bytes in, where it lines up with the file and is written as it is,
// and elsewhere, where each block goes through a buffer of the writer's own.
TEST_F(SaveTgaTest, LoadsBackToTheSamePixels) {
  const struct { int16_t width, height; } sizes[] = {{101, 7}, {2049, 1100}};
  const size_t pageOffsets[] = {16, 18, 4095};
  const char* const WAY_NAMES[] = {"beside", "beside, writes held up", "in turn"};
  for (const auto& size : sizes) {
    const Bytes original = pattern(size.width, size.height);
    const Bytes file = expectedFile(size.width, size.height, original);
    for (size_t pageOffset : pageOffsets)
      for (WriteWay way : {BESIDE, BESIDE_HELD_UP, IN_TURN}) {
        remove(target.c_str());
        for (const char* save : {"new file", "replacing"}) {
          SCOPED_TRACE(testing::Message()
                       << size.width << " x " << size.height << ", " << save << ", buffer "
                       << pageOffset << " bytes into its page, " << WAY_NAMES[way]);
          Bytes room(original.size() + 2 * 4096);
          const uintptr_t start = reinterpret_cast<uintptr_t>(room.data());
          unsigned char* pixels = room.data() + (pageOffset - start % 4096 + 4096) % 4096;
          std::copy(original.begin(), original.end(), pixels);
          ASSERT_EQ(saveTgaWritten(way, target, size.width, size.height, pixels), TGA_OK);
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

// The swap goes up or down a block by where the buffer lies in its page against the file, five
// pixels a step, with single pixels at the ends: every start in the first 64 bytes of a page,
// around the middle, where the direction changes, and near the end, with sizes that end before,
// at and just past a step; and a few starts with sizes that end at the end of one of the
// writer's blocks (512 Ki pixels) and inside the next one.
TEST_F(SaveTgaTest, EveryPlaceInAPageGivesTheSameFileAndABufferBlueFirst) {
  std::vector<size_t> everyPlace;
  for (size_t offset = 0; offset < 64; ++offset) everyPlace.push_back(offset);
  for (size_t offset = 2056; offset < 2080; ++offset) everyPlace.push_back(offset);
  for (size_t offset = 4080; offset < 4096; ++offset) everyPlace.push_back(offset);
  const std::vector<size_t> somePlaces = {0, 16, 17, 18, 19, 20, 2066, 2067, 4095};
  const struct {
    int16_t width, height;
    const std::vector<size_t>& pageOffsets;
  } cases[] = {{1, 1, everyPlace},      {5, 1, everyPlace},     {6, 1, everyPlace},
               {10, 1, everyPlace},     {11, 1, everyPlace},    {7, 3, everyPlace},
               {1024, 512, somePlaces}, {1025, 512, somePlaces}};
  for (const auto& c : cases) {
    const Bytes original = pattern(c.width, c.height);
    const Bytes file = expectedFile(c.width, c.height, original);
    Bytes room(original.size() + 2 * 4096);
    const uintptr_t start = reinterpret_cast<uintptr_t>(room.data());
    for (size_t pageOffset : c.pageOffsets) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", buffer " << pageOffset
                                      << " bytes into its page");
      unsigned char* pixels = room.data() + (pageOffset - start % 4096 + 4096) % 4096;
      std::copy(original.begin(), original.end(), pixels);
      remove(target.c_str());
      ASSERT_EQ(saveTga(target.c_str(), c.width, c.height, pixels), TGA_OK);
      EXPECT_TRUE(readFile(target) == file);
      EXPECT_TRUE(std::equal(file.begin() + 18, file.end(), pixels));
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

// Links in the test's folder, each a path in the folder and what it leads to.
typedef std::vector<std::pair<std::string, std::string>> Links;

// A link is saved through, at the file where its links end: a new file in that file's folder
// takes its place, with its mode, and every link stays as it was. Cut short, the save keeps the
// file's bytes, or leaves no file, and nothing else.
TEST_F(SaveTgaTest, ALinkIsSavedThroughAtTheFileItLeadsTo) {
  const std::string pictures = folder + "/pictures";
  const struct {
    const char* name;
    Links links;
    std::string file;  // where the links end
    bool earlierFile;
  } cases[] = {
      {"beside it", {{"writeout.tga", "real.tga"}}, "real.tga", true},
      {"in another folder", {{"writeout.tga", "pictures/real.tga"}}, "pictures/real.tga", true},
      {"absolute", {{"writeout.tga", pictures + "/real.tga"}}, "pictures/real.tga", true},
      {"two links, each relative to its own folder",
       {{"writeout.tga", "pictures/next.tga"}, {"pictures/next.tga", "real.tga"}},
       "pictures/real.tga",
       true},
      {"to no file yet", {{"writeout.tga", "pictures/new.tga"}}, "pictures/new.tga", false},
  };
  const Bytes earlier(100, 0xEE);
  for (bool cutShort : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (cutShort ? ", cut short" : ""));
      std::filesystem::remove_all(pictures);
      for (const std::string& name : namesIn(folder)) remove((folder + "/" + name).c_str());
      ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
      for (const auto& link : c.links)
        ASSERT_EQ(symlink(link.second.c_str(), (folder + "/" + link.first).c_str()), 0);
      const std::string file = folder + "/" + c.file;
      if (c.earlierFile) {
        writeFile(file, earlier);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
      }
      const int status = inChild(false, [this, cutShort] {
        const rlimit fileSize = {4096, 4096};
        if (cutShort && (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &fileSize)))
          return 100;
        Bytes pixels = pattern(350, 350);
        const TgaResult result = saveTga(target.c_str(), 350, 350, pixels.data());
        return cutShort ? resultWithErrno(result, EFBIG) : result;
      });
      EXPECT_EQ(status, cutShort ? TGA_ERR_CREATE : TGA_OK);

      std::set<std::string> inFolder = {"pictures"}, inPictures;
      for (const auto& link : c.links) {
        char leadsTo[4096] = {};
        EXPECT_GT(readlink((folder + "/" + link.first).c_str(), leadsTo, sizeof leadsTo - 1), 0);
        EXPECT_EQ(leadsTo, link.second);
        (link.first.rfind("pictures/", 0) == 0 ? inPictures : inFolder)
            .insert(std::filesystem::path(link.first).filename().string());
      }
      if (cutShort && !c.earlierFile) {
        EXPECT_EQ(modeOf(file), -1);
      } else {
        (c.file.rfind("pictures/", 0) == 0 ? inPictures : inFolder)
            .insert(std::filesystem::path(c.file).filename().string());
        EXPECT_TRUE(readFile(file) ==
                    (cutShort ? earlier : expectedFile(350, 350, pattern(350, 350))));
        if (c.earlierFile) EXPECT_EQ(modeOf(file), 0640);
      }
      EXPECT_EQ(namesIn(folder), inFolder);
      EXPECT_EQ(namesIn(pictures), inPictures);
    }
}

// The system's temporary folder is sticky and others can write it. There a link is followed only
// when it belongs to the saving user or to the folder's owner, whatever fs.protected_symlinks
// says: another user's link must not make a save overwrite a file of their choosing.
TEST_F(SaveTgaTest, InASharedStickyFolderOnlyLinksOfTheUserOrTheFolderOwnerAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for files of another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string shared = folder + "/shared", link = shared + "/writeout.tga";
  const std::string victim = folder + "/victim.tga";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const struct {
    const char* name;
    uid_t linkOwner;
    bool savedByNobody;
    bool followed;
  } cases[] = {
      {"nobody's link, saved by root", nobody->pw_uid, false, false},
      {"the folder owner's link, saved by nobody", 0, true, true},
      {"nobody's link, saved by nobody", nobody->pw_uid, true, true},
  };
  const Bytes earlier(100, 0xEE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(victim, earlier);
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    remove(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
    const int status = inChild(c.savedByNobody, [&link, &c] {
      Bytes pixels = pattern(4, 4);
      const TgaResult result = saveTga(link.c_str(), 4, 4, pixels.data());
      return c.followed ? result : resultWithErrno(result, EACCES);
    });
    EXPECT_EQ(status, c.followed ? TGA_OK : TGA_ERR_CREATE);
    EXPECT_TRUE(readFile(victim) == (c.followed ? expectedFile(4, 4, pattern(4, 4)) : earlier));
    struct stat linkFile;
    ASSERT_EQ(lstat(link.c_str(), &linkFile), 0);
    EXPECT_TRUE(S_ISLNK(linkFile.st_mode));
    EXPECT_EQ(namesIn(shared), std::set<std::string>({"writeout.tga"}));
  }
}

// The ways another user's writeout.tga in a shared sticky folder can be, between its turns as a
// link to the saving user's file.
enum SwappedWith { A_PLAIN_FILE, A_FIFO };

// Forks a child that, as `user`, swaps `name` in its folder for ever between a link to `victim`
// and a file of its own (one that others may write, or a FIFO that the child keeps open a while,
// so that a save's open and writes do not fail for want of a reader). Each swap is a rename, so the
// name is always there.
pid_t keepSwapping(const std::string& name, const std::string& victim, SwappedWith with,
                   uid_t user) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(CHILD_SECONDS);
  if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
      setresuid(user, user, user) != 0)
    _exit(100);
  const std::string folder = std::filesystem::path(name).parent_path().string();
  const std::string link = folder + "/.link", own = folder + "/.own";
  // The readers of the FIFOs last swapped in: a save that opened one of them still has a reader
  // when the name is a link again.
  int readers[16];
  std::fill(std::begin(readers), std::end(readers), -1);
  for (unsigned turn = 0;; ++turn) {
    unlink(link.c_str());
    if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), name.c_str());
    int& reader = readers[turn % 16];
    if (reader >= 0) close(reader);
    unlink(own.c_str());
    if (with == A_PLAIN_FILE) {
      const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || fchmod(fd, 0666) != 0) _exit(101);
      close(fd);
    } else if (mkfifo(own.c_str(), 0666) != 0 || chmod(own.c_str(), 0666) != 0 ||
               (reader = open(own.c_str(), O_RDWR | O_NONBLOCK)) < 0) {
      _exit(101);
    }
    rename(own.c_str(), name.c_str());
  }
}

// Another user keeps swapping their writeout.tga in a shared sticky folder between a file of
// theirs that the saving user may write (a plain one, or a FIFO) and a link to a file of the
// saving user's, as fast as they can. Hundreds of saves, by root and by nobody, never write
// through the link, whatever they found when they looked.
TEST_F(SaveTgaTest, AnotherUsersSwappedNameNeverLeadsASaveThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for files of other users";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t ATTACKER = 12345;
  const std::string shared = folder + "/shared", name = shared + "/writeout.tga";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const Bytes victimsBytes(100, 0xEE);
  const int SAVES = 1000;
  for (bool byNobody : {false, true})
    for (SwappedWith with : {A_PLAIN_FILE, A_FIFO}) {
      SCOPED_TRACE(testing::Message() << (byNobody ? "saved by nobody" : "saved by root")
                                      << (with == A_FIFO ? ", a FIFO" : ", a plain file"));
      const std::string victim = folder + (byNobody ? "/nobodys.tga" : "/roots.tga");
      writeFile(victim, victimsBytes);
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
      ASSERT_EQ(chown(victim.c_str(), byNobody ? nobody->pw_uid : 0, byNobody ? nobody->pw_gid : 0),
                0);
      struct stat before, after;
      ASSERT_EQ(stat(victim.c_str(), &before), 0);
      // The name is the swapper's from the start: a file that a save made there would be root's
      // or nobody's, which the swapper could not rename over.
      remove(name.c_str());
      writeFile(name, Bytes(10, 0));
      ASSERT_EQ(chown(name.c_str(), ATTACKER, ATTACKER), 0);
      const pid_t swapper = keepSwapping(name, victim, with, ATTACKER);
      ASSERT_GT(swapper, 0);
      // 1: a save went ahead, 2: a save found the link and was refused. On a busy machine
      // a thousand saves can all fall inside one of the swapper's turns, so until they have met
      // both, each save leaves the swapper the processor a while, and the saves go on.
      const int outcomes = inChild(byNobody, [&name] {
        signal(SIGPIPE, SIG_IGN);  // a FIFO whose reader the swapper let go: EPIPE
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_SECONDS / 2);
        int seen = 0;
        for (int save = 0; save < SAVES || (seen != 3 && std::chrono::steady_clock::now() < giveUp);
             ++save) {
          Bytes pixels = pattern(4, 4);
          errno = 0;
          const TgaResult result = saveTga(name.c_str(), 4, 4, pixels.data());
          seen |= result == TGA_OK ? 1 : errno == EACCES ? 2 : 0;
          if (seen != 3) usleep(100);
        }
        return seen;
      });
      kill(swapper, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper ended with " << WEXITSTATUS(status);
      EXPECT_EQ(outcomes, 3) << "the saves did not meet both the link and the file";
      EXPECT_EQ(readFile(victim), victimsBytes);
      ASSERT_EQ(stat(victim.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      for (const std::string& left : namesIn(shared))
        EXPECT_TRUE(left == "writeout.tga" || left == ".link" || left == ".own") << left;
    }
}

// Runs `body` with fs.protected_regular unset and then set, where this process may change it,
// and puts the machine's setting back; elsewhere once, as the machine has it. Where it is set the
// kernel refuses an open that may create a file (O_CREAT) on another user's file in a shared
// sticky folder. The setting is the machine's: test processes running side by side (each build
// of these tests) take turns with it, or one would put back the value another had set.
void underEachProtectedRegular(const std::function<void()>& body) {
  const int turn = open("/tmp/quillomar-tests-protected-regular.lock",
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (turn >= 0) flock(turn, LOCK_EX);
  const char* const SETTING = "/proc/sys/fs/protected_regular";
  const Bytes machine = readFile(SETTING);
  const auto set = [SETTING](const Bytes& value) {
    FILE* file = fopen(SETTING, "w");
    if (file == nullptr) return false;
    const bool written = fwrite(value.data(), 1, value.size(), file) == value.size();
    return fclose(file) == 0 && written;
  };
  for (const char* value : {"0", "1"}) {
    if (machine.empty() || !set(Bytes(value, value + 1))) {
      body();
      if (turn >= 0) close(turn);
      return;
    }
    SCOPED_TRACE(testing::Message() << "fs.protected_regular = " << value);
    body();
  }
  set(machine);
  if (turn >= 0) close(turn);  // the turn ends with it
}

// A file that the user may write but not replace by rename is written in place, as decided
// before anything is written: another user's file in a sticky folder (the rename would fail with
// EPERM once the whole file was written), or a file in a folder the user cannot write. A file
// the user may replace is replaced by a new one, which keeps its owner. The open of a file to be
// written in place makes no file, so fs.protected_regular lets it through.
TEST_F(SaveTgaTest, AFileTheUserMayWriteButNotReplaceIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for files of another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t ANOTHER_USER = 12345, A_THIRD_USER = 23456;
  const struct {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner, fileOwner;
    bool savedByNobody;
    bool inPlace;
  } cases[] = {
      {"another user's file in a shared sticky folder", 01777, 0, ANOTHER_USER, true, true},
      {"nobody's own file in a shared sticky folder", 01777, 0, nobody->pw_uid, true, false},
      {"another user's file in a third user's shared sticky folder, saved by root", 01777,
       A_THIRD_USER, ANOTHER_USER, false, false},
      {"a file in a folder nobody cannot write", 0755, 0, ANOTHER_USER, true, true},
  };
  const std::string sub = folder + "/sub", file = sub + "/writeout.tga";
  underEachProtectedRegular([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove_all(sub);
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      ASSERT_EQ(chmod(sub.c_str(), c.folderMode), 0);
      ASSERT_EQ(chown(sub.c_str(), c.folderOwner, c.folderOwner), 0);
      writeFile(file, Bytes(100, 0xEE));
      ASSERT_EQ(chmod(file.c_str(), 0666), 0);
      ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
      struct stat before, after;
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      const int status = inChild(c.savedByNobody, [&file] {
        Bytes pixels = pattern(350, 350);
        return saveTga(file.c_str(), 350, 350, pixels.data());
      });
      EXPECT_EQ(status, TGA_OK);
      EXPECT_TRUE(readFile(file) == expectedFile(350, 350, pattern(350, 350)));
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
      EXPECT_EQ(after.st_uid, c.fileOwner);
      EXPECT_EQ(modeOf(file), 0666);
      EXPECT_EQ(namesIn(sub), std::set<std::string>({"writeout.tga"}));
    }
  });
}

// What makes a file the same file, but for its bytes.
struct FileFacts {
  ino_t inode;
  uid_t owner;
  gid_t group;
  int mode;
  std::string accessList;  // in libacl's long text form
  std::string note;        // the extended attribute user.note
};

FileFacts factsOf(const std::string& path) {
  FileFacts facts = {};
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return facts;
  facts = {file.st_ino, file.st_uid, file.st_gid, static_cast<int>(file.st_mode & 07777), "", ""};
  if (acl_t list = acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
    if (char* text = acl_to_text(list, nullptr)) {
      facts.accessList = text;
      acl_free(text);
    }
    acl_free(list);
  }
  char note[64] = {};
  if (getxattr(path.c_str(), "user.note", note, sizeof note - 1) > 0) facts.note = note;
  return facts;
}

// A replaced file stays the same file to everyone but for its bytes: it keeps its owner and
// group, its mode with the set-id bits, its access list and its extended attributes. Where the
// new file cannot be made so (a second name, an owner or group that the user cannot give, an
// attribute that the user cannot read), the file is written in place instead, as decided before
// anything is written.
TEST_F(SaveTgaTest, AReplacedFileStaysTheSameFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for files of another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t NOBODY = nobody->pw_uid, ANOTHER_USER = 12345;
  const gid_t NOGROUP = nobody->pw_gid;
  const struct {
    const char* name;
    uid_t folderOwner;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    bool accessList;  // with an entry for another user
    bool note;        // the attribute user.note
    bool secondName;  // a hard link beside it
    bool savedByNobody;
    bool inPlace;
  } cases[] = {
      {"nobody's file in nobody's folder, saved by root", NOBODY, NOBODY, NOGROUP, 0640, false,
       false, false, false, false},
      {"nobody's set-user-ID file, saved by root", NOBODY, NOBODY, NOGROUP, 04755, false, false,
       false, false, false},
      {"root's set-group-ID and sticky file", 0, 0, 0, 03750, false, false, false, false, false},
      {"an access list and an attribute, saved by root", NOBODY, NOBODY, NOGROUP, 0660, true, true,
       false, false, false},
      {"an access list and an attribute of nobody's own", NOBODY, NOBODY, NOGROUP, 0660, true, true,
       false, true, false},
      {"a file with a second name", NOBODY, NOBODY, NOGROUP, 0644, false, false, true, false, true},
      {"another user's file in nobody's folder", NOBODY, ANOTHER_USER, ANOTHER_USER, 0666, false,
       false, false, true, true},
      {"nobody's file of a group nobody is not in", NOBODY, NOBODY, 0, 0664, false, false, false,
       true, true},
      {"an attribute of a file nobody may write but not read", NOBODY, NOBODY, NOGROUP, 0200, false,
       true, false, true, true},
  };
  const std::string sub = folder + "/sub", file = sub + "/writeout.tga";
  const std::string secondName = sub + "/second.tga";
  const Bytes saved = expectedFile(350, 350, pattern(350, 350));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sub);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chown(sub.c_str(), c.folderOwner, c.folderOwner), 0);
    writeFile(file, Bytes(100, 0xEE));
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    if (c.accessList) {
      acl_t list = acl_from_text("u::rw-,u:12345:rw-,g::r--,m::rw-,o::---");
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, list), 0);
      acl_free(list);
    }
    if (c.note) ASSERT_EQ(setxattr(file.c_str(), "user.note", "kept", 4, 0), 0);
    if (c.secondName) ASSERT_EQ(link(file.c_str(), secondName.c_str()), 0);
    const FileFacts before = factsOf(file);
    ASSERT_EQ(before.mode, static_cast<int>(c.fileMode)) << std::oct << before.mode;
    ASSERT_EQ(before.accessList.find("user:12345:rw-") != std::string::npos, c.accessList);
    ASSERT_EQ(before.note, c.note ? "kept" : "");
    const int status = inChild(c.savedByNobody, [&file] {
      Bytes pixels = pattern(350, 350);
      return saveTga(file.c_str(), 350, 350, pixels.data());
    });
    EXPECT_EQ(status, TGA_OK);
    EXPECT_TRUE(readFile(file) == saved);
    const FileFacts after = factsOf(file);
    EXPECT_EQ(after.inode == before.inode, c.inPlace);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
    EXPECT_EQ(after.accessList, before.accessList);
    EXPECT_EQ(after.note, before.note);
    if (c.secondName) EXPECT_TRUE(readFile(secondName) == saved);
    EXPECT_EQ(namesIn(sub).size(), c.secondName ? 2u : 1u);
  }
}

// The new file's temporary name has a length of its own, so a name as long as a folder takes
// (255 bytes) is saved, new or over an earlier file. One byte more gives the system's error.
TEST_F(SaveTgaTest, NamesAsLongAsAFolderTakesAreSaved) {
  for (size_t length : {size_t{249}, size_t{252}, size_t{255}})
    for (bool earlierFile : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << length << " bytes" << (earlierFile ? ", earlier file" : ", no earlier file"));
      const std::string name = std::string(length - 4, 'n') + ".tga", path = folder + "/" + name;
      remove(path.c_str());
      if (earlierFile) writeFile(path, Bytes(100, 0xEE));
      Bytes pixels = pattern(3, 2);
      EXPECT_EQ(saveTga(path.c_str(), 3, 2, pixels.data()), TGA_OK);
      EXPECT_EQ(readFile(path), expectedFile(3, 2, pattern(3, 2)));
      EXPECT_EQ(namesIn(folder), std::set<std::string>({name}));
      remove(path.c_str());
    }
  Bytes pixels = pattern(3, 2);
  errno = 0;
  EXPECT_EQ(saveTga((folder + "/" + std::string(256, 'n')).c_str(), 3, 2, pixels.data()),
            TGA_ERR_CREATE);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(namesIn(folder).empty());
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
// after it, inside the pixels and one byte short of the end; in an image of one of the writer's
// blocks, and in one of three, written from the writer's own thread, inside its second block,
// at its end and one byte short of the file's end. An earlier file stays as it was; without one,
// nothing is left. The buffer still ends blue first, whether it went through the writer's
// staging blocks or was written as it lies.
TEST_F(SaveTgaTest, WriteCutShortGives18AndKeepsTheEarlierFileOrLeavesNothing) {
  const rlim_t BLOCK = 3 * 512 * 1024, LARGE = 3 * 1024 * 1100;
  const struct {
    int16_t width, height;
    rlim_t limit;
    bool earlierFile;
  } cases[] = {{350, 350, 10, true},
               {350, 350, 18, true},
               {350, 350, 4096, true},
               {350, 350, 367517, true},
               {350, 350, 4096, false},
               {1024, 1100, 18 + BLOCK + 4096, true},
               {1024, 1100, 18 + 2 * BLOCK, false},
               {1024, 1100, 18 + LARGE - 1, true}};
  const Bytes earlier(100, 0xEE);
  for (const auto& c : cases)
    for (bool placed : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.width << " x " << c.height << ", file size limit " << c.limit
                   << (c.earlierFile ? ", earlier file" : ", no earlier file")
                   << (placed ? ", buffer placed as in the file" : ""));
      const Bytes given = pattern(c.width, c.height);
      const Bytes file = expectedFile(c.width, c.height, given);
      remove(target.c_str());
      if (c.earlierFile) writeFile(target, earlier);
      const int status = inChild(false, [this, &c, &given, &file, placed] {
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
        const rlimit fileSize = {c.limit, c.limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 100;
        // Elsewhere: 16 bytes into its page, as malloc gives it.
        Bytes room(given.size() + 4096);
        const uintptr_t start = reinterpret_cast<uintptr_t>(room.data());
        void* allocation = nullptr;
        unsigned char* pixels = placed ? tgaNewSaveBuffer(c.width, c.height, &allocation)
                                       : room.data() + (16 - start % 4096 + 4096) % 4096;
        if (pixels == nullptr) return 100;
        std::copy(given.begin(), given.end(), pixels);
        int result = resultWithErrno(saveTga(target.c_str(), c.width, c.height, pixels), EFBIG);
        if (!std::equal(file.begin() + 18, file.end(), pixels)) result = BUFFER_NOT_BLUE_FIRST;
        free(allocation);
        return result;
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

// A FIFO is written in place like a device, also through a link. With no reader the save fails
// at once, instead of waiting for one for ever (in a child, so that a save that waits is ended by
// its alarm).
TEST_F(SaveTgaTest, FifoWithoutReaderGives18AndStaysAFifo) {
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", target.c_str()), 0);
  for (const std::string& path : {fifo, target}) {
    SCOPED_TRACE(path);
    const int status = inChild(false, [&path] {
      Bytes pixels = pattern(4, 4);
      const Bytes given = pixels;
      const int result = resultWithErrno(saveTga(path.c_str(), 4, 4, pixels.data()), ENXIO);
      return pixels == given ? result : BUFFER_CHANGED;
    });
    EXPECT_EQ(status, TGA_ERR_CREATE);
    struct stat node;
    ASSERT_EQ(lstat(fifo.c_str(), &node), 0);
    EXPECT_TRUE(S_ISFIFO(node.st_mode));
    ASSERT_EQ(lstat(target.c_str(), &node), 0);
    EXPECT_TRUE(S_ISLNK(node.st_mode));
    EXPECT_EQ(namesIn(folder), std::set<std::string>({"fifo", "writeout.tga"}));
  }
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

sem_t saveWriting;

// The thread that ends the process on a signal abandons a save in progress on another thread:
// stopped at its first write of pixels, the save leaves the earlier file as it was, or none, and
// no temporary file, named or not; also where the folder has moved meanwhile, so that its path
// no longer leads to it.
TEST_F(SaveTgaTest, AbandonedMidWriteLeavesTheEarlierFileAndNothingElse) {
  const Bytes earlier(100, 0xEE);
  const std::string pictures = folder + "/pictures", moved = folder + "/moved";
  const std::string savedAt = pictures + "/writeout.tga";
  for (bool folderMoved : {false, true})
    for (bool withEarlier : {true, false}) {
      SCOPED_TRACE(testing::Message() << (withEarlier ? "earlier file" : "no earlier file")
                                      << (folderMoved ? ", folder moved" : ""));
      std::filesystem::remove_all(pictures);
      std::filesystem::remove_all(moved);
      ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
      if (withEarlier) writeFile(savedAt, earlier);
      const size_t namesBefore = namesIn(pictures).size();
      const int status = inChild(false, [&] {
        sem_init(&saveWriting, 0, 0);
        beforeLargeWrite = [] {
          sem_post(&saveWriting);
          for (;;) pause();
        };
        std::thread([&savedAt] {
          Bytes pixels = pattern(512, 512);
          saveTga(savedAt.c_str(), 512, 512, pixels.data());
        }).detach();
        while (sem_wait(&saveWriting) != 0) continue;
        const size_t namesMidWrite = namesIn(pictures).size();
        if (folderMoved && rename(pictures.c_str(), moved.c_str()) != 0) return 100;
        tgaAbandonSaveInProgress();
#ifdef QUILLOMAR_UNNAMED_FILES_REFUSED
        return namesMidWrite == namesBefore + 1 ? 0 : 1;  // the named temporary file was there
#else
        return namesMidWrite == namesBefore ? 0 : 1;
#endif
      });
      EXPECT_EQ(status, 0);
      const std::string endedIn = folderMoved ? moved : pictures;
      if (withEarlier) {
        EXPECT_EQ(readFile(endedIn + "/writeout.tga"), earlier);
        EXPECT_EQ(namesIn(endedIn), std::set<std::string>({"writeout.tga"}));
      } else {
        EXPECT_TRUE(namesIn(endedIn).empty());
      }
    }
}

// Once a save is over, ending the process removes nothing of it: not a file that has since taken
// the name its temporary file had, in the same folder opened anew.
TEST_F(SaveTgaTest, AfterASaveTheAbandonStepRemovesNothing) {
  writeFile(target, Bytes(100, 0xEE));
  const int status = inChild(false, [this] {
    static std::string temporary;  // the name the save renamed its file from
    beforeRename = [](const char* from) { temporary = from; };
    if (saveOnePixel(target) != TGA_OK || temporary.empty()) return 100;
    beforeRename = nullptr;
    // Descriptors are given lowest first: the folder's is the one the save's folder had.
    if (open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) < 0) return 101;
    const std::string sameName = folder + "/" + temporary;
    const int fd = open(sameName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || close(fd) != 0) return 102;
    tgaAbandonSaveInProgress();
    return access(sameName.c_str(), F_OK) == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// A file that takes the target's name while a save writes, where there was none, is replaced
// as an earlier one would be.
std::string appearing;  // where the file appears

TEST_F(SaveTgaTest, AFileThatTakesTheNameDuringTheSaveIsReplaced) {
  appearing = target;
  const int status = inChild(false, [] {
    beforeLargeWrite = [] {
      beforeLargeWrite = nullptr;
      const int fd = open(appearing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    };
    Bytes pixels = pattern(350, 350);
    return saveTga(appearing.c_str(), 350, 350, pixels.data());
  });
  EXPECT_EQ(status, TGA_OK);
  EXPECT_TRUE(readFile(target) == expectedFile(350, 350, pattern(350, 350)));
  EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
}

// A save killed between the link and the rename leaves its complete file under a temporary name
// (SIGKILL cannot be held off; here the save ends there). Later saves take other names, also
// where the first one they draw is that one, and leave that file alone.
TEST_F(SaveTgaTest, ALeftTemporaryFileDoesNotStopLaterSaves) {
  writeFile(target, Bytes(100, 0xEE));
  const int killed = inChild(false, [this] {
    repeatedRandomCalls = 1000;  // every name drawn from the same bytes
    beforeRename = [](const char*) { _exit(0); };
    saveOnePixel(target);
    return 100;
  });
  ASSERT_EQ(killed, 0);
  std::set<std::string> names = namesIn(folder);
  ASSERT_EQ(names.erase("writeout.tga"), 1u);
  ASSERT_EQ(names.size(), 1u);
  const std::string left = folder + "/" + *names.begin();
  EXPECT_EQ(readFile(left), onePixelFile());
  for (int save = 1; save <= 2; ++save) {
    SCOPED_TRACE(testing::Message() << "save " << save);
    const int status = inChild(false, [this] {
      repeatedRandomCalls = 1;  // the first name drawn is the one left
      Bytes pixels = pattern(3, 2);
      return saveTga(target.c_str(), 3, 2, pixels.data());
    });
    EXPECT_EQ(status, TGA_OK);
    EXPECT_EQ(readFile(target), expectedFile(3, 2, pattern(3, 2)));
    EXPECT_EQ(readFile(left), onePixelFile());
    EXPECT_EQ(namesIn(folder).size(), 2u);
  }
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
  std::string problem;               // empty when the signal came at the moment asked for
  off_t sizeAtKill = 0;              // of the file being written, mid-write
  nlink_t namesAtKill = 0;           // how many names it had then
  int endedBy = 0;                   // the signal that ended the child
  bool flushedBeforeNaming = false;  // an fdatasync came before the link
};

const int16_t KILLED_WIDTH = 2048, KILLED_HEIGHT = 1024;

// When the signal comes: at the first write into a file of the folder that already holds
// pixels, or as the complete file is linked to a name.
enum KillMoment { MID_WRITE, AT_THE_LINK };

// Saves an image (a large one by default) in a child that the test traces, stopped at each system
// call. At `moment` the child gets `signal`: the moment is known exactly, with no timing.
KilledSave killSave(const std::string& target, const std::string& folder, int signal,
                    KillMoment moment, int16_t width = KILLED_WIDTH,
                    int16_t height = KILLED_HEIGHT) {
  KilledSave killed;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (signal != SIGKILL) ::signal(signal, SIG_DFL);
    const rlimit noCore = {0, 0};  // for the signals that dump one
    setrlimit(RLIMIT_CORE, &noCore);
    Bytes pixels = pattern(width, height);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(100);
    raise(SIGSTOP);
    saveTga(target.c_str(), width, height, pixels.data());
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    killed.problem = "the child did not stop to be traced";
    return killed;
  }
  // The writer's own thread is traced too: a large image is written from there.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
  bool sent = false;
  std::set<pid_t> threads = {pid};
  pid_t thread = pid;  // the one stopped, to be let go on
  int pass = 0;        // a signal it is stopped on, which it must still get
  for (;;) {
    if (thread != 0)
      ptrace(sent ? PTRACE_CONT : PTRACE_SYSCALL, thread, nullptr,
             reinterpret_cast<void*>(static_cast<uintptr_t>(pass)));
    thread = waitpid(-1, &status, __WALL);
    if (thread <= 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (thread == pid) {
        if (WIFSIGNALED(status)) killed.endedBy = WTERMSIG(status);
        break;
      }
      thread = 0;  // gone: nothing to let go on
      continue;
    }
    pass = WSTOPSIG(status) == (SIGTRAP | 0x80) || status >> 16 == PTRACE_EVENT_CLONE
               ? 0
               : WSTOPSIG(status);
    if (threads.insert(thread).second && pass == SIGSTOP) pass = 0;  // a new thread's first stop
    __ptrace_syscall_info call;
    if (sent || pass != 0 ||
        ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof call), &call) <= 0 ||
        call.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    if (call.entry.nr == SYS_fdatasync) killed.flushedBeforeNaming = true;
    if (moment == AT_THE_LINK && call.entry.nr == SYS_linkat) {
      kill(pid, signal);
      sent = true;
    }
    if (moment != MID_WRITE || call.entry.nr != SYS_write) continue;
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
  if (!sent)
    killed.problem = moment == MID_WRITE
                         ? "the save ended without writing pixels in more than one write"
                         : "the save ended without a link";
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
      const KilledSave killed = killSave(target, folder, signal, MID_WRITE);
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

// The signals that end a process by default and that it may catch, but for the faults a thread
// raises itself, wait while the complete file takes its name: sent as the save links the file,
// they end it only once the file has the target's name, whole, and no other name is left. A file
// that replaces an earlier one is on the disk before it takes any name.
TEST_F(SaveTgaTest, ASignalAtTheLinkEndsTheSaveOnceTheFileHasTheTargetsName) {
  const int16_t WIDTH = 300, HEIGHT = 200;
  const Bytes saved = expectedFile(WIDTH, HEIGHT, pattern(WIDTH, HEIGHT));
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT,   SIGABRT,      SIGTERM, SIGUSR1, SIGUSR2,
                         SIGPIPE, SIGALRM,   SIGVTALRM, SIGPROF,      SIGXCPU, SIGXFSZ, SIGIO,
                         SIGPWR,  SIGSTKFLT, SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
  for (bool withEarlier : {true, false})
    for (int signal : signals) {
      SCOPED_TRACE(testing::Message() << strsignal(signal) << " (" << signal << ")"
                                      << (withEarlier ? ", earlier file" : ", no earlier file"));
      remove(target.c_str());
      if (withEarlier) writeFile(target, Bytes(100, 0xEE));
      const KilledSave killed = killSave(target, folder, signal, AT_THE_LINK, WIDTH, HEIGHT);
      if (killed.problem == "the child did not stop to be traced")
        GTEST_SKIP() << "tracing a child is not allowed here";
      ASSERT_EQ(killed.problem, "");
      EXPECT_EQ(killed.endedBy, signal);
      EXPECT_TRUE(readFile(target) == saved);
      EXPECT_EQ(namesIn(folder), std::set<std::string>({"writeout.tga"}));
      if (withEarlier) EXPECT_TRUE(killed.flushedBeforeNaming);
    }
}
#endif

}  // namespace
