// The console's help where the systems word it differently: each system's
// words are in console_help_posix.cpp or console_help_win32.cpp, the rest
// of the text, which both share, in console_help.cpp.
#pragma once

namespace upg::console {

struct SystemHelp {
  const char* usage;          // the usage text's first line
  const char* synopsis;       // the command lines (kConsoleSynopsis)
  const char* window;         // the heading of the options and the --console lines
  const char* folderDefault;  // the --folder option: what DIR holds and its default
  const char* fleetFolder;    // the folder of each port's run
  const char* listPorts;      // the --list-ports option
  const char* consoleStatus;  // the heading of the single run's exit statuses
  const char* stopped;        // what ends a single run with 130
  const char* fleetStopped;   // what ends a fleet run with 130
};

extern const SystemHelp kSystemHelp;

}  // namespace upg::console
