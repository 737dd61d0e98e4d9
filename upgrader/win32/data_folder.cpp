#include "upgrader/win32/data_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "upgrader/win32/win32_hosts.h"

namespace upg::win32 {

namespace {

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DataFolder ChooseDataFolder(const std::string& programFolder, const std::string& localAppData) {
  Win32FileSystem fs;
  const std::string programProblem = fs.writeProblem(programFolder);
  if (programProblem.empty()) return {programFolder, {}};
  if (localAppData.empty())
    return {{}, "the program folder cannot be written (" + programProblem +
                    ") and there is no local application-data folder"};
  const std::string mine = localAppData + "\\" + kUserFolderName;
  if (!CreateDirectoryA(mine.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return {{}, mine + " cannot be created (error " + std::to_string(GetLastError()) + ")"};
  if (!IsFolder(mine)) return {{}, mine + " is not a folder"};
  if (std::string problem = fs.writeProblem(mine); !problem.empty())
    return {{}, mine + " cannot be written (" + problem + ")"};
  return {mine, {}};
}

std::string LocalAppData() {
  char buf[MAX_PATH * 4] = {};
  const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buf, sizeof buf);
  if (n > 0 && n < sizeof buf && IsFolder(buf)) return std::string(buf, n);
  char shell[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell)))
    return shell;
  return {};
}

std::string ShortPathOf(const std::string& path) {
  char buf[MAX_PATH * 4] = {};
  const DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

}  // namespace upg::win32
