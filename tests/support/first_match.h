// The first entry of a folder, in the order the directory lists them, that
// a wildcard pattern matches: what a lookup that took the first match would
// have chosen (the tests' decoys must come first).
#pragma once

#include <dirent.h>
#include <fnmatch.h>

#include <string>

namespace testsupport {

inline std::string FirstMatch(const std::string& folder, const std::string& pattern) {
  std::string first;
  DIR* d = opendir(folder.c_str());
  if (!d) return first;
  while (dirent* e = readdir(d))
    if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) {
      first = e->d_name;
      break;
    }
  closedir(d);
  return first;
}

}  // namespace testsupport
