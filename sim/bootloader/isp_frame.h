// Frames of 16-bit words as the scaler's boot loader sees them on its serial
// line, and the two line encodings (bare bytes and yEnc lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bootloader {

// Command codes (low 12 bits of word 0).
constexpr uint16_t kCodeData = 0x501;
constexpr uint16_t kCodeSetup = 0x502;
constexpr uint16_t kCodeClose = 0x503;
constexpr uint16_t kCodeYenc = 0x504;
constexpr uint16_t kCodeProbe = 0x50E;
constexpr uint16_t kCodeRead = 0x639;

// Operation word of a set-up frame.
constexpr uint16_t kOpWriteSram = 0x0000;
constexpr uint16_t kOpWriteFlash = 0x0100;
constexpr uint16_t kOpReadData = 0x0200;
constexpr uint16_t kOpReadSum = 0x0300;

// Status values carried in the code field of a response.
constexpr uint16_t kStatusOk = 0;
constexpr uint16_t kStatusError = 1;
constexpr uint16_t kStatusRefused = 2;

constexpr size_t kMaxWords = 18;  // N = 15: 18 words, 36 bytes

// Word count of a frame whose word 0 is `w0`: N + 3.
inline size_t FrameWords(uint16_t w0) { return (w0 >> 12) + 3u; }

// Two's complement of the sum of `words`, so that a whole frame adds up to 0.
uint16_t FrameSum(const uint16_t* words, size_t n);

// Builds a frame: word 0 from N and `code`, the parameters, the checksum.
std::vector<uint16_t> MakeFrame(uint16_t code, const std::vector<uint16_t>& params);

// Words low byte first.
std::vector<uint8_t> FrameBytes(const std::vector<uint16_t>& frame);

// Reads little-endian words from a byte string whose length is even and
// equals 2 * (N + 3) with N from its first word; nothing otherwise.
std::optional<std::vector<uint16_t>> ParseFrame(const uint8_t* bytes, size_t n);

// True when all words of the frame add up to 0 modulo 65536.
bool SumIsRight(const std::vector<uint16_t>& frame);

// One yEnc line: '=', `channel`, the encoded bytes, CR. Bytes are offset by
// 42; NUL, TAB, LF, CR and '=' after the offset are escaped with '=' and a
// further offset of 64.
std::vector<uint8_t> YencLine(const std::vector<uint8_t>& bytes, uint8_t channel = 'G');

// Decodes the encoded part of a line (between the channel letter and CR).
std::vector<uint8_t> YencDecode(const uint8_t* text, size_t n);

}  // namespace bootloader
