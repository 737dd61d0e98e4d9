/*
 * Looks files up through FileSystem::find and builds a path's short form from left to right, each
 * lookup using the prefix shortened so far. A search that throws a std::exception counts as
 * finding nothing, so callers get false or an empty string.
 */
#include "upgrader/common/file_helpers.h"

#include <exception>
#include <vector>

namespace upg {

bool TakenAsPattern(const std::string& name, bool lookupTakesWildcards) {
  return lookupTakesWildcards && name.find_first_of("*?<>\"") != std::string::npos;
}

bool FileExists(FileSystem& fs, const std::string& path) {
  try {
    for (const DirEntry& e : fs.find(path))
      if (!e.isDirectory && !e.isHidden && !e.isSystem) return true;
  } catch (const std::exception&) {
  }
  return false;
}

std::string GetPartBefore(const std::string& text, const std::string& separator) {
  std::size_t at = text.find(separator);
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string GetItemShortName(FileSystem& fs, const std::string& path) {
  try {
    std::vector<DirEntry> found = fs.find(path);
    if (found.empty()) return {};
    const DirEntry& e = found.front();
    return e.shortName.empty() ? e.name : e.shortName;
  } catch (const std::exception&) {
    return {};
  }
}

std::string GetShortNameFromLongName(FileSystem& fs, const std::string& longPath) {
  const std::string sep(1, kPathSeparator);
  std::size_t first = longPath.find(kPathSeparator);
  if (first == std::string::npos) return {};
  std::string prefix = longPath.substr(0, first + 1);
  std::size_t p = first + 1;
  while (p < longPath.size()) {
    std::string element = GetPartBefore(longPath.substr(p), sep);
    if (element.empty() || TakenAsPattern(element)) return {};
    std::string shortElement = GetItemShortName(fs, prefix + element);
    if (shortElement.empty()) return {};
    prefix += shortElement;
    prefix += kPathSeparator;
    // Steps by the original element's length, not the short one's: in "C:\long name\f", p goes
    // from 3 to 3 + 9 + 1 = 13, the "f". After a last element without a separator, p passes the
    // end and the loop stops.
    p += element.size() + 1;
  }
  // Removes the separator added after the last element; a path of one lone separator skips the
  // loop and comes out empty.
  prefix.pop_back();
  return prefix;
}

}  // namespace upg
