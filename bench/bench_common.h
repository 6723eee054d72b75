// What both benchmarks need: a clock, the memory state before a fresh process, medians and a
// temporary folder of their own.
#pragma once

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

inline double nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One write a page, and the last byte.
inline void touchPages(unsigned char* bytes, size_t size) {
  for (size_t at = 0; at < size; at += 4096) bytes[at] = 1;
  bytes[size - 1] = 1;
}

// Runs `work` in a child process of its own, so that what it maps goes back when it ends, and
// returns the value it gave, or `failed` when there is none.
template <typename Value, typename Work>
Value inChild(Work work, Value failed) {
  int channel[2];
  if (pipe(channel) != 0) return failed;
  const pid_t child = fork();
  if (child == 0) {
    const Value value = work();
    _exit(write(channel[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  close(channel[1]);
  Value value = failed;
  if (child < 0 || read(channel[0], &value, sizeof value) != sizeof value) value = failed;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return value;
}

const size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// `size` bytes mapped with huge pages asked for, not yet touched; nullptr when there are none.
inline unsigned char* mapHugePages(size_t size) {
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
  madvise(bytes, size, MADV_HUGEPAGE);
  return static_cast<unsigned char*>(bytes);
}

// Maps `size` bytes with huge pages asked for and faults them in: the milliseconds that took,
// or -1. The mapping stays until the process ends.
inline double faultInHugePages(size_t size) {
  unsigned char* bytes = mapHugePages(size);
  if (bytes == nullptr) return -1;
  const double start = nowMs();
  touchPages(bytes, size);
  return nowMs() - start;
}

inline bool moveToProcessor(size_t processor) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// A process that faults in 1 GiB of huge pages and ends: what it frees is memory freed a moment
// ago for whatever comes next. Memory idle for a few seconds may have gone back to the host of a
// virtual machine, and costs several times as much to fault in again. Each processor keeps
// pages of its own that it frees and hands out first: so every processor this process may run
// on faults in and frees a share, all faulted before any is freed. (From one processor, a
// fresh process's threads on the others met pages gone back to the host after an idle.)
inline void primeMemory() {
  inChild(
      [] {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 0)
          return faultInHugePages(size_t{1} << 30);
        const size_t share =
            ((size_t{1} << 30) / static_cast<size_t>(CPU_COUNT(&allowed)) + HUGE_PAGE_BYTES - 1) &
            ~(HUGE_PAGE_BYTES - 1);
        std::vector<std::pair<size_t, unsigned char*>> shares;
        for (size_t processor = 0; processor < CPU_SETSIZE; ++processor)
          if (CPU_ISSET(processor, &allowed) && moveToProcessor(processor)) {
            unsigned char* bytes = mapHugePages(share);
            if (bytes != nullptr) touchPages(bytes, share);
            shares.emplace_back(processor, bytes);
          }
        for (const auto& each : shares)
          if (each.second != nullptr && moveToProcessor(each.first)) munmap(each.second, share);
        return 0.0;
      },
      -1.0);
}

// The median, or -1 when there is none or a run failed (a negative value).
inline double median(std::vector<double> values) {
  if (values.empty()) return -1;
  for (double value : values)
    if (value < 0) return -1;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A new folder under $TMPDIR (or /tmp) named after the benchmark; empty when none can be made.
inline std::string makeFolder(const char* benchmark) {
  const char* temporary = getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr ? temporary : "/tmp") + "/" + benchmark + ".XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) return pattern;
  perror(benchmark);
  return "";
}

// What an interrupted benchmark removes: its files (hundreds of MiB) and its folder, kept as
// plain text so that the signal handler needs nothing but system calls.
const int MAX_REMOVED = 16;
inline char removedPaths[MAX_REMOVED + 1][PATH_MAX];  // the files, then the folder last
inline int removedCount = 0;
inline pid_t removingProcess = 0;
// A measuring child that must end before the folder can go; 0 while there is none.
inline volatile pid_t measuringChild = 0;
// Servers of the benchmark's own (its X servers), ended with it; 0 where there is none. They get
// SIGTERM, so that they remove their own sockets and lock files.
const int MAX_SERVERS = 2;
inline volatile pid_t serverProcesses[MAX_SERVERS] = {};

inline void removeFilesAndEnd(int signal) {
  if (getpid() == removingProcess) {
    const pid_t child = measuringChild;
    if (child > 0 && kill(child, SIGKILL) == 0) waitpid(child, nullptr, 0);
    for (int i = 0; i < MAX_SERVERS; ++i) {
      const pid_t server = serverProcesses[i];
      if (server > 0 && kill(server, SIGTERM) == 0) waitpid(server, nullptr, 0);
    }
    for (int i = 0; i < removedCount; ++i) unlink(removedPaths[i]);
    rmdir(removedPaths[MAX_REMOVED]);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// On SIGINT or SIGTERM, the measuring child and the servers are ended, `files` and then `folder`
// are removed, and the process ends as the signal would have ended it.
inline void removeOnInterrupt(const std::vector<std::string>& files, const std::string& folder) {
  removedCount = 0;
  for (const std::string& file : files)
    if (removedCount < MAX_REMOVED && file.size() < PATH_MAX)
      strcpy(removedPaths[removedCount++], file.c_str());
  if (folder.size() < PATH_MAX) strcpy(removedPaths[MAX_REMOVED], folder.c_str());
  removingProcess = getpid();
  signal(SIGINT, removeFilesAndEnd);
  signal(SIGTERM, removeFilesAndEnd);
}

// The table of goals: one row per figure, its goal and whether it is met.
inline const char* const GOAL_ROW = "%-74s %9s   %-10s %s\n";
// A figure without a goal, beside them.
inline const char* const GOAL_VALUE_ROW = "%-74s %9.2f\n";

inline void printHeading() { printf(GOAL_ROW, "", "measured", "goal", ""); }

// A negative figure was not measured.
inline void printRow(const std::string& what, double measured, const char* goal, bool met) {
  char value[32] = "-";
  if (measured >= 0) snprintf(value, sizeof value, "%.2f", measured);
  printf(GOAL_ROW, what.c_str(), value, goal,
         measured < 0 ? "not measured"
         : met        ? "met"
                      : "short");
}
