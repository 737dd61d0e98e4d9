// How much the folder in use must have free before a burn starts. The log
// figures were measured on the tool's own logs: a plain burn writes about
// 5 bytes of log per image byte (11.9 MB for a 2.5 MB image), checksum
// verification adds about 1 % to that, and a data read-back about 6 bytes
// more per image byte.
#include "upgrader/upgrade/upgrade.h"

namespace upg {

namespace {

constexpr uint64_t kLogBytesPerImageByte = 5;
constexpr uint64_t kChecksumLogPercent = 1;
constexpr uint64_t kReadBackLogBytesPerImageByte = 6;
// The tool's output kept beside the log, settings.ini, and room to spare.
constexpr uint64_t kMarginBytes = 4'000'000;

}  // namespace

uint64_t ExpectedLogBytes(uint64_t imageBytes, VerifyMode verify) {
  uint64_t log = imageBytes * kLogBytesPerImageByte;
  if (verify == VerifyMode::Checksum) log += log * kChecksumLogPercent / 100;
  if (verify == VerifyMode::Data) log += imageBytes * kReadBackLogBytesPerImageByte;
  return log;
}

uint64_t BurnFolderBytes(uint64_t imageBytes, VerifyMode verify) {
  return imageBytes + ExpectedLogBytes(imageBytes, verify) + kMarginBytes;
}

}  // namespace upg
