// Linked into the library's tests with -Wl,--wrap=write,--wrap=read,--wrap=pread and the rest of
// FILE_FAULTS_WRAP (tests/tga/CMakeLists.txt): the calls of
// the code under test come here and go on to the system's, but where file_faults.h says
// otherwise. Built with FILE_FAULTS_PRELOAD it is a library to preload into a program instead
// (LD_PRELOAD), whose reads of one file fail as QUILLOMAR_READS_FAIL_FROM=OFFSET:PATH says.
#include "file_faults.h"

#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

// What is armed, for the one file of `faultyDevice` and `faultyInode`; set while no thread of
// the code under test runs.
bool failing = false, interrupting = false;
dev_t faultyDevice;
ino_t faultyInode;
off_t failingFrom;
bool otherThreadsOnly = false;
pthread_t sparedThread;
std::atomic<bool> otherThreadFailed(false);
thread_local bool interruptedLast = false;

bool isFaultyFile(int fd) {
  struct stat file;
  return fstat(fd, &file) == 0 && file.st_dev == faultyDevice && file.st_ino == faultyInode;
}

bool arm(const char* path) {
  struct stat file;
  if (stat(path, &file) != 0) return false;
  faultyDevice = file.st_dev;
  faultyInode = file.st_ino;
  return true;
}

void waitForAnotherThreadsFailure() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!otherThreadFailed && std::chrono::steady_clock::now() < until) sched_yield();
}

// How much of a read of `count` bytes from `offset` may go ahead: all of it but in the failing
// file; there, the bytes before the failing offset, and 0 when the read must fail.
size_t readable(int fd, size_t count, off_t offset) {
  if (!failing || count == 0 || !isFaultyFile(fd)) return count;
  if (otherThreadsOnly && pthread_equal(pthread_self(), sparedThread)) {
    if (offset >= failingFrom) waitForAnotherThreadsFailure();
    return count;
  }
  if (offset >= failingFrom) {
    otherThreadFailed = true;
    return 0;
  }
  const off_t before = failingFrom - offset;
  return static_cast<off_t>(count) < before ? count : static_cast<size_t>(before);
}

// True when this read of the file is to be interrupted: every other one on each thread.
bool interrupts(int fd) {
  if (!interrupting || !isFaultyFile(fd)) return false;
  interruptedLast = !interruptedLast;
  if (interruptedLast) errno = EINTR;
  return interruptedLast;
}

}  // namespace

void failReadsFrom(const char* path, off_t from) {
  if (!arm(path)) return;
  failingFrom = from;
  otherThreadsOnly = false;
  failing = true;
}

void failOtherThreadsReadsFrom(const char* path, off_t from) {
  failReadsFrom(path, from);
  sparedThread = pthread_self();
  otherThreadFailed = false;
  otherThreadsOnly = true;
}

void interruptEachRead(const char* path) { interrupting = arm(path); }

void stopFailingReads() { failing = interrupting = false; }

extern "C" ssize_t STAND_IN(pread)(int fd, void* to, size_t count, off_t offset) {
  if (interrupts(fd)) return -1;
  const size_t allowed = readable(fd, count, offset);
  if (allowed == 0 && count > 0) {
    errno = EIO;
    return -1;
  }
  return realPread(fd, to, allowed, offset);
}

extern "C" ssize_t STAND_IN(read)(int fd, void* to, size_t count) {
  if (interrupts(fd)) return -1;
  const off_t offset = failing ? lseek(fd, 0, SEEK_CUR) : 0;
  const size_t allowed = offset < 0 ? count : readable(fd, count, offset);
  if (allowed == 0 && count > 0) {
    errno = EIO;
    return -1;
  }
  return realRead(fd, to, allowed);
}
