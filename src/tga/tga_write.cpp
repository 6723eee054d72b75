// The TGA writer: 24-bit uncompressed true colour, bottom row first.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tga/open_without_waiting.h"
#include "tga/pixel_order.h"
#include "tga/tga.h"
#include "tga/tga_format.h"

namespace {

// Bytes that the system copies into a file's pages go fastest from where they lie as far into a
// 4 KiB page as they will in the file (see stagingFor). Pixels that follow the header in the
// file so start TGA_HEADER_SIZE bytes into a page: somewhere in the first PAGE_BYTES of an
// allocation that has that much to spare.
const size_t PAGE_BYTES = 4096;
unsigned char* placedAsInFile(void* allocation) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(allocation);
  return static_cast<unsigned char*>(allocation) + (TGA_HEADER_SIZE - start) % PAGE_BYTES;
}

// Pixels are swapped to blue-green-red and written a block at a time, while the block is hot:
// 512 Ki pixels, which is whole pixels and whole 4 KiB pages (the staging copy below relies on
// the pages). Each write costs some 40 microseconds besides the bytes it copies: 192 MiB took
// 1.2 times as long in 384 KiB writes as in 1.5 MiB ones.
const size_t BLOCK_BYTES = 3 * 512 * 1024;
// A file that replaces another is flushed to the disk before it takes the name. Starting the
// write-out every few MiB lets the disk work while the rest is written. The benchmark builds the
// writer without it too, to show what it is worth.
const size_t WRITE_OUT_BYTES = 4 * BLOCK_BYTES;
#ifndef TGA_WRITE_WITHOUT_EARLY_WRITE_OUT
const bool WRITE_OUT_EARLY = true;
#else
const bool WRITE_OUT_EARLY = false;
#endif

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

// A copy runs at a third to half its speed when a load's bytes seem to overlap those of a store
// just before it, as far as the addresses within a 4 KiB page show: the load waits. The system's
// copy of a write into the file's pages goes forwards to a destination a few bytes ahead of its
// source within a page from a malloc'ed buffer, 16 bytes into its page, for pixels at file
// offset 18 (measured: bench/README.md). So blocks from a buffer placed otherwise are swapped
// into `count` staging blocks at the same place within a page as a block's file offset (blocks
// are whole pages long), in the same pass as the caller's buffer, and written from there. Null
// when the caller's buffer already lies so, or when no memory is to be had: the blocks are then
// swapped in place and written from the caller's buffer.
unsigned char* stagingFor(const unsigned char* pixels, size_t total, size_t count,
                          void** allocation) {
  *allocation = nullptr;
  if ((reinterpret_cast<uintptr_t>(pixels) - TGA_HEADER_SIZE) % PAGE_BYTES == 0) return nullptr;
  *allocation = malloc(count * std::min(BLOCK_BYTES, total) + PAGE_BYTES);
  return *allocation == nullptr ? nullptr : placedAsInFile(*allocation);
}

// A save's pixels and where its blocks are written from.
struct PixelBlocks {
  int fd;
  bool replacing;  // the file is flushed as it is written (see WRITE_OUT_BYTES)
  unsigned char* pixels;
  size_t total;
  unsigned char* staging;  // null: the blocks are swapped in place and written from `pixels`
  size_t stagingBlocks;    // 1, or 2 taken in turn when written beside a thread

  size_t count() const { return (total + BLOCK_BYTES - 1) / BLOCK_BYTES; }
  size_t bytesOf(size_t block) const { return std::min(BLOCK_BYTES, total - block * BLOCK_BYTES); }
  unsigned char* stagingOf(size_t block) const {
    return staging + (block % stagingBlocks) * BLOCK_BYTES;
  }
  const unsigned char* writtenFrom(size_t block) const {
    return staging != nullptr ? stagingOf(block) : pixels + block * BLOCK_BYTES;
  }
  // Swaps the block in the caller's buffer, and into its staging block where it is `staged`.
  void swapBlock(size_t block, bool staged) const {
    unsigned char* at = pixels + block * BLOCK_BYTES;
    if (staged && staging != nullptr)
      swapRedBlue24Copying(at, stagingOf(block), bytesOf(block) / 3);
    else
      swapRedBlue24(at, bytesOf(block) / 3);
  }
  bool writeBlock(size_t block) const {
    const size_t end = block * BLOCK_BYTES + bytesOf(block);
    if (!writeAll(fd, writtenFrom(block), bytesOf(block))) return false;
    if (WRITE_OUT_EARLY && replacing && end % WRITE_OUT_BYTES == 0)
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
  }
};

