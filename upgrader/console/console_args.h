// The console front end's command line:
//   upgrader --console [--port N] [--list FILE] [--yes] [--verify | --no-verify]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace upg::console {

struct ConsoleArgs {
  std::optional<std::string> port;  // the port number as typed (digits only)
  std::optional<std::string> list;  // absolute path of an existing list file
  // The folder in use (settings.ini, log.txt, ports/), absolute; nothing:
  // the program folder when writable, else the user's own.
  std::optional<std::string> folder;
  bool yes = false;                 // answer every question with Yes
  // Verify the scaler burn by checksums (--verify) or not (--no-verify), for
  // this run and remembered; nothing: as remembered.
  std::optional<bool> verify;
  bool help = false;
  bool version = false;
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

// The console options as the program's help text lists them.
extern const char* const kConsoleOptionsHelp;
// The console front end's own usage text (its first line and the options).
std::string ConsoleUsage();

}  // namespace upg::console
