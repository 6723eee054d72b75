// Stand-ins for the system's read and write calls, linked into the reader's and writer's tests
// with -Wl,--wrap (see file_faults.cpp): each passes every call through until a test arms it.
#pragma once

#include <sys/types.h>

// Called on the thread of each write() of more than `heldWriteMinBytes` bytes, before the write,
// while set: a test stops a save mid-write there.
extern void (*beforeLargeWrite)();
extern size_t heldWriteMinBytes;

// While armed, every read of the file at `path` fails with EIO from byte `from` on, as on a disk
// that fails there: a read that starts before it gets the bytes up to it.
void failReadsFrom(const char* path, off_t from);
// The same, but only on the threads other than the caller's: the caller's own reads from `from`
// on wait (ten seconds at most) until another thread's read has failed, and then go through.
void failOtherThreadsReadsFrom(const char* path, off_t from);
// While armed, every read of the file at `path` is interrupted once, with EINTR, before it
// goes through (a signal that arrives while it waits).
void interruptEachRead(const char* path);
void stopFailingReads();
