/*
 * Settles which folder the program writes in, and gives two path helpers. ChooseDataFolder asks
 * writeProblem about the program folder and turns to one under `localAppData` only when that
 * reports a problem. Its answer is a folder with an empty problem, or an empty folder with the
 * reason in words.
 */
#include "upgrader/win32/data_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "upgrader/win32/win32_file_system.h"
#include "wintext/utf16.h"

namespace upg::win32 {

namespace {

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesW(wintext::PathW(path).c_str());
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
  // ERROR_ALREADY_EXISTS is no failure: a folder from an earlier run gives it. A plain file of
  // that name gives it too, hence the IsFolder test next.
  if (!CreateDirectoryW(wintext::PathW(mine).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return {{}, mine + " cannot be created (error " + std::to_string(GetLastError()) + ")"};
  if (!IsFolder(mine)) return {{}, mine + " is not a folder"};
  if (std::string problem = fs.writeProblem(mine); !problem.empty())
    return {{}, mine + " cannot be written (" + problem + ")"};
  return {mine, {}};
}

std::string LocalAppData() {
  wchar_t buf[MAX_PATH * 4] = {};
  // A value too long for the buffer returns the size needed, a missing one 0; both become empty
  // text here, and the shell is asked.
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH * 4);
  const std::string fromEnvironment = wintext::ToUtf8(std::wstring_view(buf, n < MAX_PATH * 4 ? n : 0));
  if (!fromEnvironment.empty() && IsFolder(fromEnvironment)) return fromEnvironment;
  wchar_t shell[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell)))
    return wintext::ToUtf8(shell);
  return {};
}

std::string ShortPathOf(const std::string& path) {
  wchar_t buf[MAX_PATH * 4] = {};
  const DWORD n = GetShortPathNameW(wintext::PathW(path).c_str(), buf, MAX_PATH * 4);
  // From 1,040 up, `n` is the size needed, not a length written.
  return n > 0 && n < MAX_PATH * 4 ? wintext::ToUtf8(std::wstring_view(buf, n)) : path;
}

}  // namespace upg::win32
