// The upgrade list file: reading its four tags, testing the two images'
// sizes and checksums, and publishing the image paths and sizes.
#include "upgrader/package/package.h"
#include "upgrader/common/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "upgrader/common/file_helpers.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"

namespace upg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotValid = kListNotValid;
constexpr const char* kNotFoundTail =
    ". Please find the (.bin) binary file(s) listed in the selected text file.";
constexpr char kSeparator = kPathSeparator;

// A failure that the user is told about.
struct ListFailure {
  std::string message;
};
// A failure that ends the validation without a message.
struct SilentFailure {};

// A missing file or folder is told; anything else that keeps a file from
// being opened or sized fails silently.
[[noreturn]] void FailToReach(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!path.empty() && st.type() == fs::file_type::not_found)
    throw ListFailure{NotFoundDescription(path) + kNotFoundTail};
  throw SilentFailure{};
}

uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) FailToReach(path);
  uint64_t n = fs::file_size(path, ec);
  if (ec) FailToReach(path);
  return n;
}

struct ListValues {
  std::optional<std::string> up, scaler, checksum1, checksum2;
};

// Reads a list's text line by line: a line ends at CR LF or a lone CR; a
// lone LF stays inside the line. Texts that cannot be a list (NUL bytes, an
// endless line) are refused as not valid.
ListValues ParseList(std::istream& in) {
  ListValues v;
  auto take = [&v](const std::string& raw) {
    const std::string line = TrimSpaces(raw);
    static const std::pair<const char*, std::optional<std::string> ListValues::*> kTags[] = {
        {"[uP]", &ListValues::up},
        {"[SCALER]", &ListValues::scaler},
        {"[CHECKSUM1]", &ListValues::checksum1},
        {"[CHECKSUM2]", &ListValues::checksum2},
    };
    for (const auto& [tag, member] : kTags) {
      const size_t n = std::char_traits<char>::length(tag);
      if (line.compare(0, n, tag) == 0) {
        v.*member = line.substr(n);
        return;
      }
    }
  };

  std::string line;
  bool afterCr = false;
  char buf[4096];
  while (in) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    if (in.bad()) throw SilentFailure{};
    for (std::streamsize i = 0; i < got; ++i) {
      const char c = buf[i];
      if (afterCr) {
        afterCr = false;
        if (c == '\n') continue;  // the LF of a CR LF
      }
      if (c == '\0') throw ListFailure{kNotValid};
      if (c == '\r') {
        take(line);
        line.clear();
        afterCr = true;
        continue;
      }
      if (line.size() >= kMaxListLineChars) throw ListFailure{kNotValid};
      line.push_back(c);
    }
    if (got == 0) break;
  }
  if (!line.empty()) take(line);
  return v;
}

// The list file's text, parsed; a file too big to be a list is refused
// without being read.
ListValues ReadList(const std::string& path) {
  uint64_t size = SizeOf(path);
  if (size > kMaxListFileBytes) throw ListFailure{kNotValid};
  std::ifstream in(path, std::ios::binary);
  if (!in) FailToReach(path);
  return ParseList(in);
}

// A listed image name as a path below the list's folder. Upgrade packages
// are usually made on Windows, so where the folder separator is not the
// backslash a backslash in the name is read as one ("images\main.bin").
std::string ListedName(std::string name) {
  if (kSeparator != '\\')
    for (char& c : name)
      if (c == '\\') c = kSeparator;
  return name;
}

int64_t TestChecksum(const std::string& image, const std::string& value) {
  std::optional<int64_t> sum = ByteSum(image);
  if (!sum) throw SilentFailure{};
  if (!ChecksumMatches(*sum, value)) throw ListFailure{kNotValid};
  return *sum;
}

}  // namespace

std::optional<int64_t> ByteSum(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  int64_t sum = 0;
  unsigned char block[1024];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    for (size_t i = 0; i < got; ++i) sum += block[i];
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return sum;
}

bool ChecksumMatches(int64_t sum, const std::string& listValue) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(sum & 0xFFFF));
  return listValue.size() == 4 && Upper(listValue) == digits;
}

std::string NotFoundDescription(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparator);
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::error_code ec;
  return fs::is_directory(folder, ec) ? "File not found" : "Path not found";
}

void UpgradePackage::ReadListFile(const std::string& path) { ValidateList(path, nullptr); }

void UpgradePackage::ReadListFile(const std::string& path, std::istream& text) {
  ValidateList(path, &text);
}

void UpgradePackage::ValidateList(const std::string& path, std::istream* text) {
  form2.ListFileOK = true;
  validatedUp = {};
  validatedScaler = {};
  try {
    const ListValues v = text ? ParseList(*text) : ReadList(path);
    if (!v.up || !v.scaler) throw ListFailure{kNotValid};
    // Where the directory search takes wildcards, an image name holding them
    // could later find another file than the one validated here.
    if (TakenAsPattern(*v.up) || TakenAsPattern(*v.scaler)) throw ListFailure{kNotValid};

    const std::string trimmed = TrimSpaces(path);
    const size_t slash = trimmed.find_last_of(kSeparator);
    const std::string folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);

    const std::string upFile = folder + ListedName(*v.up);
    const uint64_t upSize = SizeOf(upFile);
    if (upSize != 262144) throw ListFailure{"ERROR: uP file size incorrect."};
    gUPFile = upFile;
    gUPSize = static_cast<double>(upSize);
    form2.lblSize.caption = std::to_string(upSize);

    if (!v.checksum1) throw ListFailure{kNotValid};
    const int64_t upSum = TestChecksum(upFile, *v.checksum1);

    const std::string scalerFile = folder + ListedName(*v.scaler);
    const uint64_t scalerSize = SizeOf(scalerFile);
    if (scalerSize < 2500000 || scalerSize > 4800000)
      throw ListFailure{"ERROR: Scaler file size incorrect."};
    gScalerFile = scalerFile;
    gScalerSize = static_cast<double>(scalerSize);

    if (!v.checksum2) throw ListFailure{kNotValid};
    const int64_t scalerSum = TestChecksum(scalerFile, *v.checksum2);
    // What was validated, to be checked again just before it is sent.
    validatedUp = {upFile, upSize, upSum};
    validatedScaler = {scalerFile, scalerSize, scalerSum};
  } catch (const ListFailure& f) {
    form2.cmdUpgradeSW.enabled = false;
    ReportError(f.message);
    form2.ListFileOK = false;
  } catch (...) {
    // Unreadable files, odd paths: the validation ends without a message.
    form2.cmdUpgradeSW.enabled = false;
    form2.ListFileOK = false;
  }
}

}  // namespace upg
