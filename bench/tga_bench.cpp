// Load and save speed of the TGA reader and writer on 8192 x 8192 images, beside what moving the
// same bytes costs anyway: a memcpy between warm buffers, a plain read into a fresh buffer,
// stb_image's decoder and a plain write. Prints the ratios next to the goals set for them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tga/tga.h"

namespace {

const int SIDE = 8192;
const int REPETITIONS = 5;
const int DEPTHS[] = {8, 16, 24, 32};
const size_t HEADER_SIZE = 18;

std::string folder;                    // a temporary folder of our own for every file
std::map<std::string, double> median;  // benchmark name to median milliseconds

size_t pixelCount() { return static_cast<size_t>(SIDE) * SIDE; }
size_t fileBytes(int bits) { return pixelCount() * static_cast<size_t>(bits / 8); }
size_t outputBytes(int bits) {
  return pixelCount() * static_cast<size_t>(bits == 16 ? 3 : bits / 8);
}
std::string inputName(int bits) { return folder + "/input" + std::to_string(bits) + ".tga"; }

// Random bytes, so that no layer below can shortcut a run of equal ones.
void fillRandom(unsigned char* bytes, size_t count) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<unsigned char>(state >> 32);
  }
}

// Bottom-left origin, as most writers make them; 8-bit files are grey (type 3).
void makeHeader(unsigned char* header, int bits) {
  memset(header, 0, HEADER_SIZE);
  header[2] = bits == 8 ? 3 : 2;
  header[12] = header[14] = SIDE & 0xFF;
  header[13] = header[15] = SIDE >> 8;
  header[16] = static_cast<unsigned char>(bits);
  header[17] = bits == 32 ? 8 : 0;  // alpha bits
}

bool writeAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t done = write(fd, bytes, count);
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

bool writeFile(const std::string& name, const unsigned char* header, const unsigned char* pixels,
               size_t count) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, header, HEADER_SIZE) && writeAll(fd, pixels, count);
  return close(fd) == 0 && written;
}

