/*
 * Records an image by size, byte sum and SHA-256, and later checks files against that record. The
 * source file and the working copy go through the same comparison of size and digest; the byte sum
 * takes no part in it.
 */
#include "upgrader/common/validated_image.h"

namespace upg {

namespace {

bool HoldsImage(const FileRead& r, const ValidatedImage& image) {
  // The size is compared first, so a file of another length is refused without hashing it.
  return r.result == FileRead::Result::Read && r.bytes.size() == image.size &&
         Sha256(r.bytes) == image.digest;
}

}  // namespace

int64_t ByteSum(const std::string& bytes) {
  int64_t sum = 0;
  // Where char is signed, a byte 0xFF would count as -1 without the cast, not as 255.
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  return sum;
}

ValidatedImage ValidatedImageOf(const std::string& path, const std::string& bytes) {
  return {path, bytes.size(), ByteSum(bytes), Sha256(bytes)};
}

std::optional<std::vector<uint8_t>> ReadValidatedImage(FileSystem& fs, const ValidatedImage& image) {
  return ReadValidatedImage(fs, image.path, image);
}

std::optional<std::vector<uint8_t>> ReadValidatedImage(FileSystem& fs, const std::string& path,
                                                       const ValidatedImage& image) {
  if (image.path.empty() || path.empty()) return std::nullopt;
  const FileRead r = fs.readFile(path, image.size);
  if (!HoldsImage(r, image)) return std::nullopt;
  return std::vector<uint8_t>(r.bytes.begin(), r.bytes.end());
}

bool WorkingCopyMatches(FileSystem& fs, const std::string& folder, const std::string& name,
                        const ValidatedImage& image) {
  return HoldsImage(fs.readWorkingFile(folder, name, image.size, false), image);
}

std::string WriteImageCopy(FileSystem& fs, const std::string& folder, const std::string& name,
                           const std::vector<uint8_t>& bytes, const ValidatedImage& image) {
  std::string problem = fs.writeWorkingFile(folder, name, std::string(bytes.begin(), bytes.end()));
  if (!problem.empty()) return problem;
  // Compared with the validated record, not with `bytes`, so wrong bytes passed in are noticed
  // too.
  if (!WorkingCopyMatches(fs, folder, name, image)) return "it does not read back as written";
  return {};
}

}  // namespace upg
