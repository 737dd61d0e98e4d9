// The upgrader's file system on Win32: directory search, the safe reads and
// writes of safe_file.h, run folders, settings.ini and the free space.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

namespace upg::win32 {

// Paths are UTF-8 and reach the system through its wide (W) functions
// (wintext/utf16.h). FindFirstFileW / FindNextFileW; the short name is
// cAlternateFileName.
class Win32FileSystem : public FileSystem {
 public:
  std::vector<DirEntry> find(const std::string& pattern) override;
  std::string removeFile(const std::string& path) override;
  std::string writeProblem(const std::string& folder) override;

  // Files through safe_file.h.
  FileRead readFile(const std::string& path, uint64_t maxBytes) override;
  FileRead readWorkingFile(const std::string& folder, const std::string& name, uint64_t maxBytes,
                           bool tail) override;
  std::string writeWorkingFile(const std::string& folder, const std::string& name,
                               const std::string& bytes) override;
  std::unique_ptr<OutputFile> createWorkingFile(const std::string& folder, const std::string& name,
                                                std::string& problem) override;
  std::string appendWorkingFile(const std::string& folder, const std::string& name,
                                const std::string& line) override;
  std::string removeWorkingFile(const std::string& folder, const std::string& name) override;
  std::optional<std::string> makeRunFolder(const std::string& folder, const std::string& prefix,
                                           std::string& problem) override;
  std::vector<std::string> runFolders(const std::string& folder, const std::string& prefix) override;
  std::string removeRunFolder(const std::string& folder, const std::string& name) override;
  std::string profileString(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file) override;
  bool writeProfileString(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file) override;
  // GetDiskFreeSpaceExW: the bytes free to this user.
  std::optional<uint64_t> freeBytes(const std::string& folder) override;
  // Opened for reading (CreateFileW) and found to be a disk file.
  std::string readProblem(const std::string& path) override;
  // A file, not a folder; a name without an extension is run as its .exe.
  std::string runProblem(const std::string& path) override;
  // A list file's names are in the system code page.
  std::string pathFromListText(const std::string& text) override;
};

}  // namespace upg::win32
