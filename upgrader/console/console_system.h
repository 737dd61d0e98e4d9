// What the console front end needs of the system it runs on: the program's
// folder, the folder in use, the terminal, the port list and the real hosts.
// One source file per system: console_system_posix.cpp (the serial port
// through QtCore, the POSIX process start and files, SIGINT / SIGTERM /
// SIGHUP) and console_system_win32.cpp (the Win32 hosts, Ctrl+C / Ctrl+Break
// / the console window closed).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_list.h"
#include "upgrader/common/folder_in_use.h"
#include "upgrader/common/host.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_main.h"

namespace upg::console {

// The folder of the running program, without a trailing separator.
std::string RunningProgramFolder();

// The folder in use for a program in `programFolder` when no --folder is
// given: the program folder when it can be written, else the user's own
// (made when missing).
FolderInUse ChooseSystemFolder(const std::string& programFolder);

// The program folder as the ISP tool is told it from the folder in use
// (on Windows its short form, which keeps blanks out of the tool's
// arguments, when the tool runs elsewhere).
std::string ToolProgramFolder(const std::string& programFolder, const std::string& folderInUse);

// Whether the descriptor is an interactive terminal.
bool IsTerminal(int fd);

// One character of the input `fd`, without waiting for one.
enum class InputChar { Got, None, End };
InputChar ReadInputChar(int fd, char& c);

// --list-ports: every port there is, as the system lists them, with the
// ports/ links of `folderGiven` (--folder) or else of the folder a run
// would use, found without creating or writing anything.
std::vector<serial::ListedPort> SystemPorts(const std::string& programFolder,
                                             const std::optional<std::string>& folderGiven);

// The system's file system, for a run that needs no other host.
std::unique_ptr<FileSystem> SystemFileSystem();

// A console run on the system's own hosts, and its stop requests.
int RunOnSystemHosts(const ConsoleArgs& args, const ConsoleIo& io);

}  // namespace upg::console
