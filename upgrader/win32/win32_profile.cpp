// settings.ini through the system's private-profile functions. The checks
// before a write keep a name or value from adding lines or sections to the
// file: the system functions would write such text as it stands.
#include <windows.h>
// The system header names its own (win.ini) profile functions so.
#undef GetProfileString
#undef WriteProfileString

#include <string>

#include "upgrader/common/profile.h"

namespace upg {

namespace {

std::string Cut(std::string s) {
  std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  if (s.size() > kProfileValueMax) s.resize(kProfileValueMax);
  return s;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos; }

// Only a file is a settings file: a folder or a device at the path reads
// as a missing file and is never written.
bool IsNoFile(const std::string& file) {
  const DWORD a = GetFileAttributesA(file.c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file) {
  // A buffer of 1024 NULs: at most 1023 characters of a value arrive.
  std::string buf(kProfileValueMax + 1, '\0');
  const std::string d = Cut(def);
  if (IsNoFile(file)) return d;
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), d.c_str(), buf.data(),
                                     static_cast<DWORD>(buf.size()), file.c_str());
  buf.resize(n < buf.size() ? n : buf.size() - 1);
  return Cut(buf);
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
    return false;
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  if (IsNoFile(file)) return false;
  // A write never goes through a link: the system functions would write
  // the link's target.
  const DWORD a = GetFileAttributesA(file.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != 0;
}

}  // namespace upg
