// The TGA writer: 24-bit uncompressed true colour, bottom row first.
#include <fcntl.h>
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
// Replacing a file by rename makes the file system write the new one out before the rename
// returns. Starting the write-out every few MiB lets the disk work while the rest is written.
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
// fails part way. `replacing`: the file will take the place of an earlier one by rename, which
// waits for it to be on the disk; a new file gains nothing from an early start.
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

std::string folderOf(const char* fileName) {
  const char* slash = strrchr(fileName, '/');
  if (slash == nullptr) return ".";
  return slash == fileName ? "/" : std::string(fileName, slash);
}

// `fileName` and a dot and six random letters, for a name of the new file's own beside it.
std::string temporaryName(const char* fileName) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> calls(0);
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = (static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(clock()) ^ ++calls) *
             0x9E3779B97F4A7C15u;
  std::string name = std::string(fileName) + ".";
  for (int i = 0; i < 6; ++i, random /= sizeof LETTERS - 1)
    name += LETTERS[random % (sizeof LETTERS - 1)];
  return name;
}

const int NAME_TRIES = 100;

// A new file under a temporary name beside `fileName`, with the mode the umask gives a new file.
int createNamed(const char* fileName, std::string& temporary) {
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    temporary = temporaryName(fileName);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno: EEXIST
}

// An unnamed file in the folder of `fileName`, or -1. Where the file system cannot make one the
// caller falls back to a named file: EOPNOTSUPP (the file system has no O_TMPFILE), EISDIR (a
// kernel before 3.11, which takes O_TMPFILE as O_DIRECTORY) and EINVAL (some file systems say
// that instead); `unsupported` tells those apart from a real failure such as EACCES.
int openUnnamed(const char* fileName, bool& unsupported) {
  const int fd = open(folderOf(fileName).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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

// Gives the complete unnamed file a temporary name beside `fileName`.
bool linkUnnamed(int fd, const char* fileName, std::string& temporary) {
  const std::string from = procPath(fd);
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    temporary = temporaryName(fileName);
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return false;
}

// Anything but a regular file (a device, a FIFO, a link) is written in place through its name,
// so that a save never replaces it.
TgaResult saveInPlace(const char* fileName, int16_t width, int16_t height, unsigned char* pixels) {
  const int fd = openInPlace(fileName);
  if (fd < 0) return TGA_ERR_CREATE;
  if (!writeImage(fd, width, height, pixels, false)) {
    closeKeepingErrno(fd);
    return TGA_ERR_CREATE;
  }
  return close(fd) == 0 ? TGA_OK : TGA_ERR_CREATE;
}

// A regular file is replaced whole: the bytes go to a new file in the same folder, which has no
// name until it is complete, then takes a temporary name and is renamed over the target. A save
// that fails or is killed at any moment leaves the earlier file as it was, and nothing else but
// for the instant between the link and the rename.
TgaResult saveByRename(const char* fileName, const struct stat* existing, int16_t width,
                       int16_t height, unsigned char* pixels) {
  if (existing != nullptr && faccessat(AT_FDCWD, fileName, W_OK, AT_EACCESS) != 0)
    return TGA_ERR_CREATE;
  bool unsupported = false;
  int fd = openUnnamed(fileName, unsupported);
  if (fd < 0 && !unsupported) return TGA_ERR_CREATE;
  if (fd >= 0 && !namedThroughProc(fd)) {
    close(fd);
    fd = -1;
  }
  const bool unnamed = fd >= 0;
  std::string temporary;
  if (!unnamed && (fd = createNamed(fileName, temporary)) < 0) return TGA_ERR_CREATE;

  // The new file's mode came from the umask; a replaced one keeps its own.
  bool saved = (existing == nullptr || fchmod(fd, existing->st_mode & 07777) == 0) &&
               writeImage(fd, width, height, pixels, existing != nullptr) &&
               (!unnamed || linkUnnamed(fd, fileName, temporary));
  if (saved) {
    saved = close(fd) == 0;
  } else {
    closeKeepingErrno(fd);
  }
  saved = saved && rename(temporary.c_str(), fileName) == 0;
  if (!saved && !temporary.empty()) unlinkKeepingErrno(temporary);
  return saved ? TGA_OK : TGA_ERR_CREATE;
}

}  // namespace

TgaResult saveTga(const char* fileName, int16_t width, int16_t height, unsigned char* pixels) {
  if (fileName == nullptr || width < 0 || height < 0 ||
      (pixels == nullptr && width != 0 && height != 0)) {
    errno = EINVAL;
    return TGA_ERR_CREATE;
  }
  struct stat target;
  if (lstat(fileName, &target) != 0) {
    if (errno != ENOENT) return TGA_ERR_CREATE;
    return saveByRename(fileName, nullptr, width, height, pixels);
  }
  if (!S_ISREG(target.st_mode)) return saveInPlace(fileName, width, height, pixels);
  return saveByRename(fileName, &target, width, height, pixels);
}

unsigned char* tgaNewSaveBuffer(int width, int height, void** allocation) {
  *allocation = calloc(tgaImageBytes(width, height, 24) + PAGE_BYTES, 1);
  return *allocation == nullptr ? nullptr : placedAsInFile(*allocation);
}
