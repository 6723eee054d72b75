// The TGA writer: 24-bit uncompressed true colour, bottom row first.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tga/open_without_waiting.h"
#include "tga/pixel_order.h"
#include "tga/tga.h"
#include "tga/tga_format.h"

namespace {

// Bytes that the system copies into a file's pages go fastest from where they lie as far into a
// 4 KiB page as they will in the file (see copyDownwards). Pixels that follow the header in the
// file so start TGA_HEADER_SIZE bytes into a page: somewhere in the first PAGE_BYTES of an
// allocation that has that much to spare.
const size_t PAGE_BYTES = 4096;
unsigned char* placedAsInFile(void* allocation) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(allocation);
  return static_cast<unsigned char*>(allocation) + (TGA_HEADER_SIZE - start) % PAGE_BYTES;
}

// Pixels are swapped to blue-green-red and written a block at a time, while the block is hot:
// 128 Ki pixels, which is whole pixels and whole 4 KiB pages (the staging copy below relies on
// the pages), and large enough that each write costs little beside the bytes it copies.
const size_t BLOCK_BYTES = 3 * 128 * 1024;
// A file that replaces another is flushed to the disk before it takes the name. Starting the
// write-out every few MiB lets the disk work while the rest is written.
const size_t WRITE_OUT_BYTES = 16 * BLOCK_BYTES;

bool writeAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = EIO;  // a write that makes no progress gives no error of its own
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// A copy runs at a third to half its speed when it goes forwards to a destination a few bytes
// ahead of its source within a 4 KiB page (each load waits on a store it only seems to depend
// on). The system's copy of a write into the file's pages does just that from a malloc'ed
// buffer, 16 bytes into its page, for pixels at file offset 18 (measured: bench/README.md).
// So blocks go through a staging buffer, copied from the end down, which never waits that way.
void copyDownwards(unsigned char* to, const unsigned char* from, size_t count) {
  const size_t STEP = 64;
  while (count >= STEP) {
    count -= STEP;
    memcpy(to + count, from + count, STEP);
  }
  memcpy(to, from, count);
}

// Where each swapped block is copied before it is written: at the same place within a page as the
// block's file offset (blocks are whole pages long). Null when the caller's buffer already lies
// so, or when no memory is to be had: the blocks are then written from the caller's buffer.
unsigned char* stagingFor(const unsigned char* pixels, void** allocation) {
  *allocation = nullptr;
  if ((reinterpret_cast<uintptr_t>(pixels) - TGA_HEADER_SIZE) % PAGE_BYTES == 0) return nullptr;
  *allocation = malloc(BLOCK_BYTES + PAGE_BYTES);
  return *allocation == nullptr ? nullptr : placedAsInFile(*allocation);
}

