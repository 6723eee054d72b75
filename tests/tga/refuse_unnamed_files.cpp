// Linked into the writer's second test build with -Wl,--wrap=openat: every openat() that asks for
// an unnamed file is refused the way a file system without them refuses it, in turn with each
// error that the writer takes for "not here", so that its named temporary files meet the same
// tests.
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

extern "C" int __real_openat(int folder, const char* path, int flags, ...);

int unnamedFileRefusals = 0;

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...) {
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || unnamed) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (unnamed) {
    static const int REFUSALS[] = {EOPNOTSUPP, EISDIR, EINVAL};
    errno = REFUSALS[unnamedFileRefusals++ % 3];
    return -1;
  }
  return __real_openat(folder, path, flags, mode);
}
