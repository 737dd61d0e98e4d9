#include "upgrader/win32/win32_file_system.h"

#include "upgrader/win32/child_start.h"
#include "upgrader/win32/safe_file.h"
#include "upgrader/win32/system_message.h"
#include "wintext/utf16.h"
// The system header names its own (win.ini) profile functions so.
#undef GetProfileString
#undef WriteProfileString
#include "upgrader/common/profile.h"

namespace upg::win32 {

std::vector<DirEntry> Win32FileSystem::find(const std::string& pattern) {
  std::vector<DirEntry> out;
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wintext::PathW(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    DirEntry e;
    e.name = wintext::ToUtf8(fd.cFileName);
    e.shortName = wintext::ToUtf8(fd.cAlternateFileName);
    e.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.isHidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    e.isSystem = (fd.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

std::string Win32FileSystem::removeFile(const std::string& path) {
  if (DeleteFileW(wintext::PathW(path).c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return SystemMessage(code);
}

std::string Win32FileSystem::writeProblem(const std::string& folder) {
  std::string probe = folder + "\\.write-check-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(wintext::PathW(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  CloseHandle(h);
  return {};
}

namespace {

FileRead Outcome(std::optional<std::string> bytes, uint64_t size, uint64_t maxBytes, bool tail,
                 const SafeProblem& problem) {
  FileRead r;
  r.size = size;
  if (!bytes) {
    r.result = problem.missing ? FileRead::Result::Missing : FileRead::Result::Unreadable;
    r.problem = problem.text;
  } else if (!tail && size > maxBytes) {
    r.result = FileRead::Result::TooLarge;
  } else {
    r.result = FileRead::Result::Read;
    r.bytes = std::move(*bytes);
  }
  return r;
}

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE h) : h_(h) {}
  ~Win32OutputFile() override { CloseHandle(h_); }
  bool write(const std::string& data) override { return WriteAll(h_, data); }

 private:
  HANDLE h_;
};

}  // namespace

FileRead Win32FileSystem::readFile(const std::string& path, uint64_t maxBytes) {
  uint64_t size = 0;
  SafeProblem problem;
  std::optional<std::string> bytes = ReadUserFile(path, maxBytes, size, problem);
  return Outcome(std::move(bytes), size, maxBytes, false, problem);
}

FileRead Win32FileSystem::readWorkingFile(const std::string& folder, const std::string& name,
                                          uint64_t maxBytes, bool tail) {
  uint64_t size = 0;
  SafeProblem problem;
  std::optional<std::string> bytes = ReadWorkingFile(folder, name, maxBytes, tail, size, problem);
  return Outcome(std::move(bytes), size, maxBytes, tail, problem);
}

std::string Win32FileSystem::writeWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& bytes) {
  SafeProblem problem;
  HANDLE h = CreateWorkingFile(folder, name, problem);
  if (h == INVALID_HANDLE_VALUE) return problem.text;
  bool ok = WriteAll(h, bytes) && FlushFileBuffers(h);
  const DWORD code = GetLastError();
  if (!CloseHandle(h)) ok = false;
  return ok ? std::string() : SystemMessage(code);
}

std::unique_ptr<OutputFile> Win32FileSystem::createWorkingFile(const std::string& folder,
                                                               const std::string& name,
                                                               std::string& problem) {
  SafeProblem why;
  HANDLE h = CreateWorkingFile(folder, name, why);
  if (h == INVALID_HANDLE_VALUE) {
    problem = why.text;
    return nullptr;
  }
  return std::make_unique<Win32OutputFile>(h);
}

std::string Win32FileSystem::appendWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& line) {
  return AppendWorkingFile(folder, name, line);
}

std::string Win32FileSystem::removeWorkingFile(const std::string& folder, const std::string& name) {
  return RemoveWorkingFile(folder, name);
}

std::optional<std::string> Win32FileSystem::makeRunFolder(const std::string& folder,
                                                          const std::string& prefix,
                                                          std::string& problem) {
  return MakeRunFolder(folder, prefix, problem);
}

std::vector<std::string> Win32FileSystem::runFolders(const std::string& folder,
                                                     const std::string& prefix) {
  return RunFoldersIn(folder, prefix);
}

std::string Win32FileSystem::removeRunFolder(const std::string& folder, const std::string& name) {
  return RemoveWorkingFolder(folder, name);
}

std::string Win32FileSystem::profileString(const std::string& section, const std::string& key,
                                           const std::string& def, const std::string& file) {
  return upg::GetProfileString(section, key, def, file);
}

bool Win32FileSystem::writeProfileString(const std::string& section, const std::string& key,
                                         const std::string& value, const std::string& file) {
  return upg::WriteProfileString(section, key, value, file);
}

std::optional<uint64_t> Win32FileSystem::freeBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wintext::PathW(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<uint64_t>(available.QuadPart);
}

std::string Win32FileSystem::readProblem(const std::string& path) {
  HANDLE h = CreateFileW(wintext::PathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk ? std::string() : "not a regular file";
}

std::string Win32FileSystem::runProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wintext::PathW(ProgramImage(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemMessage(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "not a regular file";
  return {};
}

std::string Win32FileSystem::pathFromListText(const std::string& text) {
  return wintext::FromSystemCodePage(text);
}

}  // namespace upg::win32