// Writes the whole file to `fd`. The buffer ends in blue-green-red order even when a write
// fails part way. `replacing`: the file will take the place of an earlier one, and is flushed
// to the disk before it does; a new file gains nothing from an early start.
bool writeImage(int fd, int16_t width, int16_t height, unsigned char* pixels, bool replacing) {
  // clang-format off
  const unsigned char header[TGA_HEADER_SIZE] = {
      0, 0, 2,        // no image ID, no colour map, true colour
      0, 0, 0, 0, 0,  // colour-map fields, unused
      0, 0, 0, 0,     // x and y origin
      static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>((width >> 8) & 0xFF),
      static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>((height >> 8) & 0xFF),
      24, 0};         // bits per pixel; bottom-left origin, no alpha
  // clang-format on
  bool written = writeAll(fd, header, TGA_HEADER_SIZE);

  const size_t total = tgaImageBytes(width, height, 24);
  void* allocation = nullptr;
  unsigned char* staging = total > 0 ? stagingFor(pixels, &allocation) : nullptr;
  for (size_t at = 0; at < total; at += BLOCK_BYTES) {
    const size_t count = std::min(BLOCK_BYTES, total - at);
    swapRedBlue24(pixels + at, count / 3);
    if (!written) continue;
    const unsigned char* from = pixels + at;
    if (staging != nullptr) {
      copyDownwards(staging, from, count);
      from = staging;
    }
    written = writeAll(fd, from, count);
    if (written && replacing && (at + count) % WRITE_OUT_BYTES == 0)
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  // The allocation is the writer's own: freeing it keeps errno for the caller.
  const int error = errno;
  free(allocation);
  errno = error;
  return written;
}

// Cleanup after a failure must not hide its cause from the caller.
void closeKeepingErrno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

void unlinkKeepingErrno(const std::string& path) {
  const int error = errno;
  unlink(path.c_str());
  errno = error;
}

// A FIFO with no reader fails at once (ENXIO) instead of freezing the caller.
int openInPlace(const char* fileName) {
  return openWithoutWaiting(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `name` in `folder`.
std::string inFolder(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A name for the new file beside the target, of fixed length whatever the target's (whose own
// name and a suffix could pass the longest name a folder takes): ".tga-save-" and six random
// letters.
std::string temporaryName(const std::string& folder) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> calls(0);
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = (static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(clock()) ^ ++calls) *
             0x9E3779B97F4A7C15u;
  std::string name = ".tga-save-";
  for (int i = 0; i < 6; ++i, random /= sizeof LETTERS - 1)
    name += LETTERS[random % (sizeof LETTERS - 1)];
  return inFolder(folder, name);
}

const int NAME_TRIES = 100;

// Every step that gives a save's file a name or takes one away runs under this lock, and the
// temporary name that exists meanwhile is kept here, so that a thread ending the process can
// wait for the step and remove the name (tgaAbandonSaveInProgress).
pthread_mutex_t namingLock = PTHREAD_MUTEX_INITIALIZER;
char namedTemporary[PATH_MAX];  // empty while no save's file has a temporary name

void noteTemporary(const std::string& name) {
  if (name.size() < sizeof namedTemporary) memcpy(namedTemporary, name.c_str(), name.size() + 1);
}

// A naming step also holds off the signals that end a process by default and that a program
// may catch, so that none ends it between a link and its rename. They come once the step is
// done.
void beginNaming(sigset_t& before) {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  pthread_mutex_lock(&namingLock);
}

void endNaming(const sigset_t& before) {
  pthread_mutex_unlock(&namingLock);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A new file under a temporary name in `folder`, with the mode the umask gives a new file.
int createNamed(const std::string& folder, std::string& temporary) {
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    temporary = temporaryName(folder);
    sigset_t before;
    beginNaming(before);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) noteTemporary(temporary);
    endNaming(before);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  temporary.clear();
  return -1;  // errno: EEXIST
}

// An unnamed file in `folder`, or -1. Where the file system cannot make one the caller falls
// back to a named file: EOPNOTSUPP (the file system has no O_TMPFILE), EISDIR (a kernel before
// 3.11, which takes O_TMPFILE as O_DIRECTORY) and EINVAL (some file systems say that instead);
// `unsupported` tells those apart from a real failure such as EACCES.
int openUnnamed(const std::string& folder, bool& unsupported) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return fd;
}

// The unnamed file is named through /proc; without /proc it would be written for nothing.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool namedThroughProc(int fd) {
  struct stat viaProc, direct;
  return stat(procPath(fd).c_str(), &viaProc) == 0 && fstat(fd, &direct) == 0 &&
         viaProc.st_ino == direct.st_ino && viaProc.st_dev == direct.st_dev;
}

// Gives the complete unnamed file a name, during a naming step: the target's own when no file
// is to be replaced, else a temporary one beside it, which `named` then holds. A file that took
// the target's name since the save began is replaced like an earlier one.
bool linkUnnamed(int fd, const std::string& target, bool replacing, std::string& named) {
  const std::string from = procPath(fd);
  named = target;
  if (!replacing &&
      linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (!replacing && errno != EEXIST) {
    named.clear();
    return false;
  }
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    named = temporaryName(folderOf(target));
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      noteTemporary(named);
      return true;
    }
    if (errno != EEXIST) break;
  }
  named.clear();
  return false;
}

// Closes `fd` after work that went `well`; true when both did. A failure's errno is kept.
bool closeAfter(int fd, bool well) {
  if (well) return close(fd) == 0;
  closeKeepingErrno(fd);
  return false;
}

// How a save goes: a new file takes the target's name, where there is none yet or where the
// target is a regular file that the user may replace; anything else is written in place.
enum SaveWay { SAVE_NEW, SAVE_REPLACING, SAVE_IN_PLACE };

struct Destination {
  std::string path;  // the target, at the end of any links to it
  SaveWay way;
  struct stat existing;  // the file to replace
};

// A sticky folder that others can write, such as the system's temporary folder.
bool isSharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a shared sticky folder a link is followed only when it belongs to the saving user or to
// the folder's owner, as the kernel does where fs.protected_symlinks is set, and whatever it
// says: another user's link there must not send the save to a file of their choosing.
bool mayFollow(const std::string& link, const struct stat& linkFile) {
  struct stat folder;
  if (stat(folderOf(link).c_str(), &folder) != 0) return false;
  if (!isSharedSticky(folder) || linkFile.st_uid == geteuid() || linkFile.st_uid == folder.st_uid)
    return true;
  errno = EACCES;
  return false;
}