bool makeInputs() {
  std::vector<unsigned char> pixels(fileBytes(32));
  fillRandom(pixels.data(), pixels.size());
  for (int bits : DEPTHS) {
    unsigned char header[HEADER_SIZE];
    makeHeader(header, bits);
    if (!writeFile(inputName(bits), header, pixels.data(), fileBytes(bits))) return false;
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

// The written file is the header and the pixels in blue-green-red order, bottom row first.
bool saveWritesTheImage() {
  std::vector<unsigned char> pixels(outputBytes(24)), expected(HEADER_SIZE + pixels.size());
  fillRandom(pixels.data(), pixels.size());
  makeHeader(expected.data(), 24);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    expected[HEADER_SIZE + i] = pixels[i + 2];
    expected[HEADER_SIZE + i + 1] = pixels[i + 1];
    expected[HEADER_SIZE + i + 2] = pixels[i];
  }
  const std::string name = folder + "/writeout.tga";
  if (saveTga(name.c_str(), SIDE, SIDE, pixels.data()) != TGA_OK) return false;
  std::vector<unsigned char> written(expected.size() + 1);
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = readAll(fd, written.data(), expected.size()) &&
                     read(fd, written.data() + expected.size(), 1) == 0;
  close(fd);
  return whole && memcmp(written.data(), expected.data(), expected.size()) == 0;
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
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    long growth = -1;
    FILE* clear = fopen("/proc/self/clear_refs", "w");
    const bool reset = clear != nullptr && fputs("5", clear) >= 0;
    if (clear != nullptr && fclose(clear) == 0 && reset) {
      const long before = statusKiB("VmRSS");
      TgaImage image = {};
      if (loadTga(inputName(bits).c_str(), image) == TGA_OK) growth = statusKiB("VmHWM") - before;
    }
    _exit(write(channel[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(channel[1]);
  long growth = -1;
  if (child < 0 || read(channel[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return growth;
}

void memcpyOutput(benchmark::State& state, int bits) {
  std::vector<unsigned char> from(outputBytes(bits), 1), to(outputBytes(bits), 2);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void plainRead(benchmark::State& state, int bits) {
  for (auto _ : state) {
    auto* pixels = static_cast<unsigned char*>(malloc(fileBytes(bits)));
    const int fd = open(inputName(bits).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && lseek(fd, HEADER_SIZE, SEEK_SET) == HEADER_SIZE &&
                      readAll(fd, pixels, fileBytes(bits));
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(pixels);
    free(pixels);
    if (!read) state.SkipWithError("plain read failed");
  }
}

void stbLoad(benchmark::State& state, int bits) {
  for (auto _ : state) {
    int width, height, channels;
    unsigned char* pixels = stbi_load(inputName(bits).c_str(), &width, &height, &channels, 0);
    benchmark::DoNotOptimize(pixels);
    if (pixels == nullptr) state.SkipWithError("stbi_load failed");
    stbi_image_free(pixels);
  }
}

void tgaLoad(benchmark::State& state, int bits) {
  for (auto _ : state) {
    TgaImage image = {};
    const TgaResult result = loadTga(inputName(bits).c_str(), image);
    benchmark::DoNotOptimize(image.pixels);
    free(image.pixels);
    if (result != TGA_OK) state.SkipWithError("loadTga failed");
  }
}

void plainWrite(benchmark::State& state) {
  std::vector<unsigned char> pixels(outputBytes(24));
  fillRandom(pixels.data(), pixels.size());
  unsigned char header[HEADER_SIZE];
  makeHeader(header, 24);
  for (auto _ : state)
    if (!writeFile(folder + "/plain.tga", header, pixels.data(), pixels.size()))
      state.SkipWithError("plain write failed");
}

void tgaSave(benchmark::State& state) {
  std::vector<unsigned char> pixels(outputBytes(24));
  fillRandom(pixels.data(), pixels.size());
  const std::string name = folder + "/writeout.tga";
  for (auto _ : state)
    if (saveTga(name.c_str(), SIDE, SIDE, pixels.data()) != TGA_OK)
      state.SkipWithError("saveTga failed");
}

// The console output as usual, with each median kept for the table of ratios.
struct MedianKeeper : benchmark::ConsoleReporter {
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        median[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(REPETITIONS)
      ->ReportAggregatesOnly(true);
}

double ratio(const std::string& over, const std::string& under) {
  const auto top = median.find(over), bottom = median.find(under);
  if (top == median.end() || bottom == median.end() || bottom->second <= 0) return -1;
  return top->second / bottom->second;
}

// One row: the measured ratio, the goal and whether it is met. A negative ratio was not measured.
void printRatio(const char* what, double measured, const char* goal, bool met) {
  if (measured < 0)
    printf("%-44s %8s   %-10s %s\n", what, "-", goal, "not measured");
  else
    printf("%-44s %8.2f   %-10s %s\n", what, measured, goal, met ? "met" : "MISSED");
}

void printTable(const long* peakKiB) {
  printf("\nRatios of medians (%d repetitions, %d x %d images, files in %s)\n", REPETITIONS, SIDE,
         SIDE, folder.c_str());
  printf("%-44s %8s   %-10s %s\n", "", "measured", "goal", "");
  for (int bits : DEPTHS) {
    const std::string depth = std::to_string(bits);
    const std::string label = "loadTga " + depth + "-bit";
    const double limit = bits == 8 ? 2 : 3, faster = bits == 8 ? 2 : 4;
    const double overMemcpy = ratio("loadTga/" + depth, "memcpy/" + depth);
    const double stbOver = ratio("stbi_load/" + depth, "loadTga/" + depth);
    printRatio((label + " / memcpy of the output").c_str(), overMemcpy, bits == 8 ? "<= 2" : "<= 3",
               overMemcpy <= limit);
    printRatio(("stbi_load " + depth + "-bit / loadTga").c_str(), stbOver,
               bits == 8 ? ">= 2" : ">= 4", stbOver >= faster);
    const double overRead = ratio("loadTga/" + depth, "read/" + depth);
    printf("%-44s %8.2f\n", (label + " / plain read of the pixels").c_str(), overRead);
  }
  const double overWrite = ratio("saveTga/24", "write/24");
  printRatio("saveTga 24-bit / plain write", overWrite, "<= 1.25", overWrite <= 1.25);
  for (size_t i = 0; i < sizeof DEPTHS / sizeof DEPTHS[0]; ++i) {
    const double outputMiB = static_cast<double>(outputBytes(DEPTHS[i]) >> 20);
    const std::string what = "peak memory of a " + std::to_string(DEPTHS[i]) +
                             "-bit load, MiB over the " +
                             std::to_string(outputBytes(DEPTHS[i]) >> 20) + " MiB output";
    const double overMiB = peakKiB[i] < 0 ? -1 : static_cast<double>(peakKiB[i]) / 1024 - outputMiB;
    printRatio(what.c_str(), overMiB, "<= 16", overMiB <= 16);
  }
}

void removeFiles() {
  for (int bits : DEPTHS) unlink(inputName(bits).c_str());
  unlink((folder + "/writeout.tga").c_str());
  unlink((folder + "/plain.tga").c_str());
  rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* temporary = getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr ? temporary : "/tmp") + "/tga_bench.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("tga_bench: temporary folder");
    return 1;
  }
  folder = pattern;
  if (!makeInputs()) {
    fprintf(stderr, "tga_bench: cannot write the input files in %s\n", folder.c_str());
    removeFiles();
    return 1;
  }

  // Nothing is timed unless the results are right.
  bool right = saveWritesTheImage();
  for (int bits : DEPTHS) right = loadMatchesStb(bits) && right;
  if (!right) {
    fprintf(stderr, "tga_bench: loadTga or saveTga gives wrong pixels; nothing timed\n");
    removeFiles();
    return 1;
  }
  long peakKiB[sizeof DEPTHS / sizeof DEPTHS[0]];
  for (size_t i = 0; i < sizeof DEPTHS / sizeof DEPTHS[0]; ++i) peakKiB[i] = loadPeakKiB(DEPTHS[i]);

  for (int bits : DEPTHS) {
    const std::string depth = std::to_string(bits);
    configure(benchmark::RegisterBenchmark(("memcpy/" + depth).c_str(), memcpyOutput, bits));
    configure(benchmark::RegisterBenchmark(("read/" + depth).c_str(), plainRead, bits));
    configure(benchmark::RegisterBenchmark(("stbi_load/" + depth).c_str(), stbLoad, bits));
    configure(benchmark::RegisterBenchmark(("loadTga/" + depth).c_str(), tgaLoad, bits));
  }
  configure(benchmark::RegisterBenchmark("write/24", plainWrite));
  configure(benchmark::RegisterBenchmark("saveTga/24", tgaSave));

  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printTable(peakKiB);
  removeFiles();
  return 0;
}
