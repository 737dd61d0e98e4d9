// The fleet's machine-readable report: a JSON object with the list, the
// fleet's exit status and one object per port.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace upg::fleet {

using WallTime = std::chrono::system_clock::time_point;

struct PortReport {
  std::string port;                 // "3"
  std::string model;                // empty: not known
  std::string outcome;              // "upgraded", "failed" or "stopped"
  std::string error;                // empty when upgraded
  WallTime started, ended;
  std::optional<int> toolAttempts;  // nothing: the scaler download never began
  std::optional<int> exitStatus;    // nothing: it did not exit by itself
  std::string folder;               // its folder in use (console.txt, log.txt)
};

// The report's text.
std::string ReportJson(const std::string& list, int status, const std::vector<PortReport>& ports);
// Writes it to `path` (replacing the file whole); empty when written, else why not.
std::string WriteReport(const std::string& path, const std::string& json);
// ISO 8601 in UTC with milliseconds.
std::string IsoTime(WallTime t);

}  // namespace upg::fleet
