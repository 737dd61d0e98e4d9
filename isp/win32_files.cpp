#include "isp/system_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "wintext/utf16.h"

namespace isp {

// Names are UTF-8; the system takes them as UTF-16.

FILE* OpenImageFile(const std::string& name) {
  const std::wstring wide = wintext::PathW(name);
  struct _stat64 st;
  if (wide.empty() || _wstat64(wide.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return nullptr;
  return _wfopen(wide.c_str(), L"rb");
}

FILE* OpenLogFile(const std::string& path, std::string& reason) {
  const std::wstring wide = wintext::PathW(path);
  FILE* f = wide.empty() ? nullptr : _wfopen(wide.c_str(), L"wb");
  if (!f) reason = wide.empty() ? "it is no valid name" : strerror(errno);
  return f;
}

}  // namespace isp
