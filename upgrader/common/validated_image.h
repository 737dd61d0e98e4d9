// An image as the list validation accepted it, and the checks that make
// sure the bytes sent later are those bytes: the file is read once more
// just before anything goes to the projector, and what is sent comes from
// that reading, never from the file again. Its SHA-256 from the validation
// is what every later reading, and the copy the tool burns, must match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"
#include "upgrader/common/sha256.h"

namespace upg {

struct ValidatedImage {
  std::string path;     // as the list named it (folder of the list + name)
  uint64_t size = 0;    // bytes
  int64_t sum = 0;      // sum of all bytes
  Sha256Digest digest{};  // of all bytes, as validated
};

// What the validation keeps of an image it read as `bytes`.
ValidatedImage ValidatedImageOf(const std::string& path, const std::string& bytes);

// The image's bytes when the file still holds exactly the validated bytes
// (same size, same digest); nothing when it cannot be read or has changed.
std::optional<std::vector<uint8_t>> ReadValidatedImage(FileSystem& fs, const ValidatedImage& image);
// The same for the file at `path`: its bytes only when it holds exactly the
// validated image; nothing, too, when no image was validated.
std::optional<std::vector<uint8_t>> ReadValidatedImage(FileSystem& fs, const std::string& path,
                                                       const ValidatedImage& image);

// Whether working file `name` in `folder` holds exactly the validated image.
bool WorkingCopyMatches(FileSystem& fs, const std::string& folder, const std::string& name,
                        const ValidatedImage& image);

// Writes `bytes` as the new working file `name` in `folder` and reads it
// back; empty only when the file then holds exactly the validated image,
// else why not.
std::string WriteImageCopy(FileSystem& fs, const std::string& folder, const std::string& name,
                           const std::vector<uint8_t>& bytes, const ValidatedImage& image);

// Sum of all bytes, each 0 to 255.
int64_t ByteSum(const std::string& bytes);

}  // namespace upg
