// Fault tests of the reader: short files that claim the largest images cost only the bytes they
// hold, sizes past what the 16-bit fields hold are refused before any allocation, a disk that
// fails part way fails the load, and an interrupted read is tried again.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_faults.h"
#include "tga/tga.h"
#include "tga/tga_format.h"
#include "tga_files.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLOMAR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLOMAR_ADDRESS_SANITIZER 1
#endif
#ifdef QUILLOMAR_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

extern char** environ;

namespace {

const char* const PROBE_FILE = "QUILLOMAR_LOAD_PROBE_FILE";
const char* const PROBE_REPORT = "QUILLOMAR_LOAD_PROBE_REPORT";

std::string writeTempFile(const std::string& name, const Bytes& bytes) {
  std::string path = testing::TempDir() + "quillomar-faults-" + name;
  writeFile(path, bytes);
  return path;
}

// The process's peak resident size so far, in KiB.
long peakResidentKib() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  fclose(status);
  return kib;
}

// What the measuring child saw: the load's result and record, the peak resident size before and
// after it, its time, and the first pixel of the bottom row, the first and the last of the top.
struct ProbeReport {
  int result = 0;
  int width = 0, height = 0, bits = 0;
  long peakBeforeKib = -1, peakAfterKib = -1;
  double seconds = -1;
  unsigned bottomFirst[4] = {}, topFirst[4] = {}, topLast[4] = {};
};

// With PROBE_FILE set, this binary is the measuring child: it loads that one file, writes what
// it saw to PROBE_REPORT and ends before any test runs.
bool runLoadProbeIfAsked() {
  const char* fileName = getenv(PROBE_FILE);
  const char* reportName = getenv(PROBE_REPORT);
  if (fileName == nullptr || reportName == nullptr) return false;
  ProbeReport report;
  report.peakBeforeKib = peakResidentKib();
  const auto start = std::chrono::steady_clock::now();
  TgaImage image{};
  report.result = loadTga(fileName, image);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.peakAfterKib = peakResidentKib();

  FILE* out = fopen(reportName, "w");
  if (out == nullptr) _exit(2);
  fprintf(out, "%d %d %d %d %ld %ld %f", report.result, image.width, image.height,
          image.bitsPerPixel, report.peakBeforeKib, report.peakAfterKib, report.seconds);
  if (report.result == TGA_OK && image.pixels != nullptr) {
    const size_t pixelBytes = tgaMemoryPixelBytes(image.bitsPerPixel);
    const size_t rowBytes = static_cast<size_t>(image.width) * pixelBytes;
    const unsigned char* bottom = image.pixels;
    const unsigned char* top = bottom + (static_cast<size_t>(image.height) - 1) * rowBytes;
    for (const unsigned char* pixel : {bottom, top, top + rowBytes - pixelBytes})
      for (size_t i = 0; i < 4; ++i) fprintf(out, " %u", i < pixelBytes ? pixel[i] : 0u);
  }
  _exit(fclose(out) == 0 ? 0 : 2);
}

[[maybe_unused]] const bool probed = runLoadProbeIfAsked();

// Loads `fileName` in a fresh run of this binary and gives what it measured. The child runs
// with the sanitizer's heap poisoning off: the sanitizer writes the shadow of every block it
// maps, an eighth of the block's size, touched or not, which would count 512 MiB of its own
// against a 4 GiB claim. Everything else about the load is as in the program.
ProbeReport loadInChild(const std::string& fileName) {
  ProbeReport report;
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(selfLength, 0);
  if (selfLength <= 0) return report;
  self[selfLength] = '\0';

  const std::string reportName = fileName + ".report";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) variables.push_back(*variable);
  const char* asanOptions = getenv("ASAN_OPTIONS");
  variables.push_back(std::string("ASAN_OPTIONS=") +
                      (asanOptions != nullptr && *asanOptions != '\0'
                           ? std::string(asanOptions) + ":"
                           : std::string()) +
                      "poison_heap=0");
  variables.push_back(std::string(PROBE_FILE) + "=" + fileName);
  variables.push_back(std::string(PROBE_REPORT) + "=" + reportName);
  std::vector<char*> environment;
  environment.reserve(variables.size() + 1);
  for (std::string& variable : variables) environment.push_back(&variable[0]);
  environment.push_back(nullptr);
  char* const arguments[] = {self, nullptr};

  const pid_t child = fork();
  if (child == 0) {
    execve(self, arguments, environment.data());
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  FILE* in = fopen(reportName.c_str(), "r");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return report;
  EXPECT_EQ(fscanf(in, "%d %d %d %d %ld %ld %lf", &report.result, &report.width, &report.height,
                   &report.bits, &report.peakBeforeKib, &report.peakAfterKib, &report.seconds),
            7);
  for (unsigned* pixel : {report.bottomFirst, report.topFirst, report.topLast})
    for (int i = 0; i < 4; ++i)
      if (fscanf(in, "%u", &pixel[i]) != 1) break;
  fclose(in);
  remove(reportName.c_str());
  return report;
}

