// Files for the reader's and writer's tests, built byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

inline Bytes operator+(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

inline unsigned char lowByte(int value) { return static_cast<unsigned char>(value & 0xFF); }
inline unsigned char highByte(int value) { return static_cast<unsigned char>((value >> 8) & 0xFF); }

// An 18-byte header without image ID or colour map.
inline Bytes tgaHeader(int type, int width, int height, int bits, int descriptor = 0) {
  Bytes bytes(18, 0);
  bytes[2] = lowByte(type);
  bytes[12] = lowByte(width);
  bytes[13] = highByte(width);
  bytes[14] = lowByte(height);
  bytes[15] = highByte(height);
  bytes[16] = lowByte(bits);
  bytes[17] = lowByte(descriptor);
  return bytes;
}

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
