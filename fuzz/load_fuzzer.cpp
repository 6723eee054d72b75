// Fuzz target for the reader: any bytes, written to a file and loaded twice. Each load must give
// the result, the record and the pixels that the plain model of the reader gives, in a buffer of
// exactly the image's size. At the end it tells how many inputs more than one thread read.
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tga/tga.h"
#include "tga_model.h"

namespace {

// Under the sanitizers a buffer costs an eighth of its size in shadow writes, whether touched or
// not, so a long fuzzing run may leave out the claims above a limit (the replay of the seed files,
// which claim up to 4 GiB, does not).
size_t claimLimit = SIZE_MAX;

// The reader's threads, watched through -Wl,--wrap=pread,--wrap=pthread_create. On small inputs
// the caller's thread would mostly read every block before its helpers start, so in the second
// load each thread waits at its first read of pixels until every helper has started reading or
// has ended (5 ms at most): each then holds a run of its own, and all read side by side.
std::atomic<unsigned> loadNumber(0);
std::atomic<unsigned> threadsThatRead(0);  // of the load in progress, each counted once
std::atomic<unsigned> helpersMade(0), helpersUnderway(0);
std::atomic<bool> holdingFirstRuns(false);
thread_local unsigned countedInLoad = 0, heldInLoad = 0;
thread_local bool isHelper = false, helperUnderway = false;

// Inputs loaded, and how many threads read the most-shared of their two loads.
size_t inputsLoaded = 0;
size_t inputsByThreads[5] = {};

void reportThreads() {
  fprintf(stderr,
          "load fuzzer: %zu of %zu inputs read by more than one thread (2: %zu, 3: %zu, "
          "4 or more: %zu)\n",
          inputsByThreads[2] + inputsByThreads[3] + inputsByThreads[4], inputsLoaded,
          inputsByThreads[2], inputsByThreads[3], inputsByThreads[4]);
}

void noteHelperUnderway() {
  if (!isHelper || helperUnderway) return;
  helperUnderway = true;
  ++helpersUnderway;
}

void holdUntilEveryHelperReads() {
  const unsigned load = loadNumber;
  if (!holdingFirstRuns || helpersMade == 0 || heldInLoad == load) return;
  heldInLoad = load;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  while (helpersUnderway < helpersMade && std::chrono::steady_clock::now() < until) sched_yield();
}

struct HelperStart {
  void* (*start)(void*);
  void* context;
};

void* runHelper(void* context) {
  const HelperStart helper = *static_cast<HelperStart*>(context);
  delete static_cast<HelperStart*>(context);
  isHelper = true;
  void* const result = helper.start(helper.context);
  noteHelperUnderway();
  return result;
}

TgaResult loadCountingThreads(const char* path, TgaImage& image, bool holdFirstRuns,
                              unsigned& mostThreads) {
  ++loadNumber;
  threadsThatRead = helpersMade = helpersUnderway = 0;
  holdingFirstRuns = holdFirstRuns;
  const TgaResult result = loadTga(path, image);
  holdingFirstRuns = false;
  mostThreads = std::max(mostThreads, threadsThatRead.load());
  return result;
}

void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "load fuzzer: %s\n", what);
  abort();
}

// A few places outside the modelled rows, spread by the input's own bytes, must hold zero.
void requireZeroOutside(const PlainLoad& expected, const unsigned char* pixels, const uint8_t* data,
                        size_t size) {
  const size_t modelFrom = expected.firstRow * expected.rowBytes;
  const size_t modelTo = modelFrom + expected.rows.size();
  const size_t outside = expected.bufferSize - expected.rows.size();
  if (outside == 0) return;
  uint64_t spread = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < size; ++i) spread = (spread ^ data[i]) * 0x100000001B3u;
  for (int sample = 0; sample < 16; ++sample) {
    size_t at = sample == 0 ? 0 : sample == 1 ? outside - 1 : (spread >> 7) % outside;
    spread = spread * 6364136223846793005u + 1442695040888963407u;
    if (at >= modelFrom) at += modelTo - modelFrom;
    require(pixels[at] == 0, "a byte that the file does not reach is not zero");
  }
}

void requireLoadAsExpected(const PlainLoad& expected, TgaResult result, const TgaImage& record,
                           const uint8_t* data, size_t size) {
  require(result == expected.result, "unexpected result");
  require(record.format == expected.record.format, "format does not match the depth");
  require(record.width == expected.record.width && record.height == expected.record.height,
          "size differs from the header's");
  require(record.bitsPerPixel == expected.record.bitsPerPixel, "depth differs from the header's");
  require((record.pixels == nullptr) == (expected.bufferSize == 0),
          "a buffer where none belongs, or none where one does");
  if (record.pixels == nullptr) return;

  require(__sanitizer_get_allocated_size(record.pixels) == expected.bufferSize,
          "buffer size is not width x height x bytes per pixel");
  // Touching both ends lets the sanitizer see a buffer that is shorter than it says.
  volatile unsigned char edge = record.pixels[0];
  edge = record.pixels[expected.bufferSize - 1];
  (void)edge;
  // Memory the sanitizer never mapped has no poisoned shadow: a buffer that ends its mapping, at
  // a page's end, has nothing poisoned after it (14336 x 3 pixels at 16 bits does).
  const unsigned char* past = record.pixels + expected.bufferSize;
  require(reinterpret_cast<uintptr_t>(past) % 4096 == 0 || __asan_address_is_poisoned(past) != 0,
          "the byte past the buffer is addressable");
  require(expected.rows.empty() || memcmp(record.pixels + expected.firstRow * expected.rowBytes,
                                          expected.rows.data(), expected.rows.size()) == 0,
          "pixels differ from the file's");
  requireZeroOutside(expected, record.pixels, data, size);
}

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* to, size_t count, off_t offset);
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*start)(void*), void* context);

