// The fleet's machine-readable report: a JSON object with the list, the
// fleet's exit status and one object per port.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/fleet/fleet_row.h"
#include "upgrader/fleet/fleet_system.h"

namespace upg::fleet {

using WallTime = std::chrono::system_clock::time_point;

struct PortReport {
  std::string port;                 // "3"
  std::string model;                // empty: not known
  Outcome outcome = Outcome::Running;
  std::string error;                // empty when upgraded
  std::string detail;               // what the run showed beside the error; may be empty
  WallTime started;
  std::optional<WallTime> ended;    // nothing while running
  std::optional<int> toolAttempts;  // nothing: the scaler download never began
  std::optional<int> exitStatus;    // nothing: it did not exit by itself
  std::string folder;               // its folder in use (console.txt, log.txt)
};

// The report's text; `status` nothing: the fleet is still running.
std::string ReportJson(const std::string& list, std::optional<int> status,
                       const std::vector<PortReport>& ports);
// The report written at the start, before anything is sent: every port
// "running", so a report of an earlier run is never taken for this one's.
std::string RunningReportJson(const std::string& list, const std::vector<std::string>& ports);

// ReportPathProblem and WriteReport, the file itself: fleet_system.h.

}  // namespace upg::fleet