enum PixelPlace { BOTTOM_FIRST, TOP_FIRST, TOP_LAST };

struct HugeClaim {
  const char* name;
  int bits;
  int descriptor;
  Bytes pixelBytes;       // all the file holds after the header
  PixelPlace firstLands;  // where the file's first pixel goes in the buffer
  Bytes firstPixel;       // as the buffer holds it
};

void PrintTo(const HugeClaim& claim, std::ostream* out) { *out << claim.name; }

Bytes repeatedPixels(size_t count, Bytes pixel) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), pixel.begin(), pixel.end());
  return bytes;
}

class HugeClaimTest : public testing::TestWithParam<HugeClaim> {};

// 32767 x 32767 is the largest image the header holds: 4 GiB at 32 bits, 3 GiB at 16. A file
// that holds a few bytes of it must load at once and cost only what it holds.
TEST_P(HugeClaimTest, LoadsCheaplyWithTheFewPixelsItHolds) {
  const HugeClaim& claim = GetParam();
  Bytes file = tgaHeader(2, 32767, 32767, claim.bits, claim.descriptor);
  file.insert(file.end(), claim.pixelBytes.begin(), claim.pixelBytes.end());
  const std::string path = writeTempFile(claim.name, file);

  const ProbeReport report = loadInChild(path);
  remove(path.c_str());
  EXPECT_EQ(report.result, TGA_OK);
  EXPECT_EQ(report.width, 32767);
  EXPECT_EQ(report.height, 32767);
  EXPECT_EQ(report.bits, static_cast<int>(claim.bits));
  EXPECT_GT(report.peakBeforeKib, 0);
  EXPECT_LT(report.peakAfterKib, 64 * 1024) << "peak resident size, KiB";
  EXPECT_LT(report.seconds, 10.0);
  RecordProperty("peak_before_kib", std::to_string(report.peakBeforeKib));
  RecordProperty("peak_after_kib", std::to_string(report.peakAfterKib));
  RecordProperty("load_seconds", std::to_string(report.seconds));

  const unsigned* places[] = {report.bottomFirst, report.topFirst, report.topLast};
  for (int place = BOTTOM_FIRST; place <= TOP_LAST; ++place)
    for (size_t i = 0; i < claim.firstPixel.size(); ++i)
      EXPECT_EQ(places[place][i], place == claim.firstLands ? claim.firstPixel[i] : 0u)
          << "place " << place << ", byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    ShortFiles, HugeClaimTest,
    testing::Values(
        HugeClaim{"header_only_32_bit_bottom_left", 32, 0x08, {}, BOTTOM_FIRST, {0, 0, 0, 0}},
        HugeClaim{"header_only_32_bit_top_left", 32, 0x28, {}, TOP_FIRST, {0, 0, 0, 0}},
        // 0x7FFF: every colour bit set.
        HugeClaim{
            "one_pixel_16_bit_bottom_left", 16, 0x00, {0xFF, 0x7F}, BOTTOM_FIRST, {248, 248, 248}},
        HugeClaim{"one_pixel_16_bit_top_left", 16, 0x20, {0x1F, 0x00}, TOP_FIRST, {0, 0, 248}},
        HugeClaim{"thousand_pixels_24_bit_top_left",
                  24,
                  0x20,
                  repeatedPixels(1000, {0x10, 0x20, 0x30}),
                  TOP_FIRST,
                  {0x30, 0x20, 0x10}},
        HugeClaim{"thousand_pixels_32_bit_top_right",
                  32,
                  0x38,
                  repeatedPixels(1000, {0x10, 0x20, 0x30, 0x40}),
                  TOP_LAST,
                  {0x30, 0x20, 0x10, 0x40}},
        HugeClaim{"five_thousand_pixels_8_bit_top_left",
                  8,
                  0x20,
                  repeatedPixels(5000, {0x77}),
                  TOP_FIRST,
                  {0x77}}),
    [](const testing::TestParamInfo<HugeClaim>& test) { return std::string(test.param.name); });

