// ReadListFile on a list whose text is the fuzz bytes, parsed from memory,
// in a folder that holds a few images: a uP image and a scaler image of the
// right sizes, a copy of the uP image in a subfolder, files of wrong sizes
// and a folder. The images are sparse files in a memory file system, made
// once.
//
// Checked on every input, against a reading of the list done here:
// - ListFileOK is true exactly when both images exist, have the allowed
//   sizes and match the checksums of the last "[CHECKSUM1]"/"[CHECKSUM2]"
//   lines; a backslash in a listed name is a folder separator; a list
//   holding a NUL byte or a line of more than 8192 characters is refused as
//   not valid, and so is a name that the directory search would take for a
//   pattern where it takes wildcards;
// - after success the published paths and sizes are those images', nothing
//   was shown and "Upgrade SW" was not enabled;
// - after a failure "Upgrade SW" is disabled and the message, if any, is one
//   of the known ones.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "upgrader/common/platform.h"
#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/common/messages.h"

namespace {

namespace fs = std::filesystem;

// The fixture's folder: an abort skips its removal, so Fail removes it.
std::string gFolder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "list_file_fuzz: %s\n", what);
  std::error_code ec;
  if (!gFolder.empty()) fs::remove_all(gFolder, ec);
  std::abort();
}

// A sparse file of `size` bytes whose bytes add up to `sum` (all at its start).
void MakeImage(const std::string& path, uint64_t size, int64_t sum) {
  std::vector<uint8_t> head(static_cast<size_t>(sum / 255), 0xFF);
  if (sum % 255) head.push_back(static_cast<uint8_t>(sum % 255));
  fs::create_directories(fs::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create an image");
  if (!head.empty() && ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
    Fail("cannot write an image");
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("cannot size an image");
  ::close(fd);
}

struct Fixture {
  Fixture() {
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/list-fuzz-XXXXXX"
                                                    : "/tmp/list-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) Fail("mkdtemp");
    dir = tmpl;
    gFolder = dir;
    MakeImage(dir + "/up.bin", 262144, 0xABCD);
    MakeImage(dir + "/sc.bin", 2500000, 0x42);
    MakeImage(dir + "/sub/up.bin", 262144, 0x1000);
    MakeImage(dir + "/long.bin", 262145, 0);
    MakeImage(dir + "/small.bin", 10, 0x10);
    fs::create_directories(dir + "/dir.bin");
    list = dir + "/list.txt";  // never written: the text comes from memory
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir, list;
  upg::simhost::SimHost sim;
};

struct FileFacts {
  uint64_t size;
  std::optional<uint16_t> sum16;  // low 16 bits of the byte sum, when read
};

// Size and byte sum of a regular file; sums are remembered by path and size
// (only the fixture's images are large enough to be summed).
std::optional<FileFacts> Facts(const std::string& path, bool wantSum) {
  static std::map<std::pair<std::string, uint64_t>, uint16_t> sums;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  FileFacts f{fs::file_size(path, ec), std::nullopt};
  if (ec) return std::nullopt;
  if (!wantSum) return f;
  auto key = std::make_pair(path, f.size);
  auto it = sums.find(key);
  if (it == sums.end()) {
    std::ifstream in(path, std::ios::binary);
    uint32_t s = 0;
    char c;
    while (in.get(c)) s += static_cast<unsigned char>(c);
    it = sums.emplace(key, static_cast<uint16_t>(s)).first;
  }
  f.sum16 = it->second;
  return f;
}

std::string Upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool SumMatches(uint16_t sum, const std::string& value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", sum);
  return Upper(value) == hex;
}

struct Expected {
  bool ok = false;
  std::string up, scaler;
};

// A listed name as a path below the fixture's folder: backslashes are
// folder separators, as in lists made on Windows.
std::string Below(const std::string& dir, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return dir + "/" + name;
}

// The list read line by line (CR LF or a lone CR ends a line), each line
// stripped of spaces, the last line of each tag counting.
Expected Judge(const std::string& text, const std::string& dir) {
  constexpr size_t kLongestLine = 8192;
  std::map<std::string, std::string> last;
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(text[i]);
    }
  }
  for (const std::string& line : lines)
    if (line.size() > kLongestLine) return {};
  for (std::string line : lines) {
    size_t b = line.find_first_not_of(' ');
    line = b == std::string::npos ? "" : line.substr(b, line.find_last_not_of(' ') - b + 1);
    for (const char* tag : {"[uP]", "[SCALER]", "[CHECKSUM1]", "[CHECKSUM2]"}) {
      if (line.rfind(tag, 0) == 0) {
        last[tag] = line.substr(std::string(tag).size());
        break;
      }
    }
  }
  Expected e;
  if (!last.count("[uP]") || !last.count("[SCALER]") || !last.count("[CHECKSUM1]") ||
      !last.count("[CHECKSUM2]"))
    return e;
  if (upg::kLookupTakesWildcards &&
      (last["[uP]"].find_first_of("*?<>\"") != std::string::npos ||
       last["[SCALER]"].find_first_of("*?<>\"") != std::string::npos))
    return e;
  e.up = Below(dir, last["[uP]"]);
  e.scaler = Below(dir, last["[SCALER]"]);
  auto up = Facts(e.up, false);
  if (!up || up->size != 262144) return e;
  up = Facts(e.up, true);
  if (!SumMatches(*up->sum16, last["[CHECKSUM1]"])) return e;
  auto sc = Facts(e.scaler, false);
  if (!sc || sc->size < 2500000 || sc->size > 4800000) return e;
  sc = Facts(e.scaler, true);
  if (!SumMatches(*sc->sum16, last["[CHECKSUM2]"])) return e;
  e.ok = true;
  return e;
}

bool KnownMessage(const std::string& m) {
  return m == upg::kListNotValid ||
         m == upg::kUpSizeIncorrect || m == upg::kScalerSizeIncorrect ||
         m == upg::NotFoundMessage("File not found") || m == upg::NotFoundMessage("Path not found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream list(text);
  fx.sim.messages.shown.clear();
  upg::App app(fx.sim.host);
  const bool enabledBefore = size > 0 && (data[0] & 1);
  app.form2.cmdUpgradeSW.enabled = enabledBefore;
  app.ReadListFile(fx.list, list);

  Expected e = Judge(text, fx.dir);
  if (text.find('\0') != std::string::npos) e.ok = false;
  const auto& shown = fx.sim.messages.shown;

  if (app.form2.ListFileOK != e.ok) Fail(e.ok ? "a valid list was refused" : "an invalid list passed");
  if (e.ok) {
    if (!shown.empty()) Fail("a message after success");
    if (app.gUPFile != e.up || app.gUPSize != 262144 || app.form2.lblSize.caption != "262144")
      Fail("published uP image is not the list's");
    auto sc = Facts(e.scaler, false);
    if (app.gScalerFile != e.scaler || app.gScalerSize != static_cast<double>(sc->size))
      Fail("published scaler image is not the list's");
    if (app.form2.cmdUpgradeSW.enabled != enabledBefore) Fail("Upgrade SW changed after success");
  } else {
    if (app.form2.cmdUpgradeSW.enabled) Fail("Upgrade SW left enabled after a failure");
    if (shown.size() > 1) Fail("more than one message");
    if (shown.size() == 1 && !KnownMessage(shown[0].text)) Fail("unknown message");
  }
  return 0;
}
