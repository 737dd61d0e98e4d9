// The upgrade list file: reading its four tags, testing the two images'
// sizes and checksums, and publishing the image paths and sizes.
#include "upgrader/package/package.h"
#include "upgrader/common/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "upgrader/common/file_helpers.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/validated_image.h"

namespace upg {

namespace {

constexpr const char* kNotValid = kListNotValid;
constexpr uint64_t kUpImageBytes = 262144;
constexpr uint64_t kScalerMinBytes = 2500000;
constexpr uint64_t kScalerMaxBytes = 4800000;
constexpr char kSeparator = kPathSeparator;

// The folder that holds `path` ("." for a bare name, "/" at the root).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparator);
  return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool FolderExists(FileSystem& files, const std::string& folder) {
  for (const DirEntry& e : files.find(folder))
    if (e.isDirectory) return true;
  return false;
}

// A failure that the user is told about: the message, and what in the list
// or the files made it fail, shown beside it.
struct ListFailure {
  std::string message;
  std::string detail;
};
// A failure that ends the validation without a message.
struct SilentFailure {};

// The file at `path`, read whole when it holds at most `maxBytes`. A
// missing file or folder is told; anything else that keeps a file from
// being read fails silently. A larger file comes back TooLarge, unread.
FileRead Reach(FileSystem& files, const std::string& path, uint64_t maxBytes) {
  if (path.empty()) throw SilentFailure{};
  FileRead r = files.readFile(path, maxBytes);
  if (r.result == FileRead::Result::Missing)
    throw ListFailure{NotFoundMessage(NotFoundDescription(files, path)), NotFoundDetail(files, path)};
  if (r.result == FileRead::Result::Unreadable) throw SilentFailure{};
  return r;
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
  size_t lineNumber = 1;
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
      if (c == '\0') throw ListFailure{kNotValid, ListNulDetail(lineNumber)};
      if (c == '\r') {
        take(line);
        line.clear();
        ++lineNumber;
        afterCr = true;
        continue;
      }
      if (line.size() >= kMaxListLineChars)
        throw ListFailure{kNotValid, ListLineTooLongDetail(lineNumber, kMaxListLineChars)};
      line.push_back(c);
    }
    if (got == 0) break;
  }
  if (!line.empty()) take(line);
  return v;
}

// The list file's text, parsed; a file too big to be a list is refused
// without being read.
ListValues ReadList(FileSystem& files, const std::string& path) {
  const FileRead r = Reach(files, path, kMaxListFileBytes);
  if (r.result != FileRead::Result::Read)
    throw ListFailure{kNotValid, ListTooLargeDetail(path, r.size, kMaxListFileBytes)};
  std::istringstream in(r.bytes);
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

// An image's bytes when its size lies within `minBytes` and `maxBytes`;
// else the size message.
std::string ReadImage(FileSystem& files, const std::string& path, uint64_t minBytes,
                      uint64_t maxBytes, const char* sizeMessage) {
  FileRead r = Reach(files, path, maxBytes);
  if (r.result != FileRead::Result::Read || r.bytes.size() < minBytes)
    throw ListFailure{sizeMessage, ImageSizeDetail(path, r.size, minBytes, maxBytes)};
  return std::move(r.bytes);
}

// The listed checksum `value` (`tag`'s) against what the image sums to.
void TestChecksum(const ValidatedImage& image, const char* tag, const std::string& value) {
  if (!ChecksumMatches(image.sum, value))
    throw ListFailure{kNotValid, ChecksumMismatchDetail(image.path, ChecksumText(image.sum), tag, value)};
}

// A tag the list must have.
const std::string& Need(const std::optional<std::string>& value, const char* tag) {
  if (!value) throw ListFailure{kNotValid, MissingTagDetail(tag)};
  return *value;
}

}  // namespace

std::string ChecksumText(int64_t sum) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(sum & 0xFFFF));
  return digits;
}

bool ChecksumMatches(int64_t sum, const std::string& listValue) {
  return listValue.size() == 4 && Upper(listValue) == ChecksumText(sum);
}

std::string NotFoundDescription(FileSystem& files, const std::string& path) {
  return FolderExists(files, FolderOf(path)) ? "File not found" : "Path not found";
}

