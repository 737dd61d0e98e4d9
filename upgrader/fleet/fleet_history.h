// The fleet's upgrade history: one line per port in history.jsonl of the
// fleet's own folder in use. The port's run keeps its line in its own
// folder, which the next fleet run empties; the fleet takes that line as
// data once the run has ended and appends it to its own history, marked
// as a fleet child's. A run that left no line (it could not begin, or it
// ended before its upgrade did) gets one of what the fleet itself knows of
// it, and nothing more.
#pragma once

#include <string>

#include "upgrader/fleet/fleet_report.h"

namespace upg::fleet {

// The line for `port`, whose run used `childFolder`; empty when appended,
// else why not.
std::string AppendPortHistory(const std::string& inUse, const std::string& childFolder,
                              const PortReport& report);

}  // namespace upg::fleet
