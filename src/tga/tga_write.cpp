// The TGA writer: 24-bit uncompressed true colour, bottom row first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "tga/pixel_order.h"
#include "tga/tga.h"

namespace {

const size_t HEADER_SIZE = 18;
// Pixels are swapped to blue-green-red and written a block at a time, while the block is hot.
const size_t BLOCK_BYTES = 3 * 128 * 1024;
// Replacing a file by rename makes the file system write the new one out before the rename
// returns. Starting the write-out every few MiB lets the disk work while the rest is written.
const size_t WRITE_OUT_BYTES = 16 * BLOCK_BYTES;

bool writeAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// Writes the whole file to `fd`. The buffer ends in blue-green-red order even when a write
// fails part way. `replacing`: the file will take the place of an earlier one by rename, which
// waits for it to be on the disk; a new file gains nothing from an early start.
bool writeImage(int fd, int16_t width, int16_t height, unsigned char* pixels, bool replacing) {
  // clang-format off
  const unsigned char header[HEADER_SIZE] = {
      0, 0, 2,        // no image ID, no colour map, true colour
      0, 0, 0, 0, 0,  // colour-map fields, unused
      0, 0, 0, 0,     // x and y origin
      static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>((width >> 8) & 0xFF),
      static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>((height >> 8) & 0xFF),
      24, 0};         // bits per pixel; bottom-left origin, no alpha
  // clang-format on
  bool written = writeAll(fd, header, HEADER_SIZE);

  const long long size = width > 0 && height > 0 ? 3LL * width * height : 0;
  for (size_t at = 0, total = static_cast<size_t>(size); at < total; at += BLOCK_BYTES) {
    const size_t count = std::min(BLOCK_BYTES, total - at);
    swapRedBlue24(pixels + at, count / 3);
    written = written && writeAll(fd, pixels + at, count);
    if (written && replacing && (at + count) % WRITE_OUT_BYTES == 0)
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return written;
}

// A new file gets the mode the process would give it; a replaced one keeps its own.
mode_t modeForNewFile(const struct stat* existing) {
  if (existing != nullptr) return existing->st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TgaResult saveTga(const char* fileName, int16_t width, int16_t height, unsigned char* pixels) {
  struct stat target;
  const bool exists = lstat(fileName, &target) == 0;

  // Anything but a regular file (a device, a pipe, a link) is written in place through its name,
  // so that a save never replaces it.
  if (exists && !S_ISREG(target.st_mode)) {
    const int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return TGA_ERR_CREATE;
    const bool written = writeImage(fd, width, height, pixels, false);
    return close(fd) == 0 && written ? TGA_OK : TGA_ERR_CREATE;
  }

  // A regular file is replaced whole: the bytes go to a temporary file beside it, which takes the
  // target's name only once complete, so a failed save leaves the earlier file as it was.
  if (exists && faccessat(AT_FDCWD, fileName, W_OK, AT_EACCESS) != 0) return TGA_ERR_CREATE;
  std::string temporary = std::string(fileName) + ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return TGA_ERR_CREATE;

  bool saved = fchmod(fd, modeForNewFile(exists ? &target : nullptr)) == 0 &&
               writeImage(fd, width, height, pixels, exists);
  saved = close(fd) == 0 && saved;
  saved = saved && rename(temporary.c_str(), fileName) == 0;
  if (!saved) unlink(temporary.c_str());
  return saved ? TGA_OK : TGA_ERR_CREATE;
}
