// The pixel conversions. Each works in fixed-size steps that the compiler's vectoriser turns
// into a few vector instructions; nothing here is written for one processor by hand.
#include "tga/pixel_order.h"

#include <cstdint>
#include <cstring>
#include <utility>

// Each conversion is built for AVX2 processors as well, and the build to use is picked when the
// program starts. The benchmark builds them without the AVX2 builds too, to show what those are
// worth.
#ifndef TGA_WITHOUT_VECTOR_CLONES
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

namespace {

// Five pixels, bytes 0 to 14 of `in`, with blue and red traded, into `out`; byte 15 as it was.
inline void swapFivePixels(const unsigned char* in, unsigned char* out) {
  const unsigned char swapped[16] = {in[2], in[1],  in[0],  in[5], in[4],  in[3],  in[8],  in[7],
                                     in[6], in[11], in[10], in[9], in[14], in[13], in[12], in[15]};
  memcpy(out, swapped, sizeof swapped);
}

// Byte 0 of `in` as it was, then bytes 1 to 15, five pixels, with blue and red traded.
inline void swapFivePixelsAfterAByte(const unsigned char* in, unsigned char* out) {
  const unsigned char swapped[16] = {in[0], in[3], in[2],  in[1],  in[6],  in[5],  in[4],  in[9],
                                     in[8], in[7], in[12], in[11], in[10], in[15], in[14], in[13]};
  memcpy(out, swapped, sizeof swapped);
}

// COUNT words at once. All of `in` is read before `out` is written, so `out` may run into `in`.
template <size_t COUNT>
inline void expandWords(const unsigned char* in, unsigned char* out) {
  uint16_t words[COUNT];
  memcpy(words, in, sizeof words);
  unsigned char red[COUNT], green[COUNT], blue[COUNT];
  for (size_t i = 0; i < COUNT; ++i) {
    red[i] = static_cast<unsigned char>(words[i] >> 7 & 0xF8);
    green[i] = static_cast<unsigned char>(words[i] >> 2 & 0xF8);
    blue[i] = static_cast<unsigned char>(words[i] << 3 & 0xF8);
  }
  unsigned char rgb[3 * COUNT];
  for (size_t i = 0; i < COUNT; ++i) {
    rgb[3 * i] = red[i];
    rgb[3 * i + 1] = green[i];
    rgb[3 * i + 2] = blue[i];
  }
  memcpy(out, rgb, sizeof rgb);
}

// COUNT grey-and-alpha pairs at once, read whole before `out` is written, as in expandWords.
template <size_t COUNT>
inline void expandGreys(const unsigned char* in, unsigned char* out) {
  unsigned char pairs[2 * COUNT];
  memcpy(pairs, in, sizeof pairs);
  unsigned char rgb[3 * COUNT];
  for (size_t i = 0; i < COUNT; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pairs[2 * i];
  memcpy(out, rgb, sizeof rgb);
}

// Five pixels (sixteen bytes, the last one the next pixel's) a step. The next step's bytes are
// loaded before this step's are stored: loading bytes that a store has just written in part
// stalls the processor.
VECTOR_CLONES void swap24(unsigned char* pixels, size_t count) {
  size_t done = 0;
  if (count > 5) {
    unsigned char step[16];
    memcpy(step, pixels, sizeof step);
    for (; count - done > 10; done += 5) {
      unsigned char next[16];
      memcpy(next, pixels + 3 * done + 15, sizeof next);
      swapFivePixels(step, pixels + 3 * done);
      memcpy(step, next, sizeof step);
    }
    swapFivePixels(step, pixels + 3 * done);
    done += 5;
  }
  for (unsigned char* pixel = pixels + 3 * done; done < count; ++done, pixel += 3)
    std::swap(pixel[0], pixel[2]);
}

// Sixteen swapped bytes, stored back into the pixels and into the copy at `offset`.
inline void storeSwapped(const unsigned char* swapped, unsigned char* pixels, unsigned char* copy,
                         size_t offset) {
  memcpy(pixels + offset, swapped, 16);
  memcpy(copy + offset, swapped, 16);
}

// Pixels `from` to `to` - 1 one at a time, swapped in place and stored into the copy.
inline void swapEachCopying(unsigned char* pixels, unsigned char* copy, size_t from, size_t to) {
  for (size_t done = from; done < to; ++done) {
    unsigned char* pixel = pixels + 3 * done;
    std::swap(pixel[0], pixel[2]);
    memcpy(copy + 3 * done, pixel, 3);
  }
}

// swap24, the result also stored into `copy`, from the start up.
VECTOR_CLONES void swap24CopyingUpwards(unsigned char* pixels, unsigned char* copy, size_t count) {
  size_t done = 0;
  if (count > 5) {
    unsigned char step[16], swapped[16];
    memcpy(step, pixels, sizeof step);
    for (; count - done > 10; done += 5) {
      unsigned char next[16];
      memcpy(next, pixels + 3 * done + 15, sizeof next);
      swapFivePixels(step, swapped);
      storeSwapped(swapped, pixels, copy, 3 * done);
      memcpy(step, next, sizeof step);
    }
    swapFivePixels(step, swapped);
    storeSwapped(swapped, pixels, copy, 3 * done);
    done += 5;
  }
  // The byte that each step stored as it was is this pixel's first, or a later step's.
  swapEachCopying(pixels, copy, done, count);
}

// The same from the end down: a step is the last byte of the pixel below and the five pixels
// above it, so that the byte stored as it was belongs to a pixel still to come.
VECTOR_CLONES void swap24CopyingDownwards(unsigned char* pixels, unsigned char* copy,
                                          size_t count) {
  size_t left = count;  // pixels 0 to left - 1 are still to be swapped
  if (count > 5) {
    left = count - 5;
    unsigned char step[16], swapped[16];
    memcpy(step, pixels + 3 * left - 1, sizeof step);
    for (; left > 5; left -= 5) {
      unsigned char next[16];
      memcpy(next, pixels + 3 * left - 16, sizeof next);
      swapFivePixelsAfterAByte(step, swapped);
      storeSwapped(swapped, pixels, copy, 3 * left - 1);
      memcpy(step, next, sizeof step);
    }
    swapFivePixelsAfterAByte(step, swapped);
    storeSwapped(swapped, pixels, copy, 3 * left - 1);
  }
  swapEachCopying(pixels, copy, 0, left);
}

// Four pixels a step.
VECTOR_CLONES void swap32(unsigned char* pixels, size_t count) {
  size_t done = 0;
  for (unsigned char* step = pixels; count - done >= 4; done += 4, step += 16) {
    unsigned char v[16];
    memcpy(v, step, sizeof v);
    const unsigned char swapped[16] = {v[2],  v[1], v[0], v[3],  v[6],  v[5],  v[4],  v[7],
                                       v[10], v[9], v[8], v[11], v[14], v[13], v[12], v[15]};
    memcpy(step, swapped, sizeof swapped);
  }
  for (unsigned char* pixel = pixels + 4 * done; done < count; ++done, pixel += 4)
    std::swap(pixel[0], pixel[2]);
}

// Sixteen pixels a step: the vectoriser does eight or thirty-two much worse.
VECTOR_CLONES void expand1555(const unsigned char* in, unsigned char* out, size_t count) {
  size_t done = 0;
  for (; count - done >= 16; done += 16) expandWords<16>(in + 2 * done, out + 3 * done);
  for (; done < count; ++done) expandWords<1>(in + 2 * done, out + 3 * done);
}

// Sixteen pixels a step, as for the 5-5-5 words.
VECTOR_CLONES void expandGrey16(const unsigned char* in, unsigned char* out, size_t count) {
  size_t done = 0;
  for (; count - done >= 16; done += 16) expandGreys<16>(in + 2 * done, out + 3 * done);
  for (; done < count; ++done) expandGreys<1>(in + 2 * done, out + 3 * done);
}

}  // namespace

// The entry points are plain functions: each compiler resolves the clones of a function that
// only this file calls.
void swapRedBlue24(unsigned char* pixels, size_t count) { swap24(pixels, count); }

void swapRedBlue24Copying(unsigned char* pixels, unsigned char* copy, size_t count) {
  // A load waits on an earlier store that its bytes seem to overlap as far as the addresses
  // within a 4 KiB page show. Going down, the loads move ever lower, so the copy's stores must
  // land above their source within a page: where `copy` lies less than half a page past
  // `pixels` there. Going up, below. (The stores into `pixels` land on bytes already read.)
  const uintptr_t ahead =
      (reinterpret_cast<uintptr_t>(copy) - reinterpret_cast<uintptr_t>(pixels)) % 4096;
  if (ahead < 2048)
    swap24CopyingDownwards(pixels, copy, count);
  else
    swap24CopyingUpwards(pixels, copy, count);
}

void swapRedBlue32(unsigned char* pixels, size_t count) { swap32(pixels, count); }

void expandXrgb1555(const unsigned char* in, unsigned char* out, size_t count) {
  expand1555(in, out, count);
}

void expandGreyAlpha(const unsigned char* in, unsigned char* out, size_t count) {
  expandGrey16(in, out, count);
}
