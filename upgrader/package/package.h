// The upgrade package: the list file that names the two images with their
// checksums, its validation, and the user's choice of it ("Open File").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "upgrader/common/validated_image.h"
#include "upgrader/link/link.h"

namespace upg {

// What the check of an upgrade list found. Each image is filled in once it
// passed its size test (its path, size, sum and digest as read), even when
// a later test rejects the list; an empty path: the check did not get that
// far. Only when `ok` are both images validated.
struct ListImages {
  ValidatedImage up;
  ValidatedImage scaler;
};
struct ListValidation {
  bool ok = false;
  std::string error;   // the message the user is told; empty when ok, or when the failure has none
  std::string detail;  // shown beside it: what in the list or its files made it fail
  ListImages images;
  std::string model;   // the model number the uP image's path names ("2640"); empty when none
};

// Checks the list at `path` and its two images: tags, sizes, byte-sum
// checksums. Touches nothing but `files`.
ListValidation ValidateList(const std::string& path, FileSystem& files);
// The same with the list's text taken from `text` instead of the file at
// `path`, whose folder still locates the images: neither the list file's
// presence nor its size is looked at.
ListValidation ValidateList(const std::string& path, std::istream& text, FileSystem& files);

class UpgradePackage : public ProjectorLink {
 public:
  using ProjectorLink::ProjectorLink;

  // Validates the list at `path` and its two images (ValidateList) and
  // publishes the list values; ListFileOK tells the result, and a failure
  // that the user must know of is reported.
  void ReadListFile(const std::string& path);
  // The same with the list's text taken from `text` (ValidateList's second
  // form).
  void ReadListFile(const std::string& path, std::istream& text);
  // "Open File": the file dialog, the choice remembered in settings.ini,
  // the validation and the model check.
  void cmdOpenFile1_Click();

 private:
  // Both ReadListFile: the list values, the controls and the report.
  void PublishList(const std::string& path, const ListValidation& checked);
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
