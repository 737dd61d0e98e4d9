// Maps a COM port number to a Linux device, the same way in both programs:
// <folder in use>/ports/COM<n> when it exists (a user's link to
// /dev/ttyUSB0, or a pty in tests), else <program folder>/ports/COM<n> (a
// mapping an administrator made for every user of an installed program),
// otherwise /dev/ttyS<n-1>. The folder in use is where the programs keep
// what they write: the program folder when it is writable, else the user's
// own folder.
#pragma once

#include <string>

namespace serial {

// Folder of the running executable, without a trailing '/'.
std::string ProgramFolder();

// The current working directory, without a trailing '/'; "." if unknown.
std::string WorkingFolder();

// `dev` is the device folder (a fake tree in tests).
std::string ResolveCom(int n, const std::string& folder_in_use, const std::string& program_folder,
                       const std::string& dev = "/dev");
// How COM<n> resolves, in words for a message that says which device was
// tried: "COM3 is <folder>/ports/COM3 -> /dev/ttyUSB0" for a link (its
// target as the link gives it) or "COM3 is /dev/ttyS2 (no link
// <folder>/ports/COM3)", followed by `problem` when there is one, then,
// unless the user's own link was used, where a link for the port belongs.
// The same choice as ResolveCom.
std::string ExplainCom(int n, const std::string& folder_in_use, const std::string& program_folder,
                       const std::string& problem = {}, const std::string& dev = "/dev");

inline std::string ResolveCom(int n, const std::string& program_folder) {
  return ResolveCom(n, program_folder, program_folder);
}
inline std::string ResolveCom(int n) { return ResolveCom(n, ProgramFolder()); }

}  // namespace serial