extern "C" ssize_t __wrap_pread(int fd, void* to, size_t count, off_t offset) {
  noteHelperUnderway();
  holdUntilEveryHelperReads();
  const ssize_t got = __real_pread(fd, to, count, offset);
  const unsigned load = loadNumber;
  if (got > 0 && countedInLoad != load) {
    countedInLoad = load;
    ++threadsThatRead;
  }
  return got;
}

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*start)(void*), void* context) {
  auto* helper = new HelperStart{start, context};
  const int error = __real_pthread_create(thread, attributes, runHelper, helper);
  if (error != 0) delete helper;
  if (error == 0) ++helpersMade;
  return error;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  atexit(reportThreads);
  if (const char* megabytes = getenv("QUILLOMAR_FUZZ_CLAIM_LIMIT_MB"))
    claimLimit = strtoull(megabytes, nullptr, 10) << 20;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PlainLoad expected = plainLoad(data, size);
  if (expected.bufferSize > claimLimit) return -1;  // not kept in the corpus
  const std::string path = writeFuzzFile("input.tga", data, size);

  unsigned threads = 0;
  TgaImage first{};
  const TgaResult firstResult = loadCountingThreads(path.c_str(), first, false, threads);
  requireLoadAsExpected(expected, firstResult, first, data, size);

  // The second load sees the same bytes, so it must give the same record and pixels. The first
  // buffer goes before it: two huge claims at once would double the sanitizer's shadow.
  std::vector<unsigned char> firstRows;
  const unsigned char* firstFrom = first.pixels + expected.firstRow * expected.rowBytes;
  if (first.pixels != nullptr) firstRows.assign(firstFrom, firstFrom + expected.rows.size());
  free(first.pixels);

  TgaImage second{};
  const TgaResult secondResult = loadCountingThreads(path.c_str(), second, true, threads);
  require(secondResult == firstResult, "a second load gives another result");
  require(second.format == first.format && second.width == first.width &&
              second.height == first.height && second.bitsPerPixel == first.bitsPerPixel,
          "a second load gives another record");
  requireLoadAsExpected(expected, secondResult, second, data, size);
  if (!firstRows.empty())
    require(memcmp(second.pixels + expected.firstRow * expected.rowBytes, firstRows.data(),
                   firstRows.size()) == 0,
            "a second load gives other pixels");

  // The lower-left part alone, of sides the input's last bytes choose, is the whole load cut
  // down to them, and counts the whole file's pixel bytes.
  {
    const int maxWidth = 1 + (size > 0 ? data[size - 1] % 64 : 0);
    const int maxHeight = 1 + (size > 1 ? data[size - 2] % 64 : 0);
    if (secondResult == TGA_OK) cropTga(second, maxWidth, maxHeight);
    TgaImage part{};
    TgaHeaderSeen seen;
    const TgaResult partResult = loadTgaLowerLeft(path.c_str(), part, maxWidth, maxHeight, seen);
    require(partResult == secondResult && part.format == second.format &&
                part.width == second.width && part.height == second.height &&
                part.bitsPerPixel == second.bitsPerPixel,
            "the lower-left part gives another result or record");
    require((part.pixels == nullptr) == (second.pixels == nullptr) &&
                (part.pixels == nullptr ||
                 memcmp(part.pixels, second.pixels,
                        tgaImageBytes(part.width, part.height, part.bitsPerPixel)) == 0),
            "the lower-left part gives other pixels");
    if (part.pixels != nullptr) {
      size_t start = TGA_HEADER_SIZE + plainHeaderByte(data, size, TGA_ID_LENGTH);
      if (plainHeaderByte(data, size, TGA_COLOUR_MAP_TYPE) == TGA_HAS_COLOUR_MAP)
        start += plainHeaderWord(data, size, TGA_COLOUR_MAP_LENGTH) *
                 ((plainHeaderByte(data, size, TGA_COLOUR_MAP_ENTRY_BITS) + 7) / 8);
      const size_t wanted = static_cast<size_t>(expected.record.width) *
                            static_cast<size_t>(expected.record.height) *
                            tgaFilePixelBytes(part.bitsPerPixel);
      require(seen.pixelBytes == std::min(wanted, size > start ? size - start : 0),
              "the lower-left part counts other pixel bytes");
    }
    free(part.pixels);
  }
  free(second.pixels);
  ++inputsLoaded;
  ++inputsByThreads[std::min(threads, 4u)];
  return 0;
}
