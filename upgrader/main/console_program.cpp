// upgrader-console: the projector firmware upgrade tool's console front end
// on Windows, for cmd.exe and scripts. It takes the options of
// `upgrader --console` (with or without --console itself).
#include <cstdio>
#include <string>
#include <vector>

#include "upgrader/console/console_args.h"
#include "upgrader/console/console_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Several ports make a fleet run, which this program does not run yet:
  // refused before anything starts, never taken as one run on the last port.
  const upg::console::ParsedArgs parsed = upg::console::ParseConsoleArgs(args);
  if (parsed.error.empty() && upg::console::IsFleetRun(parsed.args)) {
    std::fprintf(stderr, "upgrader: a run over several ports (--ports, --port repeated, --report) "
                         "is not available on Windows yet; upgrade one port per run\n");
    return upg::console::kExitUsage;
  }
  return upg::console::RunConsole(args, upg::console::ConsoleIo{});
}
