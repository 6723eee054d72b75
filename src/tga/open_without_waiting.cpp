// Opening a file without waiting at a FIFO, for the reader and the writer.
#include "tga/open_without_waiting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int openWithoutWaiting(const char* fileName, int flags, mode_t mode) {
  const int fd = open(fileName, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
