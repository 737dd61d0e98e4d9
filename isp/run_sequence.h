// The run: log, port, driver load, burn, verification, closing command.
#pragma once

#include <string>
#include <vector>

#include "isp/console.h"
#include "isp/port.h"

namespace isp {

struct IspContext;

// Runs the steps the settings in `ctx` ask for, in their fixed order, and
// returns the process status. The log is created at `log_path`. Every ending
// closes the log (its buffered text written) and the port.
int RunSequence(IspContext& ctx, const std::string& log_path);

// The whole program: command line, then the run.
int RunProgram(const std::vector<std::string>& args, Port& port, Clock& clock, Console& console,
               const std::string& log_path);

}  // namespace isp
