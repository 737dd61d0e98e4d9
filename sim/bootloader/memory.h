// A device memory of the emulated scaler: the SRAM or one flash device.
// Storage grows with the highest byte written, up to a fixed capacity;
// bytes never written read as the fill value (0xFF for erased flash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bootloader {

constexpr size_t kDeviceCapacity = 8u * 1024u * 1024u;

class Memory {
 public:
  explicit Memory(uint8_t fill, size_t capacity = kDeviceCapacity)
      : fill_(fill), capacity_(capacity) {}

  // Writes `n` bytes at `offset`; false (nothing written) past the capacity.
  bool Write(size_t offset, const uint8_t* data, size_t n);
  uint8_t At(size_t offset) const {
    return offset < bytes_.size() ? bytes_[offset] : fill_;
  }
  // The bytes from 0 to the highest byte ever written.
  const std::vector<uint8_t>& Contents() const { return bytes_; }
  size_t capacity() const { return capacity_; }
  uint8_t fill() const { return fill_; }

  // Writes Contents() to `path`; false with `error` set when that fails.
  bool SaveTo(const std::string& path, std::string& error) const;

 private:
  uint8_t fill_;
  size_t capacity_;
  std::vector<uint8_t> bytes_;
};

}  // namespace bootloader
