#include "upgrader/common/validated_image.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace upg {

namespace {

int64_t SumOf(const std::vector<uint8_t>& bytes) {
  int64_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadValidatedImage(const ValidatedImage& image) {
  if (image.path.empty()) return std::nullopt;
  std::ifstream in(image.path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than expected is asked for, so a file that has grown is seen.
  std::vector<uint8_t> bytes(image.size + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad() || static_cast<uint64_t>(in.gcount()) != image.size) return std::nullopt;
  bytes.resize(image.size);
  if (SumOf(bytes) != image.sum) return std::nullopt;
  return bytes;
}

bool WriteImageCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::remove(path.c_str());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  }
  std::ifstream back(path, std::ios::binary);
  std::vector<uint8_t> read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  return read.size() == bytes.size() && std::equal(read.begin(), read.end(), bytes.begin());
}

}  // namespace upg
