/*
 * Gets the running program's full path and cuts it at the last backslash for its folder, both in
 * UTF-8.
 */
#include "upgrader/win32/program_folder.h"

#include <windows.h>

#include "wintext/utf16.h"

namespace upg::win32 {

std::string ModulePath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A full buffer means a cut-off path, so it counts as none.
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return wintext::ToUtf8(path);
}

std::string ModuleFolder() {
  const std::string path = ModulePath();
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace upg::win32