// Swaps and writes each block in turn. After a failed write the rest is only swapped.
bool swapAndWriteInTurn(const PixelBlocks& blocks) {
  bool written = true;
  for (size_t block = 0; block < blocks.count(); ++block) {
    blocks.swapBlock(block, written);
    written = written && blocks.writeBlock(block);
  }
  return written;
}

// The copy into the file's pages takes most of a save, and swapping the pixels the rest: two
// threads take the blocks in turn, each swapping its next block into its own staging block
// while the other writes, so that the swapping costs next to nothing and the copy into the
// file's pages reads what its own processor has just written (bench/README.md). The writes go
// in the file's order. The writer's own thread starts with every signal blocked: the process's
// signals go where they went, and it is ended before the save returns.
struct Turns {
  const PixelBlocks& blocks;
  pthread_mutex_t lock;
  pthread_cond_t wroteOne;
  std::atomic<size_t> written;  // blocks written, or swapped only after a failed write; set
                                // under the lock
  bool failed;
  int error;  // the failed write's
};

// A thread whose turn has not come watches for it a while before it sleeps: the other's write
// of a block takes well under a millisecond, and on a virtual machine waking a processor that
// has gone idle costs far more than that (bench/README.md). The benchmark builds the writer
// without it too, to show what it is worth.
#ifndef TGA_WRITE_WITHOUT_WATCHING_FOR_TURN
const long TURN_WATCH_NANOSECONDS = 2000000;
#else
const long TURN_WATCH_NANOSECONDS = 0;
#endif

void watchForTurn(const Turns& t, size_t block) {
  if (TURN_WATCH_NANOSECONDS == 0 || t.written.load(std::memory_order_acquire) >= block) return;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(TURN_WATCH_NANOSECONDS);
  while (t.written.load(std::memory_order_acquire) < block &&
         std::chrono::steady_clock::now() < until)
    sched_yield();
}

// The blocks `first`, `first` + 2, and so on: each swapped, then written once the one before it
// is, or only swapped once a write has failed.
void swapAndWriteTurns(Turns& t, size_t first) {
  const PixelBlocks& blocks = t.blocks;
  for (size_t block = first; block < blocks.count(); block += 2) {
    pthread_mutex_lock(&t.lock);
    bool failed = t.failed;
    pthread_mutex_unlock(&t.lock);
    blocks.swapBlock(block, !failed);
    watchForTurn(t, block);
    pthread_mutex_lock(&t.lock);
    while (t.written < block) pthread_cond_wait(&t.wroteOne, &t.lock);
    failed = t.failed;
    pthread_mutex_unlock(&t.lock);
    const bool well = failed || blocks.writeBlock(block);
    const int error = errno;
    pthread_mutex_lock(&t.lock);
    t.written = block + 1;
    if (!well) {
      t.failed = true;
      t.error = error;
    }
    pthread_cond_signal(&t.wroteOne);
    pthread_mutex_unlock(&t.lock);
  }
}

void* swapAndWriteOddTurns(void* turns) {
  swapAndWriteTurns(*static_cast<Turns*>(turns), 1);
  return nullptr;
}

// Swaps and writes the blocks beside a thread of the writer's own; false, with nothing done,
// where no thread can be started.
bool swapAndWriteBeside(const PixelBlocks& blocks, bool* written) {
  Turns t = {blocks, {}, {}, 0, false, 0};
  pthread_mutex_init(&t.lock, nullptr);
  pthread_cond_init(&t.wroteOne, nullptr);
  sigset_t every, before;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &before);
  pthread_t other;
  const bool started = pthread_create(&other, nullptr, swapAndWriteOddTurns, &t) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started) {
    swapAndWriteTurns(t, 0);
    pthread_join(other, nullptr);
  }
  pthread_cond_destroy(&t.wroteOne);
  pthread_mutex_destroy(&t.lock);
  if (!started) return false;
  *written = !t.failed;
  if (t.failed) errno = t.error;
  return true;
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
  const size_t total = tgaImageBytes(width, height, 24);
  PixelBlocks blocks = {fd, replacing, pixels, total, nullptr, 1};
  if (!writeAll(fd, header, TGA_HEADER_SIZE)) {
    swapRedBlue24(pixels, total / 3);
    return false;
  }
  // Beside a thread where there are blocks to overlap and a second processor to take them.
  cpu_set_t processors;
  const bool beside = blocks.count() > 1 &&
                      sched_getaffinity(0, sizeof processors, &processors) == 0 &&
                      CPU_COUNT(&processors) > 1;
  if (beside) blocks.stagingBlocks = 2;
  void* allocation = nullptr;
  if (total > 0) blocks.staging = stagingFor(pixels, total, blocks.stagingBlocks, &allocation);
  bool written = false;
  if (!beside || !swapAndWriteBeside(blocks, &written)) written = swapAndWriteInTurn(blocks);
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

