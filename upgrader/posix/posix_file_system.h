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
  // statvfs: the blocks left to unprivileged users.
  std::optional<uint64_t> freeBytes(const std::string& folder) override;
  // Opens `path` for reading without blocking and looks at what it opened.
  std::string readProblem(const std::string& path) override;
  // A regular file with execute permission for this process.
  std::string runProblem(const std::string& path) override;
};

}  // namespace upg
