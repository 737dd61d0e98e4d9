// The console front end over several ports at once:
//   upgrader --console --list FILE --yes --port N --port M ... | --ports N,M,...
//            [--report FILE]
// validates the list and its images once, then runs one complete console
// upgrade per port side by side and shows them in one table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace upg::fleet {

// True when `args` (the program's arguments without its name) ask for a
// fleet run; a command line that does not parse is the console's to refuse.
bool IsFleetCommandLine(const std::vector<std::string>& args);

// The fleet run's exit status: 0 only when every port was upgraded.
int RunFleet(const std::vector<std::string>& args, std::FILE* out = stdout,
             std::FILE* err = stderr);

}  // namespace upg::fleet