#ifdef QUILLOMAR_ADDRESS_SANITIZER
// The largest block allocated while `recordingAllocations` is set.
bool recordingAllocations = false;
size_t largestAllocation = 0;

void noteAllocation(const volatile void*, size_t size) {
  if (recordingAllocations) largestAllocation = std::max(largestAllocation, size);
}

void noteFree(const volatile void*) {}
#endif

struct RefusedSize {
  int width, height, bits;
};

void PrintTo(const RefusedSize& size, std::ostream* out) {
  *out << size.width << " x " << size.height << " at " << size.bits << " bits";
}

class RefusedSizeTest : public testing::TestWithParam<RefusedSize> {};

// 32768 and more read as negative: the record keeps the header's values, and no buffer is
// asked for, not even when both sizes are negative and their product is not.
TEST_P(RefusedSizeTest, GivesNoMemoryBeforeAnyAllocation) {
  const RefusedSize& size = GetParam();
  Bytes file = tgaHeader(2, size.width, size.height, size.bits);
  file.insert(file.end(), 64, 0x5A);
  const std::string path =
      writeTempFile(std::to_string(size.width) + "x" + std::to_string(size.height) + "_" +
                        std::to_string(size.bits),
                    file);

  unsigned char earlier = 0;
  TgaImage image{};
  image.pixels = &earlier;
#ifdef QUILLOMAR_ADDRESS_SANITIZER
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
  ASSERT_TRUE(hooked);
  largestAllocation = 0;
  recordingAllocations = true;
#endif
  const TgaResult result = loadTga(path.c_str(), image);
#ifdef QUILLOMAR_ADDRESS_SANITIZER
  recordingAllocations = false;
  // The file's own stream buffer is the largest block a refusal may take.
  EXPECT_LE(largestAllocation, size_t{64 * 1024});
#endif
  remove(path.c_str());

  EXPECT_EQ(result, TGA_ERR_MEMORY);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.format, 0u);
  EXPECT_EQ(image.width, static_cast<int16_t>(size.width));
  EXPECT_EQ(image.height, static_cast<int16_t>(size.height));
  EXPECT_EQ(image.bitsPerPixel, size.bits);
}

INSTANTIATE_TEST_SUITE_P(PastTheFields, RefusedSizeTest,
                         testing::Values(RefusedSize{32768, 1, 24}, RefusedSize{1, 32768, 8},
                                         RefusedSize{32768, 32767, 32},
                                         RefusedSize{65535, 65535, 32},
                                         RefusedSize{40000, 40000, 24}, RefusedSize{32768, 0, 16},
                                         RefusedSize{0, 65535, 16}, RefusedSize{65535, 2, 16}),
                         [](const testing::TestParamInfo<RefusedSize>& test) {
                           return std::to_string(test.param.width) + "x" +
                                  std::to_string(test.param.height) + "_" +
                                  std::to_string(test.param.bits) + "_bit";
                         });

