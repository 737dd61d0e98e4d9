// Small file-system routines over the host's directory search: whether a
// normal file is there, and the short form of a path element by element.
// The folder separator is kPathSeparator ('\\' on Windows). On Linux an entry has no separate short
// name, so a path's short form is the path with every element as the
// directory records it.
//
// Where the directory search reads wildcards (kLookupTakesWildcards, on
// Windows), a name holding them stands for whichever matching entry the
// folder lists first; on Linux every character of a name stands for itself.
#pragma once

#include <string>

#include "upgrader/common/host.h"
#include "upgrader/common/platform.h"

namespace upg {

// True when `name` would be read as a pattern by a directory search that
// takes wildcards (`lookupTakesWildcards`): it holds * or ?, or one of the
// other wildcards of the Windows search, < > and ". Always false where the
// search takes names literally.
bool TakenAsPattern(const std::string& name, bool lookupTakesWildcards = kLookupTakesWildcards);

// True when the search for `path` finds at least one normal file: not a
// folder, not hidden, not a system file (on Linux: only a regular file, or a
// link to one). On Windows the last element may hold * and ?.
bool FileExists(FileSystem& fs, const std::string& path);

// The part of `text` before the first `separator` (exact comparison); the
// whole text when there is none.
std::string GetPartBefore(const std::string& text, const std::string& separator);

// The short name of the first entry that `path` finds, or its own name
// when it has none; empty when nothing is found.
std::string GetItemShortName(FileSystem& fs, const std::string& path);

// `longPath` with every element after its first separator replaced by its
// short name, each looked up under the already shortened prefix. Empty
// when the path holds no separator or any element is not found (an empty
// element, as in "//", is never found), and where the search takes
// wildcards, when an element would be read as a pattern: the result names
// the file the path names, never another entry that a pattern matches.
// A trailing separator is dropped.
std::string GetShortNameFromLongName(FileSystem& fs, const std::string& longPath);

}  // namespace upg
