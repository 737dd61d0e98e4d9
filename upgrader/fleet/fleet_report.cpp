/*
 * Builds the report's text in memory: each port becomes one JSON object, and the report of the
 * start goes through the same ReportJson as the final one, so both have the same keys.
 */
#include "upgrader/fleet/fleet_report.h"

#include "upgrader/common/iso_time.h"
#include "upgrader/common/json.h"

namespace upg::fleet {
namespace {

// The port goes out as a number, "3" as 3; std::stoi throws on a text that does not begin with
// one. A value not known yet is written as null, not left out.
json::Value PortObject(const PortReport& p) {
  return {{"detail", json::TextOrNull(p.detail)},
          {"ended", p.ended ? json::Value(IsoTime(*p.ended)) : json::Value()},
          {"error", json::TextOrNull(p.error)},
          {"exit_status", json::NumberOrNull(p.exitStatus)},
          {"folder", p.folder},
          {"model", json::TextOrNull(p.model)},
          {"outcome", OutcomeName(p.outcome)},
          {"port", std::stoi(p.port)},
          {"started", IsoTime(p.started)},
          {"tool_attempts", json::NumberOrNull(p.toolAttempts)}};
}

}  // namespace

std::string ReportJson(const std::string& list, std::optional<int> status,
                       const std::vector<PortReport>& ports) {
  json::Value rows = json::Value::array();
  for (const PortReport& p : ports) rows.push_back(PortObject(p));
  const json::Value report = {{"list", list}, {"ports", std::move(rows)}, {"status", json::NumberOrNull(status)}};
  return json::Indented(report) + "\n";
}

std::string RunningReportJson(const std::string& list, const std::vector<std::string>& ports) {
  std::vector<PortReport> rows;
  // One clock reading gives all rows the same start time.
  const WallTime now = std::chrono::system_clock::now();
  for (const std::string& n : ports)
    rows.push_back(PortReport{n, {}, Outcome::Running, {}, {}, now, std::nullopt, std::nullopt, std::nullopt, {}});
  return ReportJson(list, std::nullopt, rows);
}

}  // namespace upg::fleet
