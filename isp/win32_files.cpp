#include "isp/system_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "wintext/utf16.h"

namespace isp {

namespace {

// Names are UTF-8; the system takes them as UTF-16.

// The system's words for its last error, without the closing period.
std::string LastErrorText() {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out.empty() ? "error " + std::to_string(GetLastError()) : out;
}

// Opens `name` as itself: a link or junction at the name is opened, not
// followed, and then refused with a folder. A device such as NUL is
// accepted only where `device_ok`; a pipe never is.
HANDLE OpenItself(const std::string& name, DWORD access, DWORD disposition, bool device_ok,
                  std::string& reason) {
  const std::wstring wide = wintext::PathW(name);
  if (wide.empty()) {
    reason = "it is no valid name";
    return INVALID_HANDLE_VALUE;
  }
  // Shared as the C library's own opens share it.
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return h;
  }
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    reason = "it is a symbolic link";
  } else if (type == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return h;
  } else if (type == FILE_TYPE_CHAR && device_ok) {
    return h;
  } else {
    reason = "it is not a regular file";
  }
  CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

FILE* AsStream(HANDLE h, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}

}  // namespace

FILE* OpenImageFile(const std::string& name) {
  std::string reason;
  HANDLE h = OpenItself(name, GENERIC_READ, OPEN_EXISTING, false, reason);
  return h == INVALID_HANDLE_VALUE ? nullptr : AsStream(h, _O_RDONLY, "rb");
}

FILE* OpenLogFile(const std::string& path, std::string& reason) {
  // Opened (or made) first and looked at, only then emptied: what is
  // refused is left as it was.
  HANDLE h = OpenItself(path, GENERIC_WRITE, OPEN_ALWAYS, true, reason);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
    reason = LastErrorText();
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = AsStream(h, _O_WRONLY, "wb");
  if (!f) reason = "it cannot be written";
  return f;
}

}  // namespace isp
