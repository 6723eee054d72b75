// Conversions between the file's pixel order and memory's, shared by the reader and the writer.
#pragma once

#include <cstddef>

// Blue-green-red to red-green-blue in place, or back: the same trade of bytes 0 and 2.
void swapRedBlue24(unsigned char* pixels, size_t count);

// swapRedBlue24, the result also copied into `copy` (`count` pixels that do not overlap
// `pixels`) in the same pass.
void swapRedBlue24Copying(unsigned char* pixels, unsigned char* copy, size_t count);

// Blue-green-red-alpha to red-green-blue-alpha in place, or back.
void swapRedBlue32(unsigned char* pixels, size_t count);

// Little-endian 16-bit words (bit 15 unused, then 5 bits each of red, green and blue) to
// red-green-blue bytes, each value shifted left by 3. `in` may lie inside `out`, `count` bytes
// or more after its start: the output then never reaches words that are still to be read.
void expandXrgb1555(const unsigned char* in, unsigned char* out, size_t count);

// Grey-and-alpha byte pairs to three bytes of the grey each; the alpha is dropped. `in` may lie
// inside `out` as for expandXrgb1555.
void expandGreyAlpha(const unsigned char* in, unsigned char* out, size_t count);
