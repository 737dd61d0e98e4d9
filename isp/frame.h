// ISP frames of 16-bit words and their two line encodings.
//
// A frame is N+3 words (N = 0..15): word 0 holds N in bits 15-12 and the
// code in bits 11-0, N+1 parameter words follow, and the last word makes the
// sum of all words zero modulo 65536. Words travel low byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace isp {

constexpr size_t kFrameWords = 18;
constexpr size_t kFrameBytes = 2 * kFrameWords;
using Frame = std::array<uint16_t, kFrameWords>;

// Command words (word 0 of each command frame).
constexpr uint16_t ISP_DATA = 0xF501;
constexpr uint16_t ISP_SETUP = 0x5502;
constexpr uint16_t ISP_CLOSE = 0x0503;
constexpr uint16_t ISP_YENC = 0x0504;
constexpr uint16_t ISP_PROBE = 0x050E;
constexpr uint16_t ISP_READ = 0x0639;

// Operation word of ISP_SETUP.
constexpr uint16_t OP_WRITE_SRAM = 0x0000;
constexpr uint16_t OP_WRITE_FLASH = 0x0100;
constexpr uint16_t OP_READ_DATA = 0x0200;
constexpr uint16_t OP_READ_SUM = 0x0300;

inline uint16_t FrameCode(uint16_t word0) { return word0 & 0x0FFF; }
// N+3: the number of words of the frame whose word 0 is given.
inline size_t FrameLength(uint16_t word0) { return static_cast<size_t>(word0 >> 12) + 3; }

// Two's complement of the 16-bit sum of `count` words.
uint16_t FrameSum(const uint16_t* words, size_t count);

// A frame without parameters other than a zero word 1 (probe, yEnc switch,
// close, read). The checksum is filled in when the frame is sent.
Frame MakeCommand(uint16_t word0);
Frame MakeSetup(uint16_t operation, uint16_t device, uint32_t start, uint32_t length);
// A data frame carrying 32 bytes, each word from two bytes, low byte first.
Frame MakeData(const uint8_t* bytes32);

// Host to device: '=' 'G', every byte encoded, CR. `out` must hold
// 3 + 2 * len bytes. Returns the line length.
size_t YencEncode(const uint8_t* in, size_t len, uint8_t* out);

// Decodes `len` encoded bytes (what lies between the channel letter and the
// CR) into `out`, which must hold `len` bytes. Returns the decoded length.
size_t YencDecode(const uint8_t* in, size_t len, uint8_t* out);

}  // namespace isp
