// The system's own words for a Win32 error code, as the Windows hosts put
// them in their messages.
#pragma once

#include <windows.h>

#include <string>

namespace upg::win32 {

// FormatMessage's text for `code`, without its closing period and line end;
// "error <code>" where the system has none.
std::string SystemMessage(DWORD code);

}  // namespace upg::win32
