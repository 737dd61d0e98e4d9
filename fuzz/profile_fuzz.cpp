// The settings.ini text work (profile_text.h) over a text of fuzz bytes,
// with a section, a key and a value from the fuzz input; all in memory, the
// file part around it is profile_test's.
//
// Checked on every input:
// - every read returns at most 1023 characters, also for a long default;
// - a write is refused exactly when a name is empty (blanks aside), a name
//   or the value holds a line break or NUL, the section holds ']', or the
//   key holds '=' or begins with '['; a refused write gives no text, so the
//   file is left as it was;
// - a write that is made is read back as the value (blanks around it
//   removed, cut to 1023 characters);
// - a write changes nothing but the one value, or adds lines: every other
//   key of the text reads as before, and the bytes outside the changed
//   place stay as they were (what it removed holds no line break).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrader/common/profile_text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "profile_fuzz: %s\n", what);
  std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool HasLineBreakOrNul(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The names and values a write must refuse.
bool MustRefuse(const std::string& section, const std::string& key, const std::string& value) {
  const std::string s = Trim(section), k = Trim(key);
  return s.empty() || k.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
         HasLineBreakOrNul(value) || s.find(']') != std::string::npos ||
         k.find('=') != std::string::npos || k[0] == '[';
}

// Section and key names that the file seems to hold, found line by line.
std::vector<std::pair<std::string, std::string>> Names(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  size_t pos = 0;
  while (pos < text.size() && names.size() < 8) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    size_t close = line.rfind(']');
    if (!line.empty() && line[0] == '[' && close != std::string::npos && close > 0) {
      section = Trim(line.substr(1, close - 1));
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      names.emplace_back(section, Trim(line.substr(0, eq)));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(40);
  const std::string key = in.ConsumeRandomLengthString(40);
  std::string value = in.ConsumeRandomLengthString(200);
  if (in.ConsumeBool()) value += std::string(1100, 'v');  // longer than a read returns
  const std::string before = in.ConsumeRemainingBytesAsString();

  const std::string longDefault(2000, 'd');
  auto names = Names(before);
  std::vector<std::string> values;
  for (const auto& [s, k] : names) {
    std::string v = upg::ProfileValue(before, s, k, longDefault);
    if (v.size() > upg::kProfileValueMax) Fail("read longer than 1023 characters");
    values.push_back(v);
  }
  if (upg::ProfileValue(before, section, key, longDefault).size() > upg::kProfileValueMax)
    Fail("read longer than 1023 characters");

  const std::optional<std::string> written = upg::ProfileTextWithValue(before, section, key, value);
  if (written.has_value() == MustRefuse(section, key, value))
    Fail(written ? "a write that must be refused was made" : "a write was refused for no reason");
  if (upg::ProfileWriteAllowed(section, key, value) != written.has_value())
    Fail("ProfileWriteAllowed disagrees with the write");
  if (!written) return 0;
  const std::string& after = *written;

  std::string expected = Trim(value);
  if (expected.size() > upg::kProfileValueMax) expected.resize(upg::kProfileValueMax);
  if (upg::ProfileValue(after, section, key, "<none>") != expected)
    Fail("a written value does not read back");

  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [s, k] = names[i];
    if (Lower(Trim(s)) == Lower(Trim(section)) && Lower(Trim(k)) == Lower(Trim(key))) continue;
    if (upg::ProfileValue(after, s, k, longDefault) != values[i]) Fail("a write changed another key");
  }

  // The write replaced one value inside its line or inserted whole lines.
  size_t lcp = 0;
  while (lcp < before.size() && lcp < after.size() && before[lcp] == after[lcp]) ++lcp;
  size_t lcs = 0;
  while (lcs < before.size() - lcp && lcs < after.size() - lcp &&
         before[before.size() - 1 - lcs] == after[after.size() - 1 - lcs])
    ++lcs;
  const std::string removed = before.substr(lcp, before.size() - lcp - lcs);
  if (removed.find_first_of("\r\n") != std::string::npos) Fail("a write removed a line break");
  return 0;
}
