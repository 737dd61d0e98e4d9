// Maps a COM port number to a Linux device, the same way in both programs:
// <program folder>/ports/COM<n> when it exists (a user's link to
// /dev/ttyUSB0, or a pty in tests), otherwise /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace serial {

// Folder of the running executable, without a trailing '/'.
std::string ProgramFolder();

std::string ResolveCom(int n, const std::string& program_folder);
inline std::string ResolveCom(int n) { return ResolveCom(n, ProgramFolder()); }

}  // namespace serial
