// Load and save speed of the TGA reader and writer on 8192 x 8192 images, as the viewer meets it:
// one load in a fresh process, one save of a fresh capture. Each is timed beside what moving the
// same bytes costs anyway (a memcpy between warm buffers, a plain read into a fresh buffer,
// stb_image's decoder, faulting in a buffer, plain writes), in turns, and the ratios of the
// medians are printed next to the goals set for them. What each of the reader's and the writer's
// devices is worth is shown by the same load or save without it: on one processor, read whole
// and then converted, or in a build of this program on a reader and writer without it.
//
// A fresh process's first large buffer costs what the memory it meets costs: memory freed a
// moment ago comes back cheaply, memory idle for a few seconds may have gone back to the host of
// a virtual machine and costs several times as much to fault in. Every timed process therefore
// runs in a state set just before it: "just freed" (a process that faulted in 1 GiB has just
// ended) or "after idle" (the same, then nothing until freed memory has gone back to the host).
// How this is measured and what it gave: README.md here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tga/pixel_order.h"
#include "tga/tga.h"
#include "tga/tga_format.h"
#include "tga/tga_read_tuning.h"
#include "tga_builder.h"

namespace {

const int SIDE = 8192;
const int REPETITIONS = 5;
const int DEPTHS[] = {8, 16, 24, 32};
const size_t WRITE_BYTES = 384 * 1024;  // the plain writes' calls
// How long freed memory takes to go back to the host varies from machine to machine and from hour
// to hour (see README.md here). So "after idle" waits at least MIN_IDLE_SECONDS, then until a
// fault of a few huge pages costs what memory from the host costs, at most MAX_IDLE_SECONDS.
const unsigned MIN_IDLE_SECONDS = 3;
const unsigned MAX_IDLE_SECONDS = 30;
const size_t PROBE_BYTES = 4 * HUGE_PAGE_BYTES;
const double HOST_FAULT_FACTOR = 4;  // a probe this many times its just-freed cost
const size_t FAULT_THREADS = TGA_MAX_READERS;

enum MemoryState { JUST_FREED, AFTER_IDLE };
const char* const STATE_NAMES[] = {"just freed", "after idle"};

std::string folder;  // a temporary folder of our own for every file

size_t pixelCount() { return static_cast<size_t>(SIDE) * SIDE; }
size_t fileBytes(int bits) { return pixelCount() * tgaFilePixelBytes(static_cast<unsigned>(bits)); }
size_t outputBytes(int bits) { return tgaImageBytes(SIDE, SIDE, static_cast<unsigned>(bits)); }
std::string inputName(int bits) { return folder + "/input" + std::to_string(bits) + ".tga"; }
std::string targetName() { return folder + "/writeout.tga"; }

// Random bytes, so that no layer below can shortcut a run of equal ones.
void fillRandom(unsigned char* bytes, size_t count) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    memcpy(bytes + i, &state, 8);
  }
  for (; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * 131);
}

// Bottom-left origin, as most writers make them; 8-bit files are grey.
Bytes inputHeader(int bits) {
  TgaLayout layout;
  layout.type = bits == 8 ? TGA_GREY : TGA_TRUE_COLOUR;
  layout.bits = static_cast<unsigned>(bits);
  layout.width = layout.height = SIDE;
  layout.descriptor = bits == 32 ? 8 : 0;  // alpha bits
  return tgaHeader(layout);
}

