// How the reader cuts its work: block and run sizes, and threads. Nothing here changes
// what a file means; the tests of the block edges and the benchmark read it too. Why the reader
// is built so, and what it measured: bench/README.md.
#pragma once

#include <cstddef>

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

// A large image is read by several threads at once, as many as the processors it may run on up to
// sixteen: most of a load's time is the page faults of the new buffer, in pages of 4 KiB (see
// allocatePixels), and the threads take them side by side. Each takes a run of blocks at a time,
// a share of the blocks left: half of a thread's part of them, so that the runs shrink as the end
// nears and a thread that starts late or meets slower memory holds the others up less. Runs of
// two blocks (512 KiB) at least let a picture of a few MiB, such as the screenful the viewer
// reads of a large one, be read by several threads. Up to 1 MiB, starting a thread costs more
// than it saves. The fuzzing build shares any picture of more than two of its small blocks among
// up to four threads, so that inputs of a few KiB take the threaded path too. The benchmark
// builds the reader with runs of the largest size alone too, to show what the shrinking is worth:
// a screenful's load takes about half as long with it, where at the end of a large picture it
// has come out neither better nor worse than the spread of the runs.
const size_t TGA_READ_RUNS_PER_READER_LEFT = 2;
const size_t TGA_READ_MAX_BLOCKS_PER_RUN = 32;
#ifndef TGA_READ_RUNS_OF_ONE_SIZE
const size_t TGA_READ_MIN_BLOCKS_PER_RUN = 2;
#else
const size_t TGA_READ_MIN_BLOCKS_PER_RUN = TGA_READ_MAX_BLOCKS_PER_RUN;
#endif
// A picture cut down as it loads is read only in the part kept. The benchmark builds the viewer
// also on a reader that reads such a picture whole and then cuts it, to show what that is worth.
#ifndef TGA_READ_WHOLE_THEN_CUT
const bool TGA_READ_KEPT_PART_ALONE = true;
#else
const bool TGA_READ_KEPT_PART_ALONE = false;
#endif
#ifndef TGA_FUZZING_SMALL_BLOCKS
const unsigned TGA_MAX_READERS = 16;
const size_t TGA_ONE_READER_BYTES = 1024 * 1024;
#else
const unsigned TGA_MAX_READERS = 4;
const size_t TGA_ONE_READER_BYTES = 2 * TGA_READ_BLOCK_BYTES;
#endif
