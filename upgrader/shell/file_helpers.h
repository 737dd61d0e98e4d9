// Small file-system routines over the host's directory search: whether a
// normal file is there, and the short form of a path element by element.
// The folder separator is kPathSeparator ('\\' on Windows). On Linux an entry has no separate short
// name, so a path's short form is the path with every element as the
// directory records it.
#pragma once

#include <string>

#include "upgrader/shell/host.h"
#include "upgrader/shell/platform.h"

namespace upg {

// True when the search for `path` finds at least one normal file: not a
// folder, not hidden, not a system file. The last element may hold * and ?.
bool FileExists(FileSystem& fs, const std::string& path);

// The part of `text` before the first `separator` (exact comparison); the
// whole text when there is none.
std::string GetPartBefore(const std::string& text, const std::string& separator);

// The short name of the first entry that `path` matches, or its own name
// when it has none; empty when nothing matches.
std::string GetItemShortName(FileSystem& fs, const std::string& path);

// `longPath` with every element after its first separator replaced by its
// short name, each looked up under the already shortened prefix. Empty
// when the path holds no separator or any element is not found (an empty
// element, as in "//", is never found). A trailing separator is dropped.
std::string GetShortNameFromLongName(FileSystem& fs, const std::string& longPath);

}  // namespace upg
