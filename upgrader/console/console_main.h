// The upgrader without a window: `upgrader --console [--port N] [--list
// FILE] [--yes] [--verify | --no-verify]` runs start-up, the port choice, the list choice and the
// upgrade on the same App, serial control, process host and settings.ini
// as the window program, and tells the outcome by its exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "upgrader/console/console_args.h"  // kConsoleOptionsHelp for the program's help

namespace upg {

// The program's entry for --console: argv as main() got it. Needs no
// display; makes its own QCoreApplication when none exists.
int RunConsole(int argc, char** argv);

namespace console {

// Exit statuses of the console front end.
constexpr int kExitComplete = 0;  // "Download complete. ..." and no error on the way
constexpr int kExitInternal = 1;  // an error escaped the upgrader's own handling
constexpr int kExitUsage = 2;     // bad command line
constexpr int kExitNotReady = 3;  // "Upgrade SW" not enabled: no valid list, port or projector check failed, wrong model; the program folder in use
constexpr int kExitDeclined = 4;  // the upgrade question was answered No (or stdin ended)
constexpr int kExitFailed = 5;    // the upgrade ran and did not complete
constexpr int kExitStopped = 130; // SIGINT or SIGTERM ended the run before the upgrade completed

struct ConsoleIo {
  int inFd = 0;                  // where answers to questions are read
  std::FILE* out = stdout;       // every line the user sees
  std::FILE* err = stderr;       // usage errors and faults
  std::string programFolder;     // empty: the folder of the running program
};

// `args` without the program name.
int RunConsole(const std::vector<std::string>& args, const ConsoleIo& io);

}  // namespace console
}  // namespace upg
