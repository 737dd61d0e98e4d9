/*
 * Builds command, setup and data frames and converts bytes to and from yEnc. The frame makers
 * leave the checksum word zero; FrameSum gives the value that belongs there. No state is kept
 * between calls.
 */
#include "isp/frame.h"

namespace isp {

uint16_t FrameSum(const uint16_t* words, size_t count) {
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  // Words 0x0001 and 0x0002 sum to 3 and give 0xFFFD, which brings the total back to zero.
  return static_cast<uint16_t>(-sum);
}

Frame MakeCommand(uint16_t word0) {
  Frame f{};
  f[0] = word0;
  return f;
}

Frame MakeSetup(uint16_t operation, uint16_t device, uint32_t start, uint32_t length) {
  Frame f{};
  f[0] = ISP_SETUP;
  f[1] = operation;
  f[2] = device;
  f[3] = static_cast<uint16_t>(start);
  f[4] = static_cast<uint16_t>(start >> 16);
  f[5] = static_cast<uint16_t>(length);
  f[6] = static_cast<uint16_t>(length >> 16);
  return f;
}

Frame MakeData(const uint8_t* bytes32) {
  Frame f{};
  f[0] = ISP_DATA;
  for (size_t i = 0; i < 16; ++i)
    f[1 + i] = static_cast<uint16_t>(bytes32[2 * i] | (bytes32[2 * i + 1] << 8));
  return f;
}

size_t YencEncode(const uint8_t* in, size_t len, uint8_t* out) {
  size_t n = 0;
  out[n++] = '=';
  out[n++] = 'G';
  for (size_t i = 0; i < len; ++i) {
    uint8_t e = static_cast<uint8_t>(in[i] + 42);
    // Byte 0x13 shifts to 0x3D, the escape sign itself, so it leaves as '=' 0x7D. Escaping 0x0D
    // keeps the closing CR unique in the line.
    if (e == 0x00 || e == 0x09 || e == 0x0A || e == 0x0D || e == 0x3D) {
      out[n++] = '=';
      out[n++] = static_cast<uint8_t>(e + 64);
    } else {
      out[n++] = e;
    }
  }
  out[n++] = '\r';
  return n;
}

size_t YencDecode(const uint8_t* in, size_t len, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t x = in[i];
    if (x == '=') {
      // An escape at the very end has no byte to take.
      if (++i == len) break;
      // Undoes both shifts modulo 256: 0x7D gives back 0x13.
      out[n++] = static_cast<uint8_t>(in[i] - 64 - 42);
    } else {
      out[n++] = static_cast<uint8_t>(x - 42);
    }
  }
  return n;
}

}  // namespace isp
