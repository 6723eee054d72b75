// Stand-ins for the system's read, write, rename and random calls, linked into the reader's and
// writer's tests with -Wl,--wrap (see file_faults.cpp): each passes every call through until a test
// arms it.
#pragma once

#include <sys/types.h>

// Called on the thread of each write() of more than `heldWriteMinBytes` bytes, before the write,
// while set: a test stops a save mid-write there.
extern void (*beforeLargeWrite)();
extern size_t heldWriteMinBytes;

// Called before each renameat() of the code under test with the name it renames from, while
// set: a test learns a save's temporary name there, or ends the process between link and rename.
extern void (*beforeRename)(const char* from);

// While above zero, each getrandom() of the code under test counts it down and gives zero bytes:
// the writer's next temporary names repeat one another.
extern int repeatedRandomCalls;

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
