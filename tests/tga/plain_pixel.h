// One pixel from file order to memory order, written the plain way: the model that the reader's
// tests and its fuzz target judge the reader by.
#pragma once

#include <cstdint>

// A 16-bit grey file (type 3) holds a grey byte and an alpha byte; 16-bit colour is 5-5-5.
inline void decodePixelPlainly(const uint8_t* in, unsigned type, unsigned bits,
                               unsigned char* out) {
  switch (bits) {
    case 8:
      out[0] = in[0];
      break;
    case 16: {
      if (type == 3) {
        out[0] = out[1] = out[2] = in[0];
        break;
      }
      const unsigned word = in[0] | static_cast<unsigned>(in[1]) << 8;
      out[0] = static_cast<unsigned char>((word >> 10 & 31) << 3);
      out[1] = static_cast<unsigned char>((word >> 5 & 31) << 3);
      out[2] = static_cast<unsigned char>((word & 31) << 3);
      break;
    }
    default:
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (bits == 32) out[3] = in[3];
  }
}
