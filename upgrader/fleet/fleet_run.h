// A fleet run: one console upgrade per port, side by side, each in its own
// process and folder, watched through its output until every one has
// ended. A port that fails fails its row only; a stop (SIGINT, SIGTERM; on
// Windows Ctrl+C, Ctrl+Break, the console closed) is passed to every run
// and waited for.
#pragma once

#include <chrono>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/fleet/fleet_child.h"
#include "upgrader/fleet/fleet_report.h"
#include "upgrader/fleet/fleet_row.h"
#include "upgrader/fleet/fleet_system.h"
#include "upgrader/fleet/fleet_table.h"
#include "upgrader/common/host.h"

namespace upg::fleet {

// Exit statuses of a fleet run (those of the console for the same cases).
constexpr int kFleetUpgraded = 0;   // every port's run ended with status 0
constexpr int kFleetNotReady = 3;   // the list or its images are not valid, the folder is in use
constexpr int kFleetFailed = 5;     // at least one port was not upgraded
constexpr int kFleetStopped = 130;  // stopped by a stop request

struct FleetPlan {
  std::string program;  // the running upgrader, absolute
  std::string inUse;    // the fleet's folder in use
  std::string list;     // the validated list, absolute
  std::string driver;   // the flash driver every port's run is given
  std::optional<VerifyMode> verify;
  std::vector<std::string> ports;
  bool events = false;  // --events: the runs' events on one stream, no table
};

class FleetRun {
 public:
  // `out` takes the table, or under --events every run's events.
  FleetRun(FleetPlan plan, std::FILE* out, bool redraw);
  int run();  // the fleet's exit status
  std::vector<PortReport> report() const;

 private:
  struct Port {
    explicit Port(const std::string& n) : row(n) {}
    PortRow row;
    std::string folder;
    std::unique_ptr<ChildRun> child;
    std::unique_ptr<OutputFile> console;  // the run's own output, kept for support (console.txt)
    bool running = false;
    bool stopAsked = false;
    std::chrono::steady_clock::time_point begin, end, stopAt;
    WallTime started, ended;
  };

  void startAll();
  void start(Port& p);
  void readOutput(Port& p);
  void stopAll();
  void reap(Port& p);
  void draw(bool final);
  PortReport reportOf(const Port& p) const;
  // The port's line in the fleet's history, once its run has ended.
  void recordHistory(const Port& p);
  bool anyRunning() const;

  FleetPlan plan_;
  std::unique_ptr<FileSystem> fs_;
  std::vector<Port> ports_;
  FleetTable table_;
  std::FILE* out_;
  bool redraw_;
  bool stopped_ = false;
};

}  // namespace upg::fleet
