// The console front end's command line:
//   upgrader --console [--port N] [--list FILE] [--yes [--events]]
//                      [--verify | --verify-checksum | --no-verify]
// and the fleet run over several ports:
//   upgrader --console --list FILE --yes --port N --port M ... | --ports N,M,...
//            [--report FILE]
// and the list of the serial ports there are:
//   upgrader --console --list-ports [--events] [--folder DIR]
// and the upgrades the folder in use has seen:
//   upgrader --console --history N [--folder DIR]
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/verify_mode.h"

namespace upg::console {

struct ConsoleArgs {
  // The last --port, as a number's plain decimal text (1 to 255; "03" is "3").
  std::optional<std::string> port;
  // Every port of --port (repeated) and --ports, in the order given, in the
  // same form; a port given twice is refused. More than one makes a fleet run.
  std::vector<std::string> ports;
  bool portList = false;              // --ports was given: a fleet run, even of one port
  std::optional<std::string> report;  // --report FILE, absolute: a fleet run's JSON report
  std::optional<std::string> list;  // absolute path of an existing list file
  // The folder in use (settings.ini, log.txt, ports/), absolute; nothing:
  // the program folder when writable, else the user's own.
  std::optional<std::string> folder;
  bool yes = false;                 // answer every question with Yes
  // --events: the upgrade's events as JSON lines on stdout instead of the
  // human output (needs --yes: no question can be answered meanwhile).
  bool events = false;
  // How the scaler burn is verified, for this run and remembered: by
  // reading it back (--verify), by checksums (--verify-checksum) or not at
  // all (--no-verify); nothing: as remembered.
  std::optional<VerifyMode> verify;
  // Ask the system to stay awake during the upgrade; --no-stay-awake: do
  // not (a fleet's ports: the fleet itself asks once for all of them).
  bool stayAwake = true;
  bool help = false;
  bool version = false;
  bool listPorts = false;  // --list-ports: print every serial port and what it is, nothing else
  // --history N: print the last N upgrades of the folder in use, nothing else.
  std::optional<size_t> history;
};

struct ParsedArgs {
  ConsoleArgs args;
  std::string error;  // empty when the command line is usable
};

// `args` are the program's arguments without the program name; "--console"
// may appear among them and is skipped. A list file must exist and be a
// regular file (the open-file dialog accepts nothing else); it is made
// absolute so settings.ini remembers a path that works from anywhere.
ParsedArgs ParseConsoleArgs(const std::vector<std::string>& args);

// True when the command line asks for a fleet run (one console upgrade per
// port, side by side) rather than the single console run.
bool IsFleetRun(const ConsoleArgs& args);

// The console's command lines, each indented as a usage text's second
// and later lines are.
extern const char* const kConsoleSynopsis;
// The console options as the program's help text lists them, in the words
// of the system it runs on.
std::string ConsoleOptionsHelp();
// The console front end's own usage text (its first line and the options).
std::string ConsoleUsage();
// The command that prints the whole help text on this system.
extern const char* const kHelpCommand;
// A usage error as every entry point prints it: its one line, then where
// the whole help text is, not the help itself.
void PrintUsageError(std::FILE* err, const std::string& why);

}  // namespace upg::console
