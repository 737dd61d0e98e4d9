// An image as the list validation accepted it, and the checks that make
// sure the bytes sent later are those bytes: the file is read once more
// just before anything goes to the projector, and what is sent comes from
// that reading, never from the file again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upg {

struct ValidatedImage {
  std::string path;   // as the list named it (folder of the list + name)
  uint64_t size = 0;  // bytes
  int64_t sum = 0;    // sum of all bytes
};

// The image's bytes when the file still has the validated size and sum;
// nothing when it cannot be read, or has changed in any way the check sees.
std::optional<std::vector<uint8_t>> ReadValidatedImage(const ValidatedImage& image);

// Writes `bytes` to a new file at `path` (replacing an old one) and reads it
// back; true only when the file then holds exactly these bytes.
bool WriteImageCopy(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace upg
