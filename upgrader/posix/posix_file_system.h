// The directory search on Linux. Every character of a name stands for
// itself: '*' and '?' are ordinary characters in Linux file names, so a
// search never matches a name against a pattern and never picks one of
// several entries. A search finds the one entry the path names, or none.
// Entries keep their own names; none has a separate short name.
#pragma once

#include <string>
#include <vector>

#include "upgrader/common/host.h"

namespace upg {

class PosixFileSystem : public FileSystem {
 public:
  // The entry at `pattern`, taken literally (looked up directly, never by
  // listing the folder). Folders are flagged, names that begin with '.' are
  // hidden, anything that is neither a folder nor a regular file (devices,
  // FIFOs, sockets) is a system entry. Symbolic links count as what they
  // point to; a dangling link is not found. A path whose last element is
  // empty (it ends in '/') finds nothing.
  std::vector<DirEntry> find(const std::string& pattern) override;
  // unlink; a file that is not there counts as removed.
  std::string removeFile(const std::string& path) override;
  // Creates a probe file exclusively in `folder` and removes it again.
  std::string writeProblem(const std::string& folder) override;

  // Files through safe_file.h.
  FileRead readFile(const std::string& path, uint64_t maxBytes) override;
  FileRead scanWorkingFile(const std::string& folder, const std::string& name, uint64_t maxBytes,
                           const std::function<void(std::string_view)>& take) override;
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
  // statvfs: the blocks left to unprivileged users.
  std::optional<uint64_t> freeBytes(const std::string& folder) override;
  // Opens `path` for reading without blocking and looks at what it opened.
  std::string readProblem(const std::string& path) override;
  // A regular file with execute permission for this process.
  std::string runProblem(const std::string& path) override;
  // stat(): the device and inode.
  std::optional<FileIdentity> identity(const std::string& path) override;
};

}  // namespace upg
