// The upgrader without a window: `upgrader --console [--port N] [--list
// FILE] [--yes] [--verify | --no-verify]` runs start-up, the port choice, the list choice and the
// upgrade on the same App, serial control, process host and settings.ini
// as the window program, and tells the outcome by its exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <functional>

#include "upgrader/common/host.h"
#include "upgrader/common/sleep_inhibitor.h"
#include "upgrader/console/console_args.h"  // ConsoleOptionsHelp for the program's help

namespace upg {

// The program's entry for --console: argv as main() got it. Needs no
// display; makes its own QCoreApplication when none exists.
int RunConsole(int argc, char** argv);

namespace console {

// Exit statuses of the console front end.
constexpr int kExitComplete = 0;  // "Download complete. ..." and no error on the way
constexpr int kExitInternal = 1;  // an error escaped the upgrader's own handling
constexpr int kExitUsage = 2;     // bad command line
constexpr int kExitNotReady = 3;  // "Upgrade SW" not enabled (no valid list, port or projector check failed, wrong model), the folder in use taken by another upgrader or missing
constexpr int kExitDeclined = 4;  // the upgrade question was answered No (or stdin ended)
constexpr int kExitFailed = 5;    // the upgrade ran and did not complete
constexpr int kExitStopped = 130; // SIGINT or SIGTERM ended the run before the upgrade completed

struct ConsoleIo {
  int inFd = 0;                  // where answers to questions are read
  std::FILE* out = stdout;       // every line the user sees
  std::FILE* err = stderr;       // usage errors and faults
  std::string programFolder;     // empty: the folder of the running program
};

// What the hosts tell the console as it happens; the console shows it.
struct ConsoleEvents {
  std::function<void(int)> stopRequested;  // a signal asked the run to stop
};

// The host pieces a console run works on, lent by its caller for the whole
// run. The console adds its own message boxes (the terminal), file dialog
// (--list) and shell (io.programFolder).
struct ConsoleHosts {
  SerialControl& comm;
  EventLoop& loop;
  ProcessHost& process;
  FileSystem& fs;
  // Hands the console's handlers to the hosts before anything runs, and
  // null once the run is over, after which the hosts call none of them.
  std::function<void(const ConsoleEvents*)> connect;
  // Keeps the PC awake while the upgrade runs; null: nothing to ask.
  SleepInhibitor* awake = nullptr;
};

// `args` without the program name, on the real hosts: the serial port,
// Qt's event loop, the POSIX process start and file system, SIGINT and
// SIGTERM. Needs a QCoreApplication only for the run (makes one).
int RunConsole(const std::vector<std::string>& args, const ConsoleIo& io);

// The same on the hosts given.
int RunConsole(const std::vector<std::string>& args, ConsoleHosts& hosts, const ConsoleIo& io);

}  // namespace console
}  // namespace upg