bool writeAll(int fd, const unsigned char* bytes, size_t count, size_t callBytes = WRITE_BYTES) {
  while (count > 0) {
    const ssize_t done = write(fd, bytes, std::min(count, callBytes));
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool readAll(int fd, unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t done = read(fd, bytes, count);
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// The header and the pixels in calls of 384 KiB, to a file made for it.
// `flushed`: on the disk before it returns, as a file must be before it replaces another.
bool writeFile(const std::string& name, const unsigned char* header, const unsigned char* pixels,
               size_t count, bool flushed = false) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, header, TGA_HEADER_SIZE) && writeAll(fd, pixels, count) &&
                       (!flushed || fdatasync(fd) == 0);
  return close(fd) == 0 && written;
}

bool makeInputs() {
  std::vector<unsigned char> pixels(fileBytes(32));
  fillRandom(pixels.data(), pixels.size());
  for (int bits : DEPTHS) {
    if (!writeFile(inputName(bits), inputHeader(bits).data(), pixels.data(), fileBytes(bits)))
      return false;
  }
  return true;
}

// stb_image gives rows top first and stretches five bits to eight by 255 / 31; the reader gives
// rows bottom first and shifts by three.
bool loadMatchesStb(int bits) {
  TgaImage image = {};
  if (loadTga(inputName(bits).c_str(), image) != TGA_OK || image.width != SIDE ||
      image.height != SIDE)
    return false;
  int width = 0, height = 0, channels = 0;
  unsigned char* reference = stbi_load(inputName(bits).c_str(), &width, &height, &channels, 0);
  const size_t rowBytes = outputBytes(bits) / SIDE;
  bool same = reference != nullptr && width == SIDE && height == SIDE &&
              static_cast<size_t>(channels) * SIDE == rowBytes;
  for (size_t row = 0; same && row < static_cast<size_t>(SIDE); ++row) {
    const unsigned char* ours = image.pixels + row * rowBytes;
    const unsigned char* theirs = reference + (SIDE - 1 - row) * rowBytes;
    if (bits != 16) {
      same = memcmp(ours, theirs, rowBytes) == 0;
      continue;
    }
    for (size_t i = 0; same && i < rowBytes; ++i)
      same = (ours[i] & 7) == 0 && (ours[i] >> 3) * 255 / 31 == theirs[i];
  }
  stbi_image_free(reference);
  free(image.pixels);
  return same;
}

// The written file is the header and the pixels in blue-green-red order, bottom row first, and
// the buffer comes back in that order; the same for a new file and for one replaced.
bool saveWritesTheImage() {
  std::vector<unsigned char> pixels(outputBytes(24));
  fillRandom(pixels.data(), pixels.size());
  Bytes expected = inputHeader(24);
  expected.resize(TGA_HEADER_SIZE + pixels.size());
  for (size_t i = 0; i < pixels.size(); i += 3) {
    expected[TGA_HEADER_SIZE + i] = pixels[i + 2];
    expected[TGA_HEADER_SIZE + i + 1] = pixels[i + 1];
    expected[TGA_HEADER_SIZE + i + 2] = pixels[i];
  }
  unlink(targetName().c_str());
  bool same = true;
  for (int save = 0; save < 2 && same; ++save) {
    std::vector<unsigned char> copy = pixels;
    if (saveTga(targetName().c_str(), SIDE, SIDE, copy.data()) != TGA_OK) return false;
    std::vector<unsigned char> written(expected.size() + 1);
    const int fd = open(targetName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    same = readAll(fd, written.data(), expected.size()) &&
           read(fd, written.data() + expected.size(), 1) == 0 &&
           memcmp(written.data(), expected.data(), expected.size()) == 0 &&
           memcmp(copy.data(), expected.data() + TGA_HEADER_SIZE, copy.size()) == 0;
    close(fd);
  }
  unlink(targetName().c_str());
  return same;
}

// --- What one fresh process times ---------------------------------------------------------------

// A buffer as the reader makes one, in the system's small pages.
unsigned char* outputBuffer(size_t size) { return static_cast<unsigned char*>(malloc(size)); }

struct Share {
  unsigned char* bytes;
  size_t size;
  pthread_mutex_t* gate;
};

void* touchShare(void* context) {
  const Share& share = *static_cast<Share*>(context);
  pthread_mutex_lock(share.gate);
  pthread_mutex_unlock(share.gate);
  touchPages(share.bytes, share.size);
  return nullptr;
}

// As many threads as the reader may use: one for each processor this process may run on, as the
// reader counts them, up to its most.
size_t readerThreads() {
  cpu_set_t allowed;
  const int processors =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::min<size_t>(FAULT_THREADS, processors > 0 ? static_cast<size_t>(processors) : 1);
}

// Faults in a buffer the fastest way there is here: as many threads as the reader may use, each
// touching one stretch of whole pages, all let go together once made.
void faultInParallel(unsigned char* bytes, size_t size) {
  const size_t threads = readerThreads();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stretch = (size / threads + page - 1) & ~(page - 1);
  pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
  Share shares[FAULT_THREADS];
  pthread_t helpers[FAULT_THREADS];
  bool started[FAULT_THREADS] = {};
  pthread_mutex_lock(&gate);
  for (size_t i = 0; i < threads && i * stretch < size; ++i) {
    shares[i] = {bytes + i * stretch, std::min(stretch, size - i * stretch), &gate};
    started[i] = pthread_create(&helpers[i], nullptr, touchShare, &shares[i]) == 0;
  }
  pthread_mutex_unlock(&gate);
  for (size_t i = 0; i < threads && i * stretch < size; ++i)
    if (started[i])
      pthread_join(helpers[i], nullptr);
    else
      touchShare(&shares[i]);
}

// What the threads of readInParallel share: the next chunk no thread has taken.
struct ParallelRead {
  int fd;
  unsigned char* to;
  size_t size;       // the file's bytes to read
  size_t totalSize;  // the buffer's, `size` or more: the rest is faulted in
  std::atomic<size_t> next;
  std::atomic<bool> failed;
  pthread_mutex_t gate;
};

const size_t READ_CHUNK_BYTES = size_t{2} << 20;

void* readChunks(void* context) {
  ParallelRead& read = *static_cast<ParallelRead*>(context);
  pthread_mutex_lock(&read.gate);
  pthread_mutex_unlock(&read.gate);
  for (size_t at; (at = read.next.fetch_add(READ_CHUNK_BYTES)) < read.totalSize;) {
    if (at >= read.size) {
      touchPages(read.to + at, std::min(READ_CHUNK_BYTES, read.totalSize - at));
      continue;
    }
    const size_t end = std::min(read.size, at + READ_CHUNK_BYTES);
    for (ssize_t got; at < end; at += static_cast<size_t>(got)) {
      got = pread(read.fd, read.to + at, end - at, static_cast<off_t>(TGA_HEADER_SIZE + at));
      if (got <= 0) {
        read.failed = true;
        return nullptr;
      }
    }
  }
  return nullptr;
}

// The limit of a load: the file's pixel bytes read into a fresh buffer of the output's size by
// as many threads as the reader uses, all let go together once made, each taking the next 2 MiB
// in turn (equal stretches made the slowest thread the load's time: 30 ms against 20 ms at 24
// bits). Where the output is larger than what is read (16 bits: 1.5 times), the same threads
// fault in the rest, as a load must.
bool readInParallel(const std::string& name, size_t size, size_t outputSize) {
  ParallelRead read;
  read.totalSize = std::max(size, outputSize);
  read.to = static_cast<unsigned char*>(malloc(read.totalSize));
  read.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (read.to == nullptr || read.fd < 0) return false;
  read.size = size;
  read.next = 0;
  read.failed = false;
  pthread_mutex_init(&read.gate, nullptr);
  const size_t threads = readerThreads();
  pthread_t helpers[FAULT_THREADS];
  size_t started = 0;
  pthread_mutex_lock(&read.gate);
  for (; started + 1 < threads; ++started)
    if (pthread_create(&helpers[started], nullptr, readChunks, &read) != 0) break;
  pthread_mutex_unlock(&read.gate);
  readChunks(&read);
  for (size_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
  close(read.fd);
  return !read.failed && read.next >= read.totalSize;
}

// A capture as most callers would hand it to the writer: from calloc, 16 bytes into its page,
// written before the save. (The viewer's own starts where the file will hold it.)
unsigned char* capture() {
  auto* pixels = static_cast<unsigned char*>(calloc(outputBytes(24), 1));
  if (pixels != nullptr) fillRandom(pixels, outputBytes(24));
  return pixels;
}

// The plain save: the header and the pixels in 384 KiB writes, into the target or into a
// temporary file that is flushed to the disk and then takes the target's name.
bool plainSave(const unsigned char* pixels, bool byRename) {
  const std::string name = byRename ? targetName() + ".new" : targetName();
  return writeFile(name, inputHeader(24).data(), pixels, outputBytes(24), byRename) &&
         (!byRename || rename(name.c_str(), targetName().c_str()) == 0);
}

// The limit of a save: the file's bytes, header and pixels, from a buffer that starts at a
// page, so that each write's source lies in its page as its bytes lie in the file's.
unsigned char* pageAlignedFile() {
  const size_t size = TGA_HEADER_SIZE + outputBytes(24);
  auto* bytes = static_cast<unsigned char*>(aligned_alloc(4096, (size + 4095) & ~size_t{4095}));
  if (bytes == nullptr) return nullptr;
  memcpy(bytes, inputHeader(24).data(), TGA_HEADER_SIZE);
  fillRandom(bytes + TGA_HEADER_SIZE, outputBytes(24));
  return bytes;
}

// `asTheWriter`: in the writer's 1.5 MiB calls, the file's blocks asked for at once before the
// first (fallocate, beyond the size), to show what those two do for the same bytes.
bool alignedSave(const unsigned char* file, bool byRename, bool asTheWriter = false) {
  const std::string name = byRename ? targetName() + ".new" : targetName();
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const size_t size = TGA_HEADER_SIZE + outputBytes(24);
  if (asTheWriter) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  const bool written = writeAll(fd, file, size, asTheWriter ? 4 * WRITE_BYTES : WRITE_BYTES) &&
                       (!byRename || fdatasync(fd) == 0);
  return close(fd) == 0 && written &&
         (!byRename || rename(name.c_str(), targetName().c_str()) == 0);
}

// A measurement made with the process on processor 0 alone: the writer then swaps and writes in
// turn, and the reader reads with one thread.
const std::string ON_ONE_PROCESSOR = " on one processor";

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() &&
         text.compare(text.size() - end.size(), std::string::npos, end) == 0;
}

bool onOneProcessor(const std::string& kind) { return endsWith(kind, ON_ONE_PROCESSOR); }

const char* const LOAD_ON_ONE_PROCESSOR = "loadTga on one processor";

// This program built on a reader and writer without one of their devices (see CMakeLists.txt
// here): a kind that ends in a build's words is measured by that build, beside this program.
struct BuildWithout {
  const char* words;
  const char* program;
};
const BuildWithout BUILDS_WITHOUT[] = {
    {", conversions without AVX2", "tga_bench-without-vector-clones"},
    {", runs of one size", "tga_bench-with-runs-of-one-size"},
    {", no early write-out", "tga_bench-without-early-write-out"},
    {", no watching for its turn", "tga_bench-without-watching-for-turn"},
};
const char* const LOAD_WITHOUT_AVX2 = "loadTga, conversions without AVX2";
const char* const SAVE_WITHOUT_AVX2 = "saveTga, conversions without AVX2";
const char* const LOAD_IN_RUNS_OF_ONE_SIZE = "loadTga, runs of one size";
// What the viewer reads of this picture on a 1920 x 1080 screen: the kept part alone, 6 MiB at
// 24 bits, which runs of 8 MiB alone would leave to one thread.
const int SCREEN_WIDTH = 1920, SCREEN_HEIGHT = 1080;
const char* const SCREENFUL_LOAD = "loadTgaLowerLeft 1920 x 1080";
const char* const SCREENFUL_IN_RUNS_OF_ONE_SIZE = "loadTgaLowerLeft 1920 x 1080, runs of one size";
const char* const REPLACE_WITHOUT_EARLY_WRITE_OUT = "saveTga-replacing, no early write-out";
const char* const SAVE_WITHOUT_WATCHING = "saveTga, no watching for its turn";
// The reader's conversion in the cache: the same pixels read whole, then converted in a second
// pass, both on one thread.
const char* const READ_THEN_CONVERT_ON_ONE_PROCESSOR = "read, then converted on one processor";
// Measured right after loadTga of the same depth in the same state: what each of the reader's
// devices is worth, the same loads without it, and the screenful the viewer reads of such a
// picture, with and without runs that shrink. Those keep threads from waiting at the end where
// the faults are slowest and least even (after idle), and share a few MiB among many threads.
const struct {
  const char* kind;
  int bits;
  MemoryState state;
} LOADS_BESIDE[] = {
    {LOAD_ON_ONE_PROCESSOR, 24, JUST_FREED}, {READ_THEN_CONVERT_ON_ONE_PROCESSOR, 24, JUST_FREED},
    {LOAD_WITHOUT_AVX2, 16, JUST_FREED},     {LOAD_WITHOUT_AVX2, 24, JUST_FREED},
    {LOAD_WITHOUT_AVX2, 32, JUST_FREED},     {LOAD_IN_RUNS_OF_ONE_SIZE, 32, AFTER_IDLE},
    {SCREENFUL_LOAD, 24, JUST_FREED},        {SCREENFUL_IN_RUNS_OF_ONE_SIZE, 24, JUST_FREED},
    {SCREENFUL_LOAD, 24, AFTER_IDLE},        {SCREENFUL_IN_RUNS_OF_ONE_SIZE, 24, AFTER_IDLE}};

const BuildWithout* buildOf(const std::string& kind) {
  for (const BuildWithout& build : BUILDS_WITHOUT)
    if (endsWith(kind, build.words)) return &build;
  return nullptr;
}

// The kind as the build that measures it knows it.
std::string inItsBuild(const std::string& kind) {
  const BuildWithout* build = buildOf(kind);
  return build == nullptr ? kind : kind.substr(0, kind.size() - strlen(build->words));
}

// What is measured, wherever the process runs and whichever build runs it.
std::string measured(const std::string& kind) {
  const std::string inBuild = inItsBuild(kind);
  return onOneProcessor(inBuild) ? inBuild.substr(0, inBuild.size() - ON_ONE_PROCESSOR.size())
                                 : inBuild;
}

// The program that measures the kind.
std::string programOf(const std::string& kind) {
  const BuildWithout* build = buildOf(kind);
  if (build == nullptr) return "/proc/self/exe";
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return build->program;
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + build->program;
}

// Milliseconds of one measurement, or a negative number when it failed.
double timeOnce(const std::string& givenKind, int bits) {
  const std::string kind = measured(givenKind);
  if (kind == "loadTga") {
    TgaImage image = {};
    const double start = nowMs();
    const TgaResult result = loadTga(inputName(bits).c_str(), image);
    const double end = nowMs();
    return result == TGA_OK ? end - start : -1;
  }
  if (kind == SCREENFUL_LOAD) {
    TgaImage image = {};
    TgaHeaderSeen seen;
    const double start = nowMs();
    const TgaResult result =
        loadTgaLowerLeft(inputName(bits).c_str(), image, SCREEN_WIDTH, SCREEN_HEIGHT, seen);
    const double end = nowMs();
    return result == TGA_OK && image.width == SCREEN_WIDTH ? end - start : -1;
  }
  if (kind == "stbi_load") {
    int width, height, channels;
    const double start = nowMs();
    unsigned char* pixels = stbi_load(inputName(bits).c_str(), &width, &height, &channels, 0);
    const double end = nowMs();
    return pixels != nullptr ? end - start : -1;
  }
  if (kind == "read") {
    const double start = nowMs();
    auto* pixels = static_cast<unsigned char*>(malloc(fileBytes(bits)));
    const int fd = open(inputName(bits).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = pixels != nullptr && fd >= 0 &&
                      lseek(fd, TGA_HEADER_SIZE, SEEK_SET) == TGA_HEADER_SIZE &&
                      readAll(fd, pixels, fileBytes(bits));
    if (fd >= 0) close(fd);
    const double end = nowMs();
    return read ? end - start : -1;
  }
  if (kind == "read, then converted") {  // 24-bit
    const double start = nowMs();
    auto* pixels = static_cast<unsigned char*>(calloc(outputBytes(bits), 1));
    const int fd = open(inputName(bits).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = pixels != nullptr && fd >= 0 &&
                      lseek(fd, TGA_HEADER_SIZE, SEEK_SET) == TGA_HEADER_SIZE &&
                      readAll(fd, pixels, fileBytes(bits));
    if (fd >= 0) close(fd);
    if (read) swapRedBlue24(pixels, pixelCount());
    const double end = nowMs();
    return read ? end - start : -1;
  }
  if (kind == "memcpy") {
    unsigned char* from = outputBuffer(outputBytes(bits));
    unsigned char* to = outputBuffer(outputBytes(bits));
    if (from == nullptr || to == nullptr) return -1;
    memset(from, 1, outputBytes(bits));
    memset(to, 2, outputBytes(bits));
    const double start = nowMs();
    memcpy(to, from, outputBytes(bits));
    const double end = nowMs();
    return to[outputBytes(bits) / 2] == 1 ? end - start : -1;
  }
  if (kind == "fault") {
    const double start = nowMs();
    unsigned char* bytes = outputBuffer(outputBytes(bits));
    if (bytes == nullptr) return -1;
    faultInParallel(bytes, outputBytes(bits));
    return nowMs() - start;
  }
  if (kind == "pread") {
    const double start = nowMs();
    const bool read = readInParallel(inputName(bits), fileBytes(bits), outputBytes(bits));
    const double end = nowMs();
    return read ? end - start : -1;
  }
  if (kind == "write-aligned" || kind == "write-aligned-rename" || kind == "write-aligned-ahead") {
    unsigned char* file = pageAlignedFile();
    if (file == nullptr) return -1;
    const double start = nowMs();
    const bool saved =
        alignedSave(file, kind == "write-aligned-rename", kind == "write-aligned-ahead");
    const double end = nowMs();
    return saved ? end - start : -1;
  }
  unsigned char* pixels = capture();
  if (pixels == nullptr) return -1;
  const double start = nowMs();
  bool saved = false;
  if (kind == "saveTga" || kind == "saveTga-replacing")
    saved = saveTga(targetName().c_str(), SIDE, SIDE, pixels) == TGA_OK;
  else if (kind == "write" || kind == "write-rename")
    saved = plainSave(pixels, kind == "write-rename");
  const double end = nowMs();
  return saved ? end - start : -1;
}

// --- The parent: states, turns and medians ------------------------------------------------------

// Reads the whole file through a small buffer. Pages of the page cache left unused for a minute
// or so cost the host's faults again, as idle memory does (see README.md here), so every reader
// of an input file meets it just read, as a user does the file they have just made or copied.
void readThrough(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<unsigned char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

// Milliseconds to fault in PROBE_BYTES of huge pages, in a child of its own so that the memory
// goes straight back; -1 when it cannot be measured.
double probeFault() {
  return inChild([] { return faultInHugePages(PROBE_BYTES); }, -1.0);
}

double justFreedProbe = -1;  // what the probe costs in memory freed a moment ago
int idleRuns = 0, idleReached = 0;

// Idles until freed memory has gone back to the host, or for MAX_IDLE_SECONDS.
void idle() {
  ++idleRuns;
  sleep(MIN_IDLE_SECONDS);
  for (unsigned waited = MIN_IDLE_SECONDS; waited < MAX_IDLE_SECONDS; ++waited) {
    if (justFreedProbe > 0 && probeFault() > HOST_FAULT_FACTOR * justFreedProbe) {
      ++idleReached;
      return;
    }
    sleep(1);
  }
}

// Runs one measurement in a fresh process of this program, in the given memory state; with
// `twoProcessors`, on processors 0 and 1 alone, as `taskset -c 0,1` would.
double timeInFreshProcess(const std::string& kind, int bits, MemoryState state,
                          bool twoProcessors = false) {
  const std::string what = measured(kind);
  if (what == "loadTga" || what == "read" || what == "stbi_load" || what == "pread" ||
      what == "read, then converted")
    readThrough(inputName(bits));
  if (what.compare(0, 7, "saveTga") == 0 || what.compare(0, 5, "write") == 0) {
    unlink(targetName().c_str());
    unlink((targetName() + ".new").c_str());
    if (what == "saveTga-replacing" || what == "write-rename" || what == "write-aligned-rename") {
      std::vector<unsigned char> earlier(outputBytes(24));
      fillRandom(earlier.data(), earlier.size());
      if (!plainSave(earlier.data(), false)) return -1;
    }
  }
  sync();
  primeMemory();
  if (state == AFTER_IDLE) idle();

  const std::string program = programOf(kind), itsKind = inItsBuild(kind);
  int channel[2];
  if (pipe(channel) != 0) return -1;
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    dup2(channel[1], STDOUT_FILENO);
    if (twoProcessors || onOneProcessor(kind)) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      CPU_SET(0, &allowed);
      if (twoProcessors) CPU_SET(1, &allowed);
      if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
    }
    const std::string depth = std::to_string(bits);
    execl(program.c_str(), "tga_bench", "--one", itsKind.c_str(), depth.c_str(), folder.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  measuringChild = child;
  close(channel[1]);
  char text[64] = {};
  size_t got = 0;
  for (ssize_t n;
       got + 1 < sizeof text && (n = read(channel[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<size_t>(n);
  close(channel[0]);
  int status = 0;
  const bool ended = child > 0 && waitpid(child, &status, 0) == child;
  measuringChild = 0;
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return got > 0 ? atof(text) : -1;
}

long statusKiB(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, field, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  fclose(status);
  return value;
}

// Memory a load needs beyond what the process held before it, in KiB: measured in a child of
// its own, whose high-water mark is reset before the load. -1 when it cannot be measured.
long loadPeakKiB(int bits) {
  return inChild(
      [bits] {
        long growth = -1;
        FILE* clear = fopen("/proc/self/clear_refs", "w");
        const bool reset = clear != nullptr && fputs("5", clear) >= 0;
        if (clear != nullptr && fclose(clear) == 0 && reset) {
          const long before = statusKiB("VmRSS");
          TgaImage image = {};
          if (loadTga(inputName(bits).c_str(), image) == TGA_OK)
            growth = statusKiB("VmHWM") - before;
        }
        return growth;
      },
      -1L);
}

// Every run of one figure, by name.
std::map<std::string, std::vector<double>> runs;

// The outputs of 16- and 24-bit files are the same size: what depends on the size alone is
// measured once for both.
bool sizeOnly(const std::string& kind) { return kind == "memcpy" || kind == "fault"; }

const char* const TWO_PROCESSORS = "/on 2 processors";

std::string figure(const std::string& kind, int bits, MemoryState state,
                   bool twoProcessors = false) {
  if (bits == 16 && sizeOnly(kind)) bits = 24;
  return kind + "/" + std::to_string(bits) + "/" + STATE_NAMES[state] +
         (twoProcessors ? TWO_PROCESSORS : "");
}

double medianOf(const std::string& name) {
  const auto found = runs.find(name);
  return found == runs.end() ? -1 : median(found->second);
}

double ratio(const std::string& over, const std::string& under) {
  const double top = medianOf(over), bottom = medianOf(under);
  return top < 0 || bottom <= 0 ? -1 : top / bottom;
}

void printMedians(const char* const* kinds, size_t kindCount, bool twoProcessors) {
  printf("%-24s", twoProcessors ? "median ms, 2 processors" : "median ms");
  for (size_t k = 0; k < kindCount; ++k) printf(" %12s", kinds[k]);
  printf("\n");
  for (MemoryState state : {JUST_FREED, AFTER_IDLE})
    for (int bits : DEPTHS) {
      printf("%2d-bit, %-16s", bits, STATE_NAMES[state]);
      for (size_t k = 0; k < kindCount; ++k)
        printf(" %12.1f", medianOf(figure(kinds[k], bits, state, twoProcessors)));
      printf("\n");
    }
}

// The loads' rows, on every processor or on two.
// On two processors a load is bound by its page faults, which it takes on two threads, while the
// warm memcpy takes none and stb_image hardly gains from threads anywhere: there the limit is the
// threaded pread alone, and the other ratios are shown without a goal.
void printLoadRows(bool twoProcessors) {
  const std::string where = twoProcessors ? ", 2 processors" : "";
  const auto row = [twoProcessors](const std::string& what, double value, const char* goal,
                                   bool met) {
    if (twoProcessors)
      printf(GOAL_VALUE_ROW, what.c_str(), value);
    else
      printRow(what, value, goal, met);
  };
  for (int bits : DEPTHS) {
    const std::string depth = std::to_string(bits) + "-bit" + where;
    const double memcpyRatio = ratio(figure("loadTga", bits, JUST_FREED, twoProcessors),
                                     figure("memcpy", bits, JUST_FREED, twoProcessors));
    row("one-shot loadTga " + depth + ", just freed / warm memcpy", memcpyRatio, "<= 1.25",
        memcpyRatio <= 1.25);
    const double faultRatio = ratio(figure("loadTga", bits, AFTER_IDLE, twoProcessors),
                                    figure("fault", bits, AFTER_IDLE, twoProcessors));
    row("one-shot loadTga " + depth + ", after idle / fault the output", faultRatio, "<= 1.25",
        faultRatio <= 1.25);
    for (MemoryState state : {JUST_FREED, AFTER_IDLE}) {
      const double preadRatio = ratio(figure("loadTga", bits, state, twoProcessors),
                                      figure("pread", bits, state, twoProcessors));
      const std::string what =
          "one-shot loadTga " + depth + ", " + STATE_NAMES[state] + " / threaded pread";
      if (twoProcessors)
        printRow(what, preadRatio, "<= 1.25", preadRatio <= 1.25);
      else
        printf(GOAL_VALUE_ROW, what.c_str(), preadRatio);
    }
    for (MemoryState state : {JUST_FREED, AFTER_IDLE}) {
      const double stbRatio = ratio(figure("stbi_load", bits, state, twoProcessors),
                                    figure("loadTga", bits, state, twoProcessors));
      row("stbi_load / one-shot loadTga " + depth + ", " + STATE_NAMES[state], stbRatio,
          bits == 8 ? ">= 2" : ">= 4", stbRatio >= (bits == 8 ? 2 : 4));
    }
  }
}

// `savesOnly`: the saves' rows alone.
void printTable(const long* peakKiB, bool savesOnly) {
  printf(
      "\nGoals (ratios of medians of %d runs, each in a fresh process; %d x %d images in the "
      "page cache; %ld processors)\n",
      REPETITIONS, SIDE, SIDE, sysconf(_SC_NPROCESSORS_ONLN));
  printHeading();
  if (!savesOnly) {
    printLoadRows(false);
    printf(GOAL_VALUE_ROW, "one-shot loadTga 24-bit, just freed, on one processor, ms",
           medianOf(figure(LOAD_ON_ONE_PROCESSOR, 24, JUST_FREED)));
    const double threadsRatio =
        ratio(figure("loadTga", 24, JUST_FREED), figure(LOAD_ON_ONE_PROCESSOR, 24, JUST_FREED));
    printRow("one-shot loadTga 24-bit, just freed / on one processor, with one thread",
             threadsRatio, "<= 0.5", threadsRatio <= 0.5);
    // The reader's other devices, each against the same load without it.
    printf(GOAL_VALUE_ROW, "read whole, then converted, on one processor, ms",
           medianOf(figure(READ_THEN_CONVERT_ON_ONE_PROCESSOR, 24, JUST_FREED)));
    const double inCacheRatio = ratio(figure(LOAD_ON_ONE_PROCESSOR, 24, JUST_FREED),
                                      figure(READ_THEN_CONVERT_ON_ONE_PROCESSOR, 24, JUST_FREED));
    printRow("the same load on one processor / read whole, then converted", inCacheRatio, "< 1",
             inCacheRatio < 1);
    for (int bits : {16, 24, 32}) {
      const double clonesRatio =
          ratio(figure("loadTga", bits, JUST_FREED), figure(LOAD_WITHOUT_AVX2, bits, JUST_FREED));
      printRow("one-shot loadTga " + std::to_string(bits) +
                   "-bit, just freed / its conversions without AVX2",
               clonesRatio, "<= 0.9", clonesRatio <= 0.9);
    }
    const double runsRatio =
        ratio(figure("loadTga", 32, AFTER_IDLE), figure(LOAD_IN_RUNS_OF_ONE_SIZE, 32, AFTER_IDLE));
    // At the end of a large picture the shrinking has come out 0.83-1.15 from run to run: it
    // shows its worth where a picture of a few MiB is shared among the threads, the screenful.
    printf(GOAL_VALUE_ROW, "one-shot loadTga 32-bit, after idle / in runs of 8 MiB alone",
           runsRatio);
    for (MemoryState state : {JUST_FREED, AFTER_IDLE}) {
      const std::string screenful = std::string("a screenful's load 24-bit, ") + STATE_NAMES[state];
      printf(GOAL_VALUE_ROW, (screenful + ", ms").c_str(),
             medianOf(figure(SCREENFUL_LOAD, 24, state)));
      printf(GOAL_VALUE_ROW, (screenful + ", in runs of 8 MiB alone, ms").c_str(),
             medianOf(figure(SCREENFUL_IN_RUNS_OF_ONE_SIZE, 24, state)));
      const double screenfulRatio = ratio(figure(SCREENFUL_LOAD, 24, state),
                                          figure(SCREENFUL_IN_RUNS_OF_ONE_SIZE, 24, state));
      printRow(screenful + " / in runs of 8 MiB alone", screenfulRatio, "< 1", screenfulRatio < 1);
    }
  }
  const double newRatio = ratio(figure("saveTga", 24, JUST_FREED), figure("write", 24, JUST_FREED));
  printRow("saveTga, no earlier file / plain 384 KiB writes from malloc", newRatio, "<= 1.25",
           newRatio <= 1.25);
  const double alignedRatio =
      ratio(figure("saveTga", 24, JUST_FREED), figure("write-aligned", 24, JUST_FREED));
  printRow("saveTga, no earlier file / plain writes, page-aligned", alignedRatio, "<= 1.15",
           alignedRatio <= 1.15);
  // Without the writer's own thread, which needs a second processor.
  const double oneProcessorRatio = ratio(figure("saveTga on one processor", 24, JUST_FREED),
                                         figure("write-aligned on one processor", 24, JUST_FREED));
  printf(GOAL_VALUE_ROW,
         "the same, both on one processor (the writer then swaps and writes in turn)",
         oneProcessorRatio);
  const double writerThreadRatio =
      ratio(figure("saveTga", 24, JUST_FREED), figure("saveTga on one processor", 24, JUST_FREED));
  printRow("saveTga, no earlier file / the same on one processor, without its thread",
           writerThreadRatio, "< 1", writerThreadRatio < 1);
  const double replaceRatio =
      ratio(figure("saveTga-replacing", 24, JUST_FREED), figure("write-rename", 24, JUST_FREED));
  printRow("saveTga, replacing / plain temporary + rename, from malloc", replaceRatio, "<= 1.10",
           replaceRatio <= 1.10);
  const double alignedReplaceRatio = ratio(figure("saveTga-replacing", 24, JUST_FREED),
                                           figure("write-aligned-rename", 24, JUST_FREED));
  printf(GOAL_VALUE_ROW, "saveTga, replacing / plain temporary + rename, page-aligned",
         alignedReplaceRatio);
  // The writer's devices, each against the same save without it.
  const double saveClonesRatio =
      ratio(figure("saveTga", 24, JUST_FREED), figure(SAVE_WITHOUT_AVX2, 24, JUST_FREED));
  printRow("saveTga, no earlier file / its conversions without AVX2", saveClonesRatio, "<= 0.9",
           saveClonesRatio <= 0.9);
  const double watchingRatio =
      ratio(figure("saveTga", 24, JUST_FREED), figure(SAVE_WITHOUT_WATCHING, 24, JUST_FREED));
  printRow("saveTga, no earlier file / without watching for its turn", watchingRatio, "< 1",
           watchingRatio < 1);
  const double writeOutRatio = ratio(figure("saveTga-replacing", 24, JUST_FREED),
                                     figure(REPLACE_WITHOUT_EARLY_WRITE_OUT, 24, JUST_FREED));
  printRow("saveTga, replacing / without its early write-out", writeOutRatio, "< 1",
           writeOutRatio < 1);
  // What the writer's larger calls and blocks asked for at once do for the same plain writes.
  const double aheadRatio =
      ratio(figure("write-aligned-ahead", 24, JUST_FREED), figure("write-aligned", 24, JUST_FREED));
  printRow("page-aligned writes as the writer does them / in 384 KiB calls", aheadRatio, "< 1",
           aheadRatio < 1);
  if (!savesOnly) {
    printf("\nThe same loads on processors 0 and 1 alone (as under taskset -c 0,1)\n");
    printLoadRows(true);
  }
  if (savesOnly) return;
  for (size_t i = 0; i < sizeof DEPTHS / sizeof DEPTHS[0]; ++i) {
    const double overMiB = peakKiB[i] < 0 ? -1
                                          : static_cast<double>(peakKiB[i]) / 1024 -
                                                static_cast<double>(outputBytes(DEPTHS[i]) >> 20);
    printRow("peak memory of a " + std::to_string(DEPTHS[i]) + "-bit load, MiB over the output",
             overMiB, "<= 16", overMiB <= 16);
  }
  printf("\nWithout goals: one-shot loadTga / plain read() into a fresh buffer\n");
  for (MemoryState state : {JUST_FREED, AFTER_IDLE})
    for (int bits : DEPTHS)
      printf("  %2d-bit, %-12s %6.2f (2 processors: %.2f)\n", bits, STATE_NAMES[state],
             ratio(figure("loadTga", bits, state), figure("read", bits, state)),
             ratio(figure("loadTga", bits, state, true), figure("read", bits, state, true)));
}

// --- Without goals: loads and saves repeated in one process (Google Benchmark) -----------------
// What a program that loads image after image meets: warm memory, a warm page cache.

void repeatLoad(benchmark::State& state, int bits, bool ours) {
  for (auto _ : state) {
    TgaImage image = {};
    int width, height, channels;
    unsigned char* pixels =
        ours ? (loadTga(inputName(bits).c_str(), image) == TGA_OK ? image.pixels : nullptr)
             : stbi_load(inputName(bits).c_str(), &width, &height, &channels, 0);
    benchmark::DoNotOptimize(pixels);
    if (pixels == nullptr) state.SkipWithError("the load failed");
    free(pixels);
  }
}

void repeatSave(benchmark::State& state) {
  std::vector<unsigned char> pixels(outputBytes(24));
  fillRandom(pixels.data(), pixels.size());
  for (auto _ : state)
    if (saveTga(targetName().c_str(), SIDE, SIDE, pixels.data()) != TGA_OK)
      state.SkipWithError("saveTga failed");
}

void runRepeats(int argc, char** argv) {
  printf("\nWithout goals: the same, repeated in one process\n");
  fflush(stdout);
  std::vector<benchmark::internal::Benchmark*> all;
  for (int bits : DEPTHS)
    for (bool ours : {true, false})
      all.push_back(benchmark::RegisterBenchmark(
          ((ours ? "loadTga/" : "stbi_load/") + std::to_string(bits)).c_str(), repeatLoad, bits,
          ours));
  all.push_back(benchmark::RegisterBenchmark("saveTga, replacing", repeatSave));
  for (benchmark::internal::Benchmark* each : all)
    each->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}

void removeFiles() {
  for (int bits : DEPTHS) unlink(inputName(bits).c_str());
  unlink(targetName().c_str());
  unlink((targetName() + ".new").c_str());
  rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A fresh process for one measurement: prints its milliseconds.
  if (argc == 5 && strcmp(argv[1], "--one") == 0) {
    folder = argv[4];
    const double ms = timeOnce(argv[2], atoi(argv[3]));
    printf("%.4f\n", ms);
    return ms < 0 ? 1 : 0;
  }

  // --saves: the saves alone, without the input files and the loads. --only TEXT[,TEXT...]:
  // only the figures whose names hold one of the TEXTs, as "loadTga/24/", "/after idle",
  // "2 processors" or "save".
  const bool savesOnly = argc == 2 && strcmp(argv[1], "--saves") == 0;
  const std::string only = argc == 3 && strcmp(argv[1], "--only") == 0 ? argv[2] : "";
  const auto wanted = [&only](const std::string& name) {
    for (size_t from = 0; from <= only.size();) {
      const size_t comma = std::min(only.find(',', from), only.size());
      if (name.find(only.substr(from, comma - from)) != std::string::npos) return true;
      from = comma + 1;
    }
    return false;
  };
  folder = makeFolder("tga_bench");
  if (folder.empty()) return 1;
  std::vector<std::string> files = {targetName(), targetName() + ".new"};
  for (int bits : DEPTHS) files.push_back(inputName(bits));
  removeOnInterrupt(files, folder);
  if (!savesOnly && !makeInputs()) {
    fprintf(stderr, "tga_bench: cannot write the input files in %s\n", folder.c_str());
    removeFiles();
    return 1;
  }

  // Nothing is timed unless the results are right.
  bool right = saveWritesTheImage();
  for (int bits : DEPTHS) right = (savesOnly || loadMatchesStb(bits)) && right;
  if (!right) {
    fprintf(stderr, "tga_bench: loadTga or saveTga gives wrong pixels; nothing timed\n");
    removeFiles();
    return 1;
  }
  long peakKiB[sizeof DEPTHS / sizeof DEPTHS[0]];
  for (size_t i = 0; i < sizeof DEPTHS / sizeof DEPTHS[0]; ++i)
    peakKiB[i] = savesOnly ? -1 : loadPeakKiB(DEPTHS[i]);

  std::vector<double> probes;
  for (int i = 0; i < 3; ++i) {
    primeMemory();
    probes.push_back(probeFault());
  }
  justFreedProbe = median(probes);

  // In turns, so that a change in the machine's speed falls on every figure alike.
  const char* const loadKinds[] = {"loadTga", "memcpy", "read", "stbi_load", "fault", "pread"};
  const char* const saveKinds[] = {"saveTga",
                                   "write",
                                   "write-aligned",
                                   "saveTga-replacing",
                                   "write-rename",
                                   "write-aligned-rename",
                                   "write-aligned-ahead",
                                   "saveTga on one processor",
                                   "write-aligned on one processor",
                                   SAVE_WITHOUT_AVX2,
                                   REPLACE_WITHOUT_EARLY_WRITE_OUT,
                                   SAVE_WITHOUT_WATCHING};
  const auto measure = [&wanted](const char* kind, int bits, MemoryState state, bool two) {
    if (wanted(figure(kind, bits, state, two)))
      runs[figure(kind, bits, state, two)].push_back(timeInFreshProcess(kind, bits, state, two));
  };
  for (int repetition = 1; repetition <= REPETITIONS; ++repetition) {
    fprintf(stderr, "tga_bench: round %d of %d\n", repetition, REPETITIONS);
    for (const char* kind : saveKinds) measure(kind, 24, JUST_FREED, false);
    if (savesOnly) continue;
    for (MemoryState state : {JUST_FREED, AFTER_IDLE})
      for (int bits : DEPTHS)
        for (const char* kind : loadKinds)
          for (bool two : {false, true}) {
            if (bits == 16 && sizeOnly(kind)) continue;
            measure(kind, bits, state, two);
            // Right after it: measured elsewhere in the round (after the saves' writing, as it
            // was), a load without one of the reader's devices met the machine in another state.
            if (strcmp(kind, "loadTga") == 0 && !two)
              for (const auto& load : LOADS_BESIDE)
                if (load.bits == bits && load.state == state)
                  measure(load.kind, bits, state, false);
          }
  }

  printf(
      "Each run in a fresh process, its input file read through just before; memory %s (a "
      "process faulted in 1 GiB, a share on each processor, and ended just before) or %s (the "
      "same, then nothing until a "
      "fault of %zu MiB cost %.0fx its just-freed %.2f ms, at least %u s: %d of %d runs got "
      "there within %u s)\n",
      STATE_NAMES[JUST_FREED], STATE_NAMES[AFTER_IDLE], PROBE_BYTES >> 20, HOST_FAULT_FACTOR,
      justFreedProbe, MIN_IDLE_SECONDS, idleReached, idleRuns, MAX_IDLE_SECONDS);
  if (!savesOnly)
    for (bool two : {false, true})
      printMedians(loadKinds, sizeof loadKinds / sizeof loadKinds[0], two);
  printf("%-24s", "saves, just freed");
  for (const char* kind : saveKinds)
    printf(" %s %.1f", kind, medianOf(figure(kind, 24, JUST_FREED)));
  printf("\n");
  printTable(peakKiB, savesOnly);
  if (!savesOnly && only.empty()) runRepeats(argc, argv);
  removeFiles();
  return 0;
}
