// Where the Windows upgrader keeps what it writes (settings.ini, log.txt,
// the copy of the scaler image) and runs the ISP tool: the program folder
// when it can be written (a folder the zip was unpacked into), else
// %LOCALAPPDATA%\projector-upgrade, created when missing (a program folder
// under Program Files).
#pragma once

#include <string>

#include "upgrader/common/folder_in_use.h"

namespace upg::win32 {

using DataFolder = FolderInUse;

// The folder in use for a program in `programFolder`; `localAppData` is the
// user's local application-data folder (empty: not known).
DataFolder ChooseDataFolder(const std::string& programFolder, const std::string& localAppData);

// The user's local application-data folder: %LOCALAPPDATA%, else the
// shell's own answer; empty when neither gives one.
std::string LocalAppData();

// The short (8.3) form of an existing path, or the path itself when the
// volume gives none. The ISP tool's arguments may hold no blank.
std::string ShortPathOf(const std::string& path);

}  // namespace upg::win32
