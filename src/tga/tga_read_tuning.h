// How the reader cuts its work: block and run sizes, threads and huge pages. Nothing here changes
// what a file means; the tests of the block edges and the benchmark read it too. Why the reader
// is built so, and what it measured: bench/README.md.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "tga/tga_format.h"

// The reader reads and converts the pixels a block of whole rows at a time, while the block is
// still in the cache: as many rows as fill this much of the buffer, one at least. The fuzzing
// build makes blocks small, so that inputs of a few KiB end in the middle of many of them.
#ifndef TGA_FUZZING_SMALL_BLOCKS
const size_t TGA_READ_BLOCK_BYTES = 256 * 1024;
#else
const size_t TGA_READ_BLOCK_BYTES = 1024;
#endif

// Rows in one block of an image `width` pixels wide (not 0).
inline size_t tgaRowsPerBlock(int width, unsigned bits) {
  const size_t rowBytes = static_cast<size_t>(width) * tgaMemoryPixelBytes(bits);
  return rowBytes >= TGA_READ_BLOCK_BYTES ? 1 : TGA_READ_BLOCK_BYTES / rowBytes;
}

// A large image is read by several threads at once: one thread alone spends half its time on
// the page faults of the new buffer. Each takes a run of blocks (4 to 8 MiB) at a time, so that
// threads own whole huge pages: threads taking single blocks in turn fault the same page at once.
// Runs are short enough to give each thread two, which evens out a thread that starts late.
const size_t TGA_READ_MIN_BLOCKS_PER_RUN = 16;
const size_t TGA_READ_MAX_BLOCKS_PER_RUN = 32;
const unsigned TGA_MAX_READERS = 8;

// Huge pages take most of the page-fault cost out of filling a large buffer. They are asked for
// on the whole huge pages inside a buffer of two or more; a smaller one gains nothing.
const size_t TGA_HUGE_PAGE = 2 * 1024 * 1024;
inline void tgaAdviseHugePages(void* buffer, size_t size) {
  if (buffer == nullptr || size < 2 * TGA_HUGE_PAGE) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t start = (at + TGA_HUGE_PAGE - 1) & ~(TGA_HUGE_PAGE - 1);
  const uintptr_t end = (at + size) & ~(TGA_HUGE_PAGE - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