std::string NotFoundDetail(FileSystem& files, const std::string& path) {
  const size_t slash = path.find_last_of(kSeparator);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = FolderOf(path);
  return LookedForDetail(name, folder, FolderExists(files, folder));
}

namespace {

// The list from `text`, or from the file at `path` when null.
ListValidation Validate(const std::string& path, std::istream* text, FileSystem& files) {
  ListValidation r;
  try {
    const ListValues v = text ? ParseList(*text) : ReadList(files, path);
    Need(v.up, "[uP]");
    Need(v.scaler, "[SCALER]");
    // The names as paths of this host (on Windows from the system code page).
    const std::string upName = files.pathFromListText(*v.up);
    const std::string scalerName = files.pathFromListText(*v.scaler);
    // Where the directory search takes wildcards, an image name holding them
    // could later find another file than the one validated here.
    for (const std::string* name : {&upName, &scalerName})
      if (TakenAsPattern(*name)) throw ListFailure{kNotValid, PatternNameDetail(*name)};

    const std::string trimmed = TrimSpaces(path);
    const size_t slash = trimmed.find_last_of(kSeparator);
    const std::string folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);

    const std::string upFile = folder + ListedName(upName);
    r.images.up = ValidatedImageOf(
        upFile, ReadImage(files, upFile, kUpImageBytes, kUpImageBytes, kUpSizeIncorrect));
    r.model = ListModelOf(upFile);
    TestChecksum(r.images.up, "[CHECKSUM1]", Need(v.checksum1, "[CHECKSUM1]"));

    const std::string scalerFile = folder + ListedName(scalerName);
    r.images.scaler = ValidatedImageOf(
        scalerFile, ReadImage(files, scalerFile, kScalerMinBytes, kScalerMaxBytes, kScalerSizeIncorrect));
    TestChecksum(r.images.scaler, "[CHECKSUM2]", Need(v.checksum2, "[CHECKSUM2]"));
    r.ok = true;
  } catch (const ListFailure& f) {
    r.error = f.message;
    r.detail = f.detail;
  } catch (...) {
    // Unreadable files, odd paths: the validation ends without a message.
  }
  return r;
}

}  // namespace

ListValidation ValidateList(const std::string& path, FileSystem& files) {
  return Validate(path, nullptr, files);
}

ListValidation ValidateList(const std::string& path, std::istream& text, FileSystem& files) {
  return Validate(path, &text, files);
}

void UpgradePackage::ReadListFile(const std::string& path) {
  PublishList(path, upg::ValidateList(path, host.fs));
}

void UpgradePackage::ReadListFile(const std::string& path, std::istream& text) {
  PublishList(path, upg::ValidateList(path, text, host.fs));
}

// An image's path and size are published once it passed its size test,
// even when a later test rejects the list; what was validated, to be
// checked again just before it is sent, only when the whole list passed.
void UpgradePackage::PublishList(const std::string& path, const ListValidation& checked) {
  form2.ListFileOK = true;
  if (const ValidatedImage& up = checked.images.up; !up.path.empty()) {
    gUPFile = up.path;
    gUPSize = static_cast<double>(up.size);
    form2.lblSize.caption = std::to_string(up.size);
  }
  if (const ValidatedImage& scaler = checked.images.scaler; !scaler.path.empty()) {
    gScalerFile = scaler.path;
    gScalerSize = static_cast<double>(scaler.size);
  }
  validatedUp = checked.ok ? checked.images.up : ValidatedImage{};
  validatedScaler = checked.ok ? checked.images.scaler : ValidatedImage{};
  if (checked.ok) {
    record.list = TrimSpaces(path);
    record.listState = Readiness::Ready;
    record.listSaid.clear();
    return;
  }
  record.list.clear();
  record.listState = Readiness::ListInvalid;
  record.invalidList = path;
  record.listSaid = checked.error;
  form2.cmdUpgradeSW.enabled = false;
  if (!checked.error.empty()) ReportError(checked.error, MsgIcon::Error, checked.detail);
  form2.ListFileOK = false;
}

}  // namespace upg
