/*
 * Drives the ports' runs in a polling loop. Every pass waits for output or a stop request, feeds
 * what each child wrote to its row, collects the children that have ended and redraws the table.
 * The row turns that output and the way the run ended into an outcome, from which the exit status,
 * the report and the history line are made. A port's running flag is set only after its child has
 * started and cleared when it is collected, so the loop ends when none is left.
 */
#include "upgrader/fleet/fleet_run.h"

#include "upgrader/console/console_system.h"
#include "upgrader/fleet/fleet_history.h"

namespace upg::fleet {
namespace {

using Steady = std::chrono::steady_clock;

// How often the table is brought up to date while nothing is printed.
constexpr int kRefreshMs = 250;
// A run that has not ended this long after it was asked to stop (it stops
// its tool first, which takes seconds) is killed with what it started.
constexpr auto kStopGrace = std::chrono::seconds(60);

int Seconds(Steady::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

FleetRun::FleetRun(FleetPlan plan, std::FILE* out, bool redraw)
    : plan_(std::move(plan)), fs_(console::SystemFileSystem()), table_(out, redraw, [out] { return TerminalColumns(out); }), out_(out), redraw_(redraw) {
  for (const std::string& n : plan_.ports) ports_.emplace_back(n);
}

void FleetRun::start(Port& p) {
  p.begin = p.end = Steady::now();
  p.started = p.ended = std::chrono::system_clock::now();
  p.folder = ChildFolder(plan_.inUse, p.row.port());
  std::string problem = PrepareChildFolder(p.folder, plan_.inUse, p.row.port(), plan_.list, plan_.verify);
  if (problem.empty()) {
    const auto argv = ChildArgs(plan_.program, p.folder, p.row.port(), plan_.list, plan_.verify);
    p.child = StartChild(argv, p.folder, problem);
  }
  // A port that cannot start stays not running, so the loop passes over it while the others go on;
  // its begin equals its end, and its time shows as 0 seconds.
  if (!p.child) {
    p.row.notStarted("The upgrade of COM" + p.row.port() + " could not begin: " + problem);
    recordHistory(p);
    return;
  }
  // Kept for support only: a console.txt that cannot be made stops nothing.
  p.console = fs_->createWorkingFile(plan_.inUse, ChildFolderName(p.row.port()) + "/console.txt", problem);
  p.running = true;
}

void FleetRun::startAll() {
  for (Port& p : ports_) start(p);
}

void FleetRun::readOutput(Port& p) {
  const std::string chunk = p.child->takeOutput();
  if (chunk.empty()) return;
  if (p.console) p.console->write(chunk);
  for (const std::string& event : p.row.feed(chunk))
    if (plan_.events) std::fprintf(out_, "%s\n", event.c_str());
  if (plan_.events) std::fflush(out_);
}

void FleetRun::reap(Port& p) {
  const std::optional<RunEnd> how = p.child->ended();
  if (!how) {
    if (p.stopAsked && Steady::now() - p.stopAt > kStopGrace) p.child->kill();
    return;
  }
  // ended() may have gathered more output since the last read. It has to reach the row before
  // row.end, which drops an unfinished line and after which events no longer change the row, and
  // before the child is reset.
  readOutput(p);  // what it wrote last
  p.child.reset();
  p.console.reset();
  p.running = false;
  p.end = Steady::now();
  p.ended = std::chrono::system_clock::now();
  p.row.end(*how, p.stopAsked);
  recordHistory(p);
}

void FleetRun::stopAll() {
  stopped_ = true;
  for (Port& p : ports_) {
    if (!p.running) continue;
    // Every request is passed on: a second one asks again.
    p.child->askStop();
    // Only the first request sets the clock: asked at 0 s and again at 50 s, a run is still killed
    // once 60 s have passed, not 110.
    if (!p.stopAsked) p.stopAt = Steady::now();
    p.stopAsked = true;
  }
}

void FleetRun::draw(bool final) {
  if (plan_.events) return;
  std::vector<TableRow> rows;
  const auto now = Steady::now();
  for (const Port& p : ports_) rows.push_back({&p.row, Seconds((p.running ? now : p.end) - p.begin)});
  if (final)
    table_.summary(rows);
  else
    table_.draw(rows);
}

bool FleetRun::anyRunning() const {
  for (const Port& p : ports_)
    if (p.running) return true;
  return false;
}

int FleetRun::run() {
  // Made before the children start, so that a stop request during startAll is held for the first
  // wait.
  FleetWait waits;
  startAll();
  while (anyRunning()) {
    std::vector<ChildRun*> running;
    for (const Port& p : ports_)
      if (p.running) running.push_back(p.child.get());
    if (waits.wait(running, kRefreshMs)) stopAll();
    for (Port& p : ports_) {
      if (!p.running) continue;
      readOutput(p);
      reap(p);
    }
    draw(false);
  }
  draw(true);
  // A stop outranks the rows: the status is 130 even if every port was upgraded all the same.
  if (stopped_) return kFleetStopped;
  for (const Port& p : ports_)
    if (p.row.outcome() != Outcome::Upgraded) return kFleetFailed;
  return kFleetUpgraded;
}

std::vector<PortReport> FleetRun::report() const {
  std::vector<PortReport> out;
  for (const Port& p : ports_) out.push_back(reportOf(p));
  return out;
}

PortReport FleetRun::reportOf(const Port& p) const {
  PortReport r;
  r.port = p.row.port();
  r.model = p.row.model();
  r.outcome = p.row.outcome();
  r.error = p.row.reason();
  r.detail = p.row.detail();
  r.started = p.started;
  r.ended = p.ended;
  if (p.row.scalerStarted()) r.toolAttempts = p.row.toolAttempts();
  // The row keeps -1 for a run that did not exit by itself, and the report then has no status for
  // it.
  if (p.row.exitStatus() >= 0) r.exitStatus = p.row.exitStatus();
  r.folder = p.folder;
  return r;
}

void FleetRun::recordHistory(const Port& p) {
  const std::string problem = AppendPortHistory(plan_.inUse, p.folder, reportOf(p));
  if (!problem.empty())
    std::fprintf(out_, "The history of COM%s could not be kept in %s/history.jsonl: %s\n",
                 p.row.port().c_str(), plan_.inUse.c_str(), problem.c_str());
}

}  // namespace upg::fleet
