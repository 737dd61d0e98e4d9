// settings.ini through the system's private-profile functions. The checks
// before a write keep a name or value from adding lines or sections to the
// file: the system functions would write such text as it stands.
#include <windows.h>
// The system header names its own (win.ini) profile functions so.
#undef GetProfileString
#undef WriteProfileString

#include <optional>
#include <string>

#include "upgrader/common/profile.h"
#include "wintext/utf16.h"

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
  const DWORD a = GetFileAttributesW(wintext::PathW(file).c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

// Whether the system code page holds every character of `text`: the
// profile functions write an ANSI file in it, and a character it lacks
// would be written as another.
bool FitsCodePage(const std::wstring& text) {
  if (text.empty()) return true;
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, &lost);
  return n > 0 && !lost;
}

// A settings file made for a value beyond the code page starts as UTF-16
// (its byte-order mark alone), which the profile functions then keep.
bool MakeUnicodeFile(const std::wstring& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  static const unsigned char kMark[] = {0xFF, 0xFE};
  DWORD wrote = 0;
  const bool ok = WriteFile(h, kMark, sizeof kMark, &wrote, nullptr) && wrote == sizeof kMark;
  CloseHandle(h);
  return ok;
}

// The bytes of the settings file at `file` (a few lines; at most 1 MiB).
std::optional<std::string> ReadSmallFile(const std::wstring& file) {
  constexpr LONGLONG kMaxBytes = 1 << 20;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  std::optional<std::string> bytes;
  if (GetFileSizeEx(h, &size) && size.QuadPart <= kMaxBytes) {
    std::string buf(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (buf.empty() || (ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) &&
                        got == buf.size()))
      bytes = std::move(buf);
  }
  CloseHandle(h);
  return bytes;
}

// The settings file at `file` in UTF-16, its text unchanged: an 8-bit file
// is rewritten so (through a new file put in its place), a UTF-16 one is
// left as it is. False when that could not be done; the file is then as
// it was.
bool MakeFileUnicode(const std::wstring& file) {
  const std::optional<std::string> bytes = ReadSmallFile(file);
  if (!bytes) return false;
  if (bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
      static_cast<unsigned char>((*bytes)[1]) == 0xFE)
    return true;
  std::wstring text(1, L'\xFEFF');
  if (!bytes->empty()) {
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes->data(), static_cast<int>(bytes->size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    text.resize(1 + static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, bytes->data(), static_cast<int>(bytes->size()), &text[1], n);
  }
  const std::wstring fresh = file + L".new-" + std::to_wstring(GetCurrentProcessId());
  HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD wrote = 0;
  const bool written = WriteFile(h, text.data(), size, &wrote, nullptr) && wrote == size &&
                       FlushFileBuffers(h);
  CloseHandle(h);
  if (written && MoveFileExW(fresh.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(fresh.c_str());
  return false;
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file) {
  // A buffer of 1024 NULs: at most 1023 characters of a value arrive.
  std::wstring buf(kProfileValueMax + 1, L'\0');
  const std::string d = Cut(def);
  if (IsNoFile(file)) return d;
  DWORD n = GetPrivateProfileStringW(wintext::TextW(section).c_str(), wintext::TextW(key).c_str(),
                                     wintext::TextW(d).c_str(), buf.data(),
                                     static_cast<DWORD>(buf.size()), wintext::PathW(file).c_str());
  buf.resize(n < buf.size() ? n : buf.size() - 1);
  return Cut(wintext::ToUtf8(buf.c_str()));
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value))
    return false;
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;
  if (IsNoFile(file)) return false;
  // A write never goes through a link: the system functions would write
  // the link's target.
  const std::wstring fileW = wintext::PathW(file);
  const DWORD a = GetFileAttributesW(fileW.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  const std::optional<std::wstring> sectionW = wintext::ToUtf16(section), keyW = wintext::ToUtf16(key),
                                    valueW = wintext::ToUtf16(value);
  if (fileW.empty() || !sectionW || !keyW || !valueW) return false;
  // A value the code page cannot hold goes into a UTF-16 file only: never
  // written with other characters into an 8-bit one.
  if (!FitsCodePage(*sectionW + *keyW + *valueW) &&
      !(a == INVALID_FILE_ATTRIBUTES ? MakeUnicodeFile(fileW) : MakeFileUnicode(fileW)))
    return false;
  return WritePrivateProfileStringW(sectionW->c_str(), keyW->c_str(), valueW->c_str(),
                                    fileW.c_str()) != 0;
}

}  // namespace upg