// Whether a new file may take the place of `path` by rename: the folder must be writable, and a
// sticky one allows it only to the file's owner, the folder's owner and root (the rename would
// fail with EPERM only once the whole file is written).
bool mayRenameOver(const std::string& path, const struct stat& file) {
  const std::string folderPath = folderOf(path);
  struct stat folder;
  if (stat(folderPath.c_str(), &folder) != 0 ||
      faccessat(AT_FDCWD, folderPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || file.st_uid == user ||
         folder.st_uid == user;
}

const int MAX_LINKS = 40;  // as many as the kernel follows in one path

// Follows the links that `fileName` names to the file at their end, and decides how the save
// goes before anything is written: the writer swaps the caller's buffer in place, so it cannot
// try one way and then another.
bool findDestination(const char* fileName, Destination& to) {
  to.path = fileName;
  for (int links = 0;; ++links) {
    if (lstat(to.path.c_str(), &to.existing) != 0) {
      if (errno != ENOENT) return false;
      to.way = SAVE_NEW;  // also for a link that leads nowhere yet
      return true;
    }
    if (!S_ISLNK(to.existing.st_mode)) break;
    if (links == MAX_LINKS) {
      errno = ELOOP;
      return false;
    }
    if (!mayFollow(to.path, to.existing)) return false;
    char leadsTo[PATH_MAX];
    const ssize_t length = readlink(to.path.c_str(), leadsTo, sizeof leadsTo);
    if (length < 0) return false;
    if (static_cast<size_t>(length) == sizeof leadsTo) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string next(leadsTo, static_cast<size_t>(length));
    to.path = next[0] == '/' ? next : inFolder(folderOf(to.path), next);
  }
  if (!S_ISREG(to.existing.st_mode)) {
    to.way = SAVE_IN_PLACE;  // a device or a FIFO is never replaced
    return true;
  }
  if (faccessat(AT_FDCWD, to.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  to.way = mayRenameOver(to.path, to.existing) ? SAVE_REPLACING : SAVE_IN_PLACE;
  return true;
}

// Devices, FIFOs, and regular files that the user may write but not replace are written in
// place: a failed save of such a file leaves part of the new picture in it.
TgaResult saveInPlace(const char* fileName, int16_t width, int16_t height, unsigned char* pixels) {
  const int fd = openInPlace(fileName);
  if (fd < 0) return TGA_ERR_CREATE;
  return closeAfter(fd, writeImage(fd, width, height, pixels, false)) ? TGA_OK : TGA_ERR_CREATE;
}

// The bytes go to a new file in the target's folder, which has no name until it is complete.
// A new file then takes the target's name. One that replaces an earlier file is first flushed
// to the disk, so that a power cut after the rename cannot leave the name on a file without its
// data; it then takes a temporary name and is renamed over the target, both within a naming
// step. A save that fails or is killed at any moment leaves the earlier file as it was and
// nothing else, but for a SIGKILL in the microseconds between the link and the rename.
TgaResult saveByRename(const Destination& to, int16_t width, int16_t height,
                       unsigned char* pixels) {
  const bool replacing = to.way == SAVE_REPLACING;
  const std::string folder = folderOf(to.path);
  bool unsupported = false;
  int fd = openUnnamed(folder, unsupported);
  if (fd < 0 && !unsupported) return TGA_ERR_CREATE;
  if (fd >= 0 && !namedThroughProc(fd)) {
    close(fd);
    fd = -1;
  }
  const bool unnamed = fd >= 0;
  std::string named;  // the name the new file has
  if (!unnamed && (fd = createNamed(folder, named)) < 0) return TGA_ERR_CREATE;

  // The new file's mode came from the umask; a replaced one keeps its own.
  bool saved = (!replacing || fchmod(fd, to.existing.st_mode & 07777) == 0) &&
               writeImage(fd, width, height, pixels, replacing) &&
               (!replacing || fdatasync(fd) == 0);
  if (!unnamed) saved = closeAfter(fd, saved);
  sigset_t before;
  beginNaming(before);
  if (unnamed) saved = closeAfter(fd, saved && linkUnnamed(fd, to.path, replacing, named));
  if (saved && named != to.path) saved = rename(named.c_str(), to.path.c_str()) == 0;
  if (!saved && !named.empty()) unlinkKeepingErrno(named);
  if (named == namedTemporary) namedTemporary[0] = '\0';
  endNaming(before);
  return saved ? TGA_OK : TGA_ERR_CREATE;
}

}  // namespace

TgaResult saveTga(const char* fileName, int16_t width, int16_t height, unsigned char* pixels) {
  if (fileName == nullptr || width < 0 || height < 0 ||
      (pixels == nullptr && width != 0 && height != 0)) {
    errno = EINVAL;
    return TGA_ERR_CREATE;
  }
  Destination to;
  if (!findDestination(fileName, to)) return TGA_ERR_CREATE;
  if (to.way == SAVE_IN_PLACE) return saveInPlace(to.path.c_str(), width, height, pixels);
  return saveByRename(to, width, height, pixels);
}

void tgaAbandonSaveInProgress() {
  // Never unlocked: the process is about to end, and no save may name a file before it does.
  pthread_mutex_lock(&namingLock);
  if (namedTemporary[0] != '\0') unlink(namedTemporary);
  namedTemporary[0] = '\0';
}

unsigned char* tgaNewSaveBuffer(int width, int height, void** allocation) {
  *allocation = calloc(tgaImageBytes(width, height, 24) + PAGE_BYTES, 1);
  return *allocation == nullptr ? nullptr : placedAsInFile(*allocation);
}
