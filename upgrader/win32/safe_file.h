// The one way the Windows programs reach a working file: every file they
// write, create, empty or remove inside the folder in use goes through
// these calls (the POSIX half is upgrader/posix/safe_file.h, with the same
// rules).
//
// Below the folder in use no reparse point (a symbolic link, a junction) is
// followed: every folder on the way must be a real folder and the file a
// plain disk file, never a device or a pipe. A file is never written
// through: a new one is created in its place. Names use '/' or '\' between
// their elements.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upg::win32 {

// Why a working file could not be reached, in the system's words.
struct SafeProblem {
  std::string text;
  bool missing = false;  // nothing at the name, or a folder on the way is missing
};

// A new plain file at `name` in `folder` (a plain file there is deleted
// first); INVALID_HANDLE_VALUE when it cannot be made.
HANDLE CreateWorkingFile(const std::string& folder, const std::string& name, SafeProblem& problem);

// Appends `data` to the plain file at `name` in `folder` (made when
// missing) in one write on a handle opened for appending only: what the
// file held is never rewritten. Empty when all of it was written.
std::string AppendWorkingFile(const std::string& folder, const std::string& name,
                              const std::string& data);

// At most `cap` bytes of the plain file, or its last `cap` bytes when
// `tail`; `size` gets its whole size.
std::optional<std::string> ReadWorkingFile(const std::string& folder, const std::string& name,
                                           uint64_t cap, bool tail, uint64_t& size,
                                           SafeProblem& problem);

// A file the user named (reparse points followed): at most `cap` bytes of a
// plain disk file; `size` gets its whole size.
std::optional<std::string> ReadUserFile(const std::string& path, uint64_t cap, uint64_t& size,
                                        SafeProblem& problem);

// Empty when nothing is at the name afterwards (a link is removed itself).
std::string RemoveWorkingFile(const std::string& folder, const std::string& name);

// A new folder `prefix` + six characters in `folder`; its name.
std::optional<std::string> MakeRunFolder(const std::string& folder, const std::string& prefix,
                                         std::string& problem);
// The real folders in `folder` named `prefix` + six characters.
std::vector<std::string> RunFoldersIn(const std::string& folder, const std::string& prefix);
// Removes the folder with everything in it; links inside are removed
// themselves, a link at `name` is refused.
std::string RemoveWorkingFolder(const std::string& folder, const std::string& name);

// Removes everything inside the real folder `name` in `folder` but the
// entry `keep` (a lock file held open there) and keeps the folder itself.
std::string EmptyWorkingFolder(const std::string& folder, const std::string& name,
                               const std::string& keep);

// Writes all of `data` to `h`.
bool WriteAll(HANDLE h, const std::string& data);

}  // namespace upg::win32
