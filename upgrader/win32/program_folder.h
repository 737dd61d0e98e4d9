// The folder of the running program: where the Windows programs find the
// files that ship beside them.
#pragma once

#include <string>

namespace upg::win32 {

// The full path of the running program; empty when the system gives none.
std::string ModulePath();
// The folder of the running program, without a trailing backslash.
std::string ModuleFolder();

}  // namespace upg::win32
