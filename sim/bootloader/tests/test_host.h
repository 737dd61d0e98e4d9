// The host side of the line, as small helpers for the tests: builds command
// frames in either encoding and takes responses apart. The yEnc lines are
// the tests' own (tests/support/yenc.h), so the emulator's codec is checked
// against them rather than against itself.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "isp_frame.h"
#include "tests/support/yenc.h"

namespace bootloader::test {

// The 32-bit start and length travel as two words each, low half first: a start of 0x12345 becomes
// 0x2345, 0x0001.
inline std::vector<uint16_t> SetupFrame(uint16_t op, uint16_t device, uint32_t start, uint32_t len) {
  return MakeFrame(kCodeSetup, {op, device, static_cast<uint16_t>(start & 0xFFFF),
                                static_cast<uint16_t>(start >> 16),
                                static_cast<uint16_t>(len & 0xFFFF),
                                static_cast<uint16_t>(len >> 16)});
}

// The payload is 16 words, 32 bytes, whatever is left of the image, so callers step `pos` by 32.
// Bytes past the end are sent as 0: with a 33-byte image and `pos` 32, only the first low byte
// comes from the image.
inline std::vector<uint16_t> Data(const std::vector<uint8_t>& image, size_t pos) {
  std::vector<uint16_t> w(16);
  for (size_t i = 0; i < 16; ++i) {
    uint8_t lo = pos + 2 * i < image.size() ? image[pos + 2 * i] : 0;
    uint8_t hi = pos + 2 * i + 1 < image.size() ? image[pos + 2 * i + 1] : 0;
    // Low byte first: image bytes 34 12 make the word 0x1234.
    w[i] = static_cast<uint16_t>(lo | (hi << 8));
  }
  return MakeFrame(kCodeData, w);
}

inline std::vector<uint16_t> Simple(uint16_t code) { return MakeFrame(code, {0}); }

inline std::vector<uint8_t> Raw(const std::vector<uint16_t>& f) { return FrameBytes(f); }
inline std::vector<uint8_t> Line(const std::vector<uint16_t>& f) {
  return testsupport::yenc::Line(FrameBytes(f), 'G');
}

struct Response {
  uint8_t channel = 0;  // 0 for a bare frame
  std::vector<uint16_t> words;
  bool sum_right = false;
  // Drops the top four bits, so 0x5003 gives 0x003; `words` must not be empty.
  uint16_t status() const { return words[0] & 0x0FFF; }
};

// Takes every response out of `bytes`: yEnc lines when `yenc`, else bare
// frames one after another.
inline std::vector<Response> Responses(const std::vector<uint8_t>& bytes, bool yenc) {
  std::vector<Response> r;
  size_t i = 0;
  while (i < bytes.size()) {
    Response one;
    if (yenc) {
      if (bytes[i] != '=' || i + 1 >= bytes.size()) break;
      size_t cr = i + 2;
      while (cr < bytes.size() && bytes[cr] != '\r') ++cr;
      if (cr == bytes.size()) break;
      one.channel = bytes[i + 1];
      auto dec = testsupport::yenc::Decode(bytes.data() + i + 2, cr - i - 2).bytes;
      auto f = ParseFrame(dec.data(), dec.size());
      if (!f) break;
      one.words = *f;
      i = cr + 1;
    } else {
      if (bytes.size() - i < 2) break;
      size_t n = FrameWords(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))) * 2;
      if (bytes.size() - i < n) break;
      one.words = *ParseFrame(bytes.data() + i, n);
      i += n;
    }
    one.sum_right = SumIsRight(one.words);
    r.push_back(one);
  }
  return r;
}

}  // namespace bootloader::test