// A read that fails is not the end of a short file: failing from the first byte, inside the
// header or inside the pixels (of a small image, and of one large enough for several reading
// threads), the load gives 13 with the read's error, and no buffer of its own. The same files
// that simply end there load (the short-file tests).
TEST(FailingDisk, FailsTheLoadWithTheReadsError) {
  const struct {
    const char* name;
    size_t width, height, bits;
    off_t failsFrom;
  } cases[] = {
      {"first byte", 100, 100, 24, 0},
      {"inside the header", 100, 100, 24, 10},
      {"inside the pixels", 100, 100, 24, 5000},
      {"at the last pixel byte", 100, 100, 24, 18 + 100 * 100 * 3 - 1},
      {"half way, several threads", 2048, 2048, 32, 18 + 2048 * 2048 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes header = tgaHeader(2, static_cast<int>(c.width), static_cast<int>(c.height),
                                   static_cast<int>(c.bits));
    const Bytes file = header + Bytes(c.width * c.height * (c.bits / 8), 0x5A);
    const std::string path = writeTempFile("failing-disk", file);
    unsigned char earlier = 0;
    TgaImage image = {0, 0, 0, 0, &earlier};
    failReadsFrom(path.c_str(), c.failsFrom);
    TgaHeaderSeen seen;
    errno = 0;
    const TgaResult result = loadTga(path.c_str(), image, seen);
    const int error = errno;
    stopFailingReads();
    remove(path.c_str());
    EXPECT_EQ(result, TGA_ERR_OPEN);
    EXPECT_EQ(error, EIO);
    char text[200];
    describeLoadFailure(result, image, seen, error, text, sizeof text);
    EXPECT_STREQ(text, "Input/output error");
    EXPECT_EQ(image.format, 0u);
    if (c.failsFrom < 18) {
      EXPECT_EQ(image.pixels, &earlier);  // the record untouched, as when the open fails
      EXPECT_EQ(image.width, 0);
    } else {
      EXPECT_EQ(image.pixels, nullptr);  // the buffer the load made is freed
    }
  }
}

// The processors this process may run on: the reader makes helper threads only if there are two.
int allowedProcessors() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// 4 MiB of pixels, which several threads read.
const int SHARED_SIDE = 1024;

// A read that fails on a helper thread fails the load with that read's error, although every
// read of the caller's own thread went through.
TEST(FailingDisk, GivesTheErrorOfAHelperThreadsRead) {
  if (allowedProcessors() < 2) GTEST_SKIP() << "one processor: the reader makes no helper";
  const Bytes file = tgaHeader(2, SHARED_SIDE, SHARED_SIDE, 32) +
                     Bytes(size_t{SHARED_SIDE} * SHARED_SIDE * 4, 0x5A);
  const std::string path = writeTempFile("failing-helper", file);
  TgaImage image{};
  failOtherThreadsReadsFrom(path.c_str(), TGA_HEADER_SIZE);
  errno = 0;
  const TgaResult result = loadTga(path.c_str(), image);
  const int error = errno;
  stopFailingReads();
  remove(path.c_str());
  EXPECT_EQ(result, TGA_ERR_OPEN);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(image.pixels, nullptr);
}

// A read interrupted by a signal is tried again: with every read interrupted once, on each
// thread, the load gives what an uninterrupted one gives.
TEST(InterruptedReads, AreTriedAgain) {
  const struct {
    const char* name;
    int side;
  } cases[] = {{"one thread", 100}, {"several threads", SHARED_SIDE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = tgaHeader(2, c.side, c.side, 24);
    for (size_t i = 0; i < size_t{3} * static_cast<size_t>(c.side * c.side); ++i)
      file.push_back(static_cast<unsigned char>(i * 7 + i / 1000));
    const std::string path = writeTempFile("interrupted", file);
    TgaImage plain{};
    ASSERT_EQ(loadTga(path.c_str(), plain), TGA_OK);
    TgaImage interrupted{};
    interruptEachRead(path.c_str());
    const TgaResult result = loadTga(path.c_str(), interrupted);
    stopFailingReads();
    remove(path.c_str());
    EXPECT_EQ(result, TGA_OK);
    ASSERT_NE(interrupted.pixels, nullptr);
    EXPECT_EQ(memcmp(interrupted.pixels, plain.pixels, file.size() - TGA_HEADER_SIZE), 0);
    free(plain.pixels);
    free(interrupted.pixels);
  }
}

}  // namespace
