// The directory search on Linux: opendir over the folder of a pattern and
// a match of each entry against the pattern's last element, where * and ?
// are the only wildcards (every other character, '[' included, stands for
// itself). Entries keep their own names; none has a separate short name.
#pragma once

#include <string>
#include <vector>

#include "upgrader/shell/host.h"

namespace upg {

class PosixFileSystem : public FileSystem {
 public:
  // Folders are flagged, names that begin with '.' are hidden. Symbolic
  // links count as what they point to; a dangling link is not listed.
  // "." and ".." match only when named exactly; an exact name is looked
  // up directly, a pattern with wildcards lists the folder. A pattern whose last
  // element is empty (it ends in '/') matches nothing.
  std::vector<DirEntry> find(const std::string& pattern) override;
  // unlink; a file that is not there counts as removed.
  std::string removeFile(const std::string& path) override;
  // Creates a probe file exclusively in `folder` and removes it again.
  std::string writeProblem(const std::string& folder) override;
};

// Whether `name` matches `pattern` with * (any run) and ? (any one character).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

}  // namespace upg
