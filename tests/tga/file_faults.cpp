// Linked into the library's tests with -Wl,--wrap=write,--wrap=read,--wrap=pread and the rest of
// FILE_FAULTS_WRAP (tests/tga/CMakeLists.txt): the calls of
// the code under test come here and go on to the system's, but where file_faults.h says
// otherwise. Built with FILE_FAULTS_PRELOAD it is a library to preload into a program instead
// (LD_PRELOAD), whose reads of one file fail as QUILLOMAR_READS_FAIL_FROM=OFFSET:PATH says.
#include "file_faults.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef FILE_FAULTS_PRELOAD
#include <dlfcn.h>

#include <cstdlib>

#define STAND_IN(name) name

namespace {

template <typename Call>
Call systemCall(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

ssize_t realRead(int fd, void* to, size_t count) {
  static const auto call = systemCall<ssize_t (*)(int, void*, size_t)>("read");
  return call(fd, to, count);
}

ssize_t realPread(int fd, void* to, size_t count, off_t offset) {
  static const auto call = systemCall<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return call(fd, to, count, offset);
}

}  // namespace

__attribute__((constructor)) void armFromTheEnvironment() {
  const char* setting = getenv("QUILLOMAR_READS_FAIL_FROM");
  char* path = nullptr;
  const long long from = setting != nullptr ? strtoll(setting, &path, 10) : 0;
  if (path != nullptr && *path == ':') failReadsFrom(path + 1, static_cast<off_t>(from));
}
#else
#define STAND_IN(name) __wrap_##name

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);
extern "C" ssize_t __real_read(int fd, void* to, size_t count);
extern "C" ssize_t __real_pread(int fd, void* to, size_t count, off_t offset);
extern "C" int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
extern "C" ssize_t __real_getrandom(void* to, size_t count, unsigned flags);

namespace {

ssize_t realRead(int fd, void* to, size_t count) { return __real_read(fd, to, count); }

ssize_t realPread(int fd, void* to, size_t count, off_t offset) {
  return __real_pread(fd, to, count, offset);
}

}  // namespace

void (*beforeLargeWrite)() = nullptr;
size_t heldWriteMinBytes = 4096;

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  if (beforeLargeWrite != nullptr && count > heldWriteMinBytes) beforeLargeWrite();
  return __real_write(fd, bytes, count);
}

void (*beforeRename)(const char* from) = nullptr;

extern "C" int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (beforeRename != nullptr) beforeRename(from);
  return __real_renameat(fromFolder, from, toFolder, to);
}

int repeatedRandomCalls = 0;

extern "C" ssize_t __wrap_getrandom(void* to, size_t count, unsigned flags) {
  if (repeatedRandomCalls <= 0) return __real_getrandom(to, count, flags);
  --repeatedRandomCalls;
  memset(to, 0, count);
  return static_cast<ssize_t>(count);
}
#endif

namespace {

bool failing = false;
dev_t failingDevice;
ino_t failingInode;
off_t failingFrom;

// How much of a read of `count` bytes from `offset` may go ahead: all of it but in the failing
// file; there, the bytes before the failing offset, and 0 when the read must fail.
size_t readable(int fd, size_t count, off_t offset) {
  struct stat file;
  if (!failing || count == 0 || fstat(fd, &file) != 0 || file.st_dev != failingDevice ||
      file.st_ino != failingInode)
    return count;
  if (offset >= failingFrom) return 0;
  const off_t before = failingFrom - offset;
  return static_cast<off_t>(count) < before ? count : static_cast<size_t>(before);
}

}  // namespace

void failReadsFrom(const char* path, off_t from) {
  struct stat file;
  if (stat(path, &file) != 0) return;
  failingDevice = file.st_dev;
  failingInode = file.st_ino;
  failingFrom = from;
  failing = true;
}

void stopFailingReads() { failing = false; }

extern "C" ssize_t STAND_IN(pread)(int fd, void* to, size_t count, off_t offset) {
  const size_t allowed = readable(fd, count, offset);
  if (allowed == 0 && count > 0) {
    errno = EIO;
    return -1;
  }
  return realPread(fd, to, allowed, offset);
}

extern "C" ssize_t STAND_IN(read)(int fd, void* to, size_t count) {
  const off_t offset = failing ? lseek(fd, 0, SEEK_CUR) : 0;
  const size_t allowed = offset < 0 ? count : readable(fd, count, offset);
  if (allowed == 0 && count > 0) {
    errno = EIO;
    return -1;
  }
  return realRead(fd, to, allowed);
}
