// Temporary upgrade lists and images for the tests: sparse zero-filled
// images of any size, with a few bytes set where a checksum matters.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace upg::testfix {

// The shared temporary folder (kept when the test failed).
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("upg-list") {}
};

// Bytes that give a wanted byte sum: as many 0xFF as fit, then the rest.
inline std::vector<uint8_t> BytesWithSum(int64_t sum) {
  std::vector<uint8_t> b(static_cast<size_t>(sum / 255), 0xFF);
  if (sum % 255) b.push_back(static_cast<uint8_t>(sum % 255));
  return b;
}

// A file of `size` bytes, zero apart from `head` at its start; sparse.
inline void WriteImage(const std::string& path, uint64_t size, const std::vector<uint8_t>& head = {}) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path);
  if (!head.empty() && ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
    throw std::runtime_error("write " + path);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate " + path);
  ::close(fd);
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A list that passes: up.bin and sc.bin of zeros (sum 0, "0000").
inline std::string ValidList(const TempDir& d, const std::string& upName = "up.bin") {
  WriteImage(d / upName, 262144);
  WriteImage(d / "sc.bin", 2500000);
  std::string list = d / "list.txt";
  WriteText(list, "[uP]" + upName + "\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n");
  return list;
}

}  // namespace upg::testfix
