// Temporary folders and whole-file helpers for the tool's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace isp::testing {

// The shared temporary folder (kept when the test failed).
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("isp_test") {}
};

// A file that cannot be opened reads as "", just like an empty one, so check existence separately
// where that matters.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content; the stream closes on return, so the bytes can be read back at
// once.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that vary from position to position (and hit the yEnc escapes).
inline std::vector<uint8_t> Pattern(size_t n, unsigned seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345;
    // Bits 16 to 23 are used because the low byte of x repeats every 256 steps.
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace isp::testing
