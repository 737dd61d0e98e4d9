// upgrader-console: the projector firmware upgrade tool's console front end
// on Windows, for cmd.exe and scripts. It takes the options of
// `upgrader --console` (with or without --console itself); over several
// ports (--ports, --port repeated, --report) it is the fleet run.
#include <string>
#include <vector>

#include "upgrader/console/console_main.h"
#include "upgrader/fleet/fleet_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (upg::fleet::IsFleetCommandLine(args)) return upg::fleet::RunFleet(args);
  return upg::console::RunConsole(args, upg::console::ConsoleIo{});
}