// Closes `fd` after work that went `well`; true when both did. A failure's errno is kept.
bool closeAfter(int fd, bool well) {
  if (well) return close(fd) == 0;
  closeKeepingErrno(fd);
  return false;
}

// A path's folder and its last name. A path that ends in a slash names its folder itself: ".".
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = ".";
}

int openFolder(int from, const std::string& path) {
  return openat(from, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A name for the new file beside the target, of fixed length whatever the target's (whose own
// name and a suffix could pass the longest name a folder takes): ".tga-save-" and six random
// letters.
std::string temporaryName() {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> calls(0);
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = (static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(clock()) ^ ++calls) *
             0x9E3779B97F4A7C15u;
  std::string name = ".tga-save-";
  for (int i = 0; i < 6; ++i, random /= sizeof LETTERS - 1)
    name += LETTERS[random % (sizeof LETTERS - 1)];
  return name;
}

const int NAME_TRIES = 100;

// Every step that gives a save's file a name or takes one away runs under this lock, and the
// temporary name that exists meanwhile is kept here with its folder, so that a thread ending the
// process can wait for the step and remove the name (tgaAbandonSaveInProgress). The folder is
// the save's own descriptor, open until the name is gone: the name is removed from the folder it
// was made in, even where the path to that folder has changed meanwhile.
pthread_mutex_t namingLock = PTHREAD_MUTEX_INITIALIZER;
int temporaryFolder = -1;
char temporary[32];  // empty while no save's file has a temporary name

void noteTemporary(int folder, const std::string& name) {
  if (name.size() >= sizeof temporary) return;
  memcpy(temporary, name.c_str(), name.size() + 1);
  temporaryFolder = folder;
}

// After a save's temporary name is gone; another save's stays noted.
void forgetTemporary(int folder, const std::string& name) {
  if (temporaryFolder != folder || name != temporary) return;
  temporary[0] = '\0';
  temporaryFolder = -1;
}

// The signals that end a process by default, that it may catch and that another process may
// send (SIGABRT and SIGPIPE too: abort() and a write to a closed pipe do not happen in a naming
// step). The faults that a thread's own instruction raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) cannot wait; SIGKILL and SIGSTOP cannot be held off.
sigset_t signalsHeldWhileNaming() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                     SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
    sigaddset(&held, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&held, signal);
  return held;
}

// A naming step holds those signals off, so that none ends the process between a link and its
// rename. They come once the step is done.
void beginNaming(sigset_t& before) {
  static const sigset_t held = signalsHeldWhileNaming();
  pthread_sigmask(SIG_BLOCK, &held, &before);
  pthread_mutex_lock(&namingLock);
}

void endNaming(const sigset_t& before) {
  pthread_mutex_unlock(&namingLock);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A new file under a temporary name in `folder`, with the mode the umask gives a new file.
int createNamed(int folder, std::string& named) {
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    named = temporaryName();
    sigset_t before;
    beginNaming(before);
    const int fd =
        openat(folder, named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) noteTemporary(folder, named);
    endNaming(before);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  named.clear();
  return -1;  // errno: EEXIST
}

// Removes the named temporary file of a save that goes another way or failed.
void removeNamed(int folder, const std::string& named) {
  const int error = errno;
  sigset_t before;
  beginNaming(before);
  unlinkat(folder, named.c_str(), 0);
  forgetTemporary(folder, named);
  endNaming(before);
  errno = error;
}

// An unnamed file in `folder`, or -1. Where the file system cannot make one the caller falls
// back to a named file: EOPNOTSUPP (the file system has no O_TMPFILE), EISDIR (a kernel before
// 3.11, which takes O_TMPFILE as O_DIRECTORY) and EINVAL (some file systems say that instead);
// `unsupported` tells those apart from a real failure such as EACCES.
int openUnnamed(int folder, bool& unsupported) {
  const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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

// Where a save goes, at the end of any links from the name it was given. Every later step acts on
// these descriptors, never on a name looked up again.
struct Destination {
  int folder = -1;    // the folder that holds the target
  std::string name;   // the target's name in it
  int existing = -1;  // the file found there, open for writing; -1 where the name is free
  struct stat file;   // what `existing` is
};

// A sticky folder that others can write, such as the system's temporary folder.
bool isSharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a shared sticky folder a link is followed only when it belongs to the saving user or to
// the folder's owner, as the kernel does where fs.protected_symlinks is set, and whatever it
// says: another user's link there must not send the save to a file of their choosing. (Others
// cannot swap such a link for another: the sticky folder lets only its owner remove it.)
bool mayFollow(int folder, const struct stat& link) {
  struct stat holder;
  if (fstat(folder, &holder) != 0) return false;
  if (!isSharedSticky(holder) || link.st_uid == geteuid() || link.st_uid == holder.st_uid)
    return true;
  errno = EACCES;
  return false;
}

const int MAX_LINKS = 40;  // as many as the kernel follows in one path

// Follows the links that `fileName` names, a folder and a name at a time, to the file at their
// end, and opens that file to write without following a link or making a file: what is then
// written or replaced is what was opened here. Fails as the open does: EACCES where the user may
// not write the file, ENXIO at once for a FIFO that no one reads.
bool findDestination(const char* fileName, Destination& to) {
  if (*fileName == '\0') {
    errno = ENOENT;
    return false;
  }
  std::string folder;
  splitPath(fileName, folder, to.name);
  if ((to.folder = openFolder(AT_FDCWD, folder)) < 0) return false;
  for (int links = 0;;) {
    to.existing = openWithoutWaiting(to.folder, to.name.c_str(),
                                     O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (to.existing >= 0) return fstat(to.existing, &to.file) == 0;
    if (errno == ENOENT) return true;  // a new file, also at the end of a link that leads nowhere
    if (errno != ELOOP) return false;
    // The name is a link, or was as the open looked.
    if (++links > MAX_LINKS) {
      errno = ELOOP;
      return false;
    }
    struct stat link;
    if (fstatat(to.folder, to.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISLNK(link.st_mode)) continue;  // changed since the open: it is opened again
    if (!mayFollow(to.folder, link)) return false;
    char leadsTo[PATH_MAX];
    const ssize_t length = readlinkat(to.folder, to.name.c_str(), leadsTo, sizeof leadsTo);
    if (length < 0) return false;
    if (static_cast<size_t>(length) == sizeof leadsTo) {
      errno = ENAMETOOLONG;
      return false;
    }
    splitPath(std::string(leadsTo, static_cast<size_t>(length)), folder, to.name);
    const int next = openFolder(to.folder, folder);  // an absolute path leaves to.folder aside
    close(to.folder);
    if ((to.folder = next) < 0) return false;
  }
}

// Whether a new file may take the place of the one found by rename: the folder must be writable,
// and a sticky one allows it only to the file's owner, the folder's owner and root (the rename
// would fail with EPERM only once the whole file is written).
bool mayRenameOver(const Destination& to) {
  struct stat folder;
  if (fstat(to.folder, &folder) != 0 || faccessat(to.folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || to.file.st_uid == user ||
         folder.st_uid == user;
}

// Whether the found file is replaced by a new one: a regular file of one name that the user may
// rename over. Devices, FIFOs, files with more names and files that the user may write but not
// replace are written in place.
bool mayReplace(const Destination& to) {
  return S_ISREG(to.file.st_mode) && to.file.st_nlink == 1 && mayRenameOver(to);
}

// Makes the new file the same file as the one it replaces: its owner and group (first, since a
// change of owner clears the set-id bits), its mode with them, its access list and its other
// extended attributes (libacl and libattr copy them). False where any cannot be given: the file
// is then written in place instead.
bool takeOver(int fd, const Destination& to) {
  const char* name = to.name.c_str();
  return fchown(fd, to.file.st_uid, to.file.st_gid) == 0 &&
         fchmod(fd, to.file.st_mode & 07777) == 0 &&
         perm_copy_fd(name, to.existing, name, fd, nullptr) == 0 &&
         attr_copy_fd(name, to.existing, name, fd, nullptr, nullptr) == 0;
}

// Writes the file found in place, through the descriptor it was found with. A failed save of a
// regular file leaves part of the new picture in it.
TgaResult saveInPlace(Destination& to, int16_t width, int16_t height, unsigned char* pixels) {
  const int fd = to.existing;
  to.existing = -1;
  const bool cleared = !S_ISREG(to.file.st_mode) || ftruncate(fd, 0) == 0;
  return closeAfter(fd, cleared && writeImage(fd, width, height, pixels, false)) ? TGA_OK
                                                                                 : TGA_ERR_CREATE;
}

// Gives the complete unnamed file a name, during a naming step: the target's own when no file
// is to be replaced, else a temporary one beside it, which `named` then holds. A file that took
// the target's name since the save began is replaced like an earlier one.
bool linkUnnamed(int fd, const Destination& to, bool replacing, std::string& named) {
  const std::string from = procPath(fd);
  named = to.name;
  if (!replacing &&
      linkat(AT_FDCWD, from.c_str(), to.folder, named.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (!replacing && errno != EEXIST) {
    named.clear();
    return false;
  }
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    named = temporaryName();
    if (linkat(AT_FDCWD, from.c_str(), to.folder, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      noteTemporary(to.folder, named);
      return true;
    }
    if (errno != EEXIST) break;
  }
  named.clear();
  return false;
}

// The bytes go to a new file in the target's folder, which has no name until it is complete.
// A new file then takes the target's name. One that replaces an earlier file first becomes the
// same file as that one (owner, mode, attributes), or the earlier file is written in place where
// it cannot; it is flushed to the disk, so that a power cut after the rename cannot leave the
// name on a file without its data, then takes a temporary name and is renamed over the target,
// both within a naming step. A save that fails or is killed at any moment leaves the earlier file
// as it was and nothing else, but for a SIGKILL in the microseconds between the link and the
// rename.
TgaResult saveByRename(Destination& to, int16_t width, int16_t height, unsigned char* pixels) {
  const bool replacing = to.existing >= 0;
  bool unsupported = false;
  int fd = openUnnamed(to.folder, unsupported);
  if (fd < 0 && !unsupported) return TGA_ERR_CREATE;
  if (fd >= 0 && !namedThroughProc(fd)) {
    close(fd);
    fd = -1;
  }
  const bool unnamed = fd >= 0;
  std::string named;  // the name the new file has
  if (!unnamed && (fd = createNamed(to.folder, named)) < 0) return TGA_ERR_CREATE;

  // Decided before the first pixel is swapped: the buffer cannot be written twice.
  if (replacing && !takeOver(fd, to)) {
    close(fd);
    if (!named.empty()) removeNamed(to.folder, named);
    return saveInPlace(to, width, height, pixels);
  }
  // The file's blocks, asked for at once, cost less than as each write comes (on ext4 a quarter
  // of the writes' time). Beyond the size, so that the file grows with the writes as before; a
  // file system that gives none is written all the same.
  fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
            static_cast<off_t>(TGA_HEADER_SIZE + tgaImageBytes(width, height, 24)));
  bool saved =
      writeImage(fd, width, height, pixels, replacing) && (!replacing || fdatasync(fd) == 0);
  if (!unnamed) saved = closeAfter(fd, saved);
  sigset_t before;
  beginNaming(before);
  if (unnamed) saved = closeAfter(fd, saved && linkUnnamed(fd, to, replacing, named));
  if (saved && named != to.name)
    saved = renameat(to.folder, named.c_str(), to.folder, to.name.c_str()) == 0;
  if (!saved && !named.empty()) {
    const int error = errno;
    unlinkat(to.folder, named.c_str(), 0);
    errno = error;
  }
  forgetTemporary(to.folder, named);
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
  TgaResult result = TGA_ERR_CREATE;
  if (findDestination(fileName, to))
    result = to.existing >= 0 && !mayReplace(to) ? saveInPlace(to, width, height, pixels)
                                                 : saveByRename(to, width, height, pixels);
  if (to.existing >= 0) closeKeepingErrno(to.existing);
  if (to.folder >= 0) closeKeepingErrno(to.folder);
  return result;
}

void tgaAbandonSaveInProgress() {
  // Never unlocked: the process is about to end, and no save may name a file before it does.
  pthread_mutex_lock(&namingLock);
  if (temporary[0] != '\0') unlinkat(temporaryFolder, temporary, 0);
  temporary[0] = '\0';
}

unsigned char* tgaNewSaveBuffer(int width, int height, void** allocation) {
  *allocation = calloc(tgaImageBytes(width, height, 24) + PAGE_BYTES, 1);
  return *allocation == nullptr ? nullptr : placedAsInFile(*allocation);
}
