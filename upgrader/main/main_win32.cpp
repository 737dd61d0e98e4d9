// upgrader-console: the projector firmware upgrade tool's console front end
// on Windows, for cmd.exe and scripts. It takes the options of
// `upgrader --console` (with or without --console itself); over several
// ports (--ports, --port repeated, --report) it is the fleet run. The
// arguments are read as the system holds them, so a folder or list named
// in any letters arrives as it was typed.
#include <string>
#include <vector>

#include "upgrader/console/console_main.h"
#include "upgrader/fleet/fleet_main.h"
#include "wintext/utf16.h"

int main() {
  const std::vector<std::string> args = wintext::CommandLineArguments();
  if (upg::fleet::IsFleetCommandLine(args)) return upg::fleet::RunFleet(args);
  return upg::console::RunConsole(args, upg::console::ConsoleIo{});
}
