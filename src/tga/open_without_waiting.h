// Opening a file that may be a FIFO, shared by the reader and the writer.
#pragma once

#include <sys/types.h>

// Opens `fileName` with O_NONBLOCK added, so that a FIFO with no one at its other end neither
// blocks the caller for ever (a reader gets an empty file, a writer ENXIO at once), then clears
// O_NONBLOCK so that the reads and writes themselves wait as usual. -1 with errno set on failure.
int openWithoutWaiting(const char* fileName, int flags, mode_t mode = 0);

// The same for `name` in the folder open as `folder` (openat), for the writer's files.
int openWithoutWaiting(int folder, const char* name, int flags);
