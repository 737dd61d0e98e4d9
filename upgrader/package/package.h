// The upgrade package: the list file that names the two images with their
// checksums, its validation, and the user's choice of it ("Open File").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "upgrader/link/link.h"

namespace upg {

class UpgradePackage : public ProjectorLink {
 public:
  using ProjectorLink::ProjectorLink;

  // Validates the list at `path` and its two images (tags, sizes, byte-sum
  // checksums) and publishes the list values; ListFileOK tells the result,
  // and a failure that the user must know of is reported.
  void ReadListFile(const std::string& path);
  // The same validation with the list's text taken from `text` instead of
  // the file at `path`, whose folder still locates the images: the list is
  // parsed from memory, and neither the list file's presence nor its size
  // is looked at.
  void ReadListFile(const std::string& path, std::istream& text);
  // "Open File": the file dialog, the choice remembered in settings.ini,
  // the validation and the model check.
  void cmdOpenFile1_Click();

 private:
  // Both ReadListFile: the list from `text`, or from the file when null.
  void ValidateList(const std::string& path, std::istream* text);
};

// The list file is a handful of short lines; anything bigger is refused
// without being read.
constexpr uint64_t kMaxListFileBytes = 1 << 20;
constexpr size_t kMaxListLineChars = 8192;

// The checksum test: the sum modulo 65536 as four upper-case hexadecimal
// digits, leading zeros included, against the list value in upper case.
bool ChecksumMatches(int64_t sum, const std::string& listValue);
// What the checksum test compares the list value with: "0ABC".
std::string ChecksumText(int64_t sum);

// "File not found" when the folder of `path` exists, else "Path not found".
std::string NotFoundDescription(FileSystem& files, const std::string& path);
// Beside the not-found message: the name that was looked for and the folder.
std::string NotFoundDetail(FileSystem& files, const std::string& path);

}  // namespace upg
