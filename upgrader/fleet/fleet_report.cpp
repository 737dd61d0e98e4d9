#include "upgrader/fleet/fleet_report.h"

#include "upgrader/upgrade/history.h"

namespace upg::fleet {
namespace {

std::string TextOrNull(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

std::string NumberOrNull(const std::optional<int>& n) { return n ? std::to_string(*n) : "null"; }

// The members of an object, each on its own line `indent` deep, in the
// order given (that of their names).
std::string Object(const std::vector<std::pair<const char*, std::string>>& members,
                   const std::string& indent) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += indent + "    " + JsonString(members[i].first) + ": " + members[i].second;
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + indent + "}";
}

std::string PortObject(const PortReport& p) {
  return Object({{"detail", TextOrNull(p.detail)},
                 {"ended", p.ended ? JsonString(IsoTime(*p.ended)) : "null"},
                 {"error", TextOrNull(p.error)},
                 {"exit_status", NumberOrNull(p.exitStatus)},
                 {"folder", JsonString(p.folder)},
                 {"model", TextOrNull(p.model)},
                 {"outcome", JsonString(OutcomeName(p.outcome))},
                 {"port", std::to_string(std::stoi(p.port))},
                 {"started", JsonString(IsoTime(p.started))},
                 {"tool_attempts", NumberOrNull(p.toolAttempts)}},
                "        ");
}

}  // namespace

std::string ReportJson(const std::string& list, std::optional<int> status,
                       const std::vector<PortReport>& ports) {
  std::string rows = "[";
  for (size_t i = 0; i < ports.size(); ++i)
    rows += (i ? ",\n" : "\n") + std::string("        ") + PortObject(ports[i]);
  rows += ports.empty() ? "]" : "\n    ]";
  return Object({{"list", JsonString(list)}, {"ports", rows}, {"status", NumberOrNull(status)}}, "") +
         "\n";
}

std::string RunningReportJson(const std::string& list, const std::vector<std::string>& ports) {
  std::vector<PortReport> rows;
  const WallTime now = std::chrono::system_clock::now();
  for (const std::string& n : ports)
    rows.push_back(PortReport{n, {}, Outcome::Running, {}, {}, now, std::nullopt, std::nullopt, std::nullopt, {}});
  return ReportJson(list, std::nullopt, rows);
}

}  // namespace upg::fleet
