// Files on disk for the reader's and writer's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tga_builder.h"

// The file at `path` holds the first `length` bytes of `bytes`, or all of them.
inline void writeFile(const std::string& path, const Bytes& bytes, size_t length = SIZE_MAX) {
  length = std::min(length, bytes.size());
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, length, file), length);
  ASSERT_EQ(fclose(file), 0);
}

// The file's bytes, or none where it cannot be read. In blocks: a byte at a time takes seconds
// for the larger files under the sanitizers.
inline Bytes readFile(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  unsigned char block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  fclose(file);
  return bytes;
}

// A child still running after this long is ended by an alarm: a call that blocks (an open of a
// FIFO that waits for its other end) fails its test within seconds instead of hanging the run.
const unsigned CHILD_SECONDS = 10;

// Runs `body` in a child process and gives back its exit status, or -1 when it did not exit.
inline int inChild(const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(CHILD_SECONDS);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
