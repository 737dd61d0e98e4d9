#include "upgrader/fleet/fleet_history.h"

#include <optional>

#include "upgrader/console/history_table.h"
#include "upgrader/console/console_system.h"

namespace upg::fleet {
namespace {

constexpr const char* kFleetChild = "fleet child";

int64_t Ms(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The record the port's run left for its upgrade, when it left one for
// this port.
std::optional<HistoryRecord> ChildRecord(const std::string& childFolder, const std::string& port) {
  const std::unique_ptr<FileSystem> fs = console::SystemFileSystem();
  const console::HistoryRead read = console::ReadHistory(*fs, childFolder);
  if (read.records.empty() || std::to_string(read.records.back().port) != port) return std::nullopt;
  return read.records.back();
}

// What the fleet knows of a run that left no record.
HistoryRecord FleetRecord(const PortReport& report) {
  HistoryRecord r;
  r.startMs = Ms(report.started);
  r.endMs = Ms(report.ended.value_or(report.started));
  r.port = std::stoi(report.port);
  r.toolAttempts = report.toolAttempts.value_or(0);
  r.outcome = HistoryResultOf(report.outcome);
  r.error = report.error;
  r.detail = report.detail;
  return r;
}

}  // namespace

std::string AppendPortHistory(const std::string& inUse, const std::string& childFolder,
                              const PortReport& report) {
  HistoryRecord record = ChildRecord(childFolder, report.port).value_or(FleetRecord(report));
  record.frontEnd = kFleetChild;
  return console::SystemFileSystem()->appendWorkingFile(inUse, kHistoryFile, HistoryLine(record));
}

}  // namespace upg::fleet
