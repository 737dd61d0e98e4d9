/*
 * Converts between words, bytes and yEnc text for the boot loader's frames. Outgoing data runs
 * from MakeFrame through FrameBytes and, on a yEnc link, YencLine; incoming text runs through
 * YencDecode to ParseFrame. ParseFrame checks only the length, so SumIsRight has to follow before
 * the contents count.
 */
#include "isp_frame.h"

namespace bootloader {

uint16_t FrameSum(const uint16_t* words, size_t n) {
  uint16_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  // For words 0x0000 and 0x0501 this gives 0xFAFF, which brings the total to 0x10000, or 0 in 16
  // bits.
  return static_cast<uint16_t>(0u - sum);
}

std::vector<uint16_t> MakeFrame(uint16_t code, const std::vector<uint16_t>& params) {
  // N counts the parameter words less one; a frame has at least one.
  std::vector<uint16_t> f;
  // N has four bits, which limits a frame to 16 parameters.
  size_t n = params.empty() ? 0 : params.size() - 1;
  f.push_back(static_cast<uint16_t>((n << 12) | (code & 0x0FFF)));
  if (params.empty()) f.push_back(0);
  f.insert(f.end(), params.begin(), params.end());
  f.push_back(FrameSum(f.data(), f.size()));
  return f;
}

std::vector<uint8_t> FrameBytes(const std::vector<uint16_t>& frame) {
  std::vector<uint8_t> b;
  b.reserve(frame.size() * 2);
  for (uint16_t w : frame) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  return b;
}

std::optional<std::vector<uint16_t>> ParseFrame(const uint8_t* bytes, size_t n) {
  // Three words are the minimum; this also guards the read of word 0.
  if (n < 6 || n % 2 != 0) return std::nullopt;
  uint16_t w0 = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  if (FrameWords(w0) * 2 != n) return std::nullopt;
  std::vector<uint16_t> f(n / 2);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return f;
}

bool SumIsRight(const std::vector<uint16_t>& frame) {
  uint16_t sum = 0;
  for (uint16_t w : frame) sum = static_cast<uint16_t>(sum + w);
  // An empty frame would add up to 0 too.
  return !frame.empty() && sum == 0;
}

std::vector<uint8_t> YencLine(const std::vector<uint8_t>& bytes, uint8_t channel) {
  std::vector<uint8_t> line;
  line.reserve(bytes.size() * 2 + 3);
  line.push_back('=');
  line.push_back(channel);
  for (uint8_t b : bytes) {
    uint8_t e = static_cast<uint8_t>(b + 42);
    // 0x13 becomes 0x3D, so it is sent as '=' and 0x7D.
    if (e == 0x00 || e == 0x09 || e == 0x0A || e == 0x0D || e == 0x3D) {
      line.push_back('=');
      line.push_back(static_cast<uint8_t>(e + 64));
    } else {
      line.push_back(e);
    }
  }
  line.push_back('\r');
  return line;
}

std::vector<uint8_t> YencDecode(const uint8_t* text, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The bounds test keeps a final '=' from reading past the end.
    if (text[i] == '=' && i + 1 < n) {
      ++i;
      out.push_back(static_cast<uint8_t>(text[i] - 64 - 42));
    } else {
      out.push_back(static_cast<uint8_t>(text[i] - 42));
    }
  }
  return out;
}

}  // namespace bootloader
