/*
 * Keeps the written bytes in a growing buffer and dumps that buffer to a binary file.
 */
#include "memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bootloader {

bool Memory::Write(size_t offset, const uint8_t* data, size_t n) {
  // Subtracting only once the offset is known to fit keeps a huge n from wrapping the check.
  if (offset > capacity_ || n > capacity_ - offset) return false;
  if (offset + n > bytes_.size()) bytes_.resize(offset + n, fill_);
  std::memcpy(bytes_.data() + offset, data, n);
  return true;
}

bool Memory::SaveTo(const std::string& path, std::string& error) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  size_t put = bytes_.empty() ? 0 : std::fwrite(bytes_.data(), 1, bytes_.size(), f);
  bool ok = put == bytes_.size();
  // Buffered bytes may be flushed only here, so a full disk can first show as a failed close.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) error = path + ": write failed";
  return ok;
}

}  // namespace bootloader
