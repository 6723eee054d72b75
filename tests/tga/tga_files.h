// Files on disk for the reader's and writer's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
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

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
