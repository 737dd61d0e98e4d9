#include "upgrader/fleet/fleet_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "upgrader/fleet/fleet_history.h"
#include "upgrader/posix/stop_signal_pipe.h"

namespace upg::fleet {
namespace {

using Steady = std::chrono::steady_clock;

// How often the table is brought up to date while nothing is printed.
constexpr int kRefreshMs = 250;
// A run that has not ended this long after its SIGTERM (it stops its tool
// first, which takes seconds) is killed with its process group.
constexpr auto kStopGrace = std::chrono::seconds(60);

int Seconds(Steady::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

FleetRun::FleetRun(FleetPlan plan, std::FILE* out, bool redraw)
    : plan_(std::move(plan)), table_(out, redraw), out_(out), redraw_(redraw) {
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
  if (p.child.pid < 0) {
    p.row.notStarted("The upgrade of COM" + p.row.port() + " could not begin: " + problem);
    recordHistory(p);
    return;
  }
  // Kept for support only: a console.txt that cannot be made stops nothing.
  p.console = CreateWorkingFile(plan_.inUse, ChildFolderName(p.row.port()) + "/console.txt", problem);
  p.running = true;
}

void FleetRun::startAll() {
  for (Port& p : ports_) start(p);
}

void FleetRun::readOutput(Port& p) {
  char buf[8192];
  while (p.child.outFd >= 0) {
    const ssize_t n = ::read(p.child.outFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {       // every writer has gone
      ::close(p.child.outFd);
      p.child.outFd = -1;
      return;
    }
    p.console.write(buf, static_cast<size_t>(n));
    for (const std::string& event : p.row.feed(std::string(buf, static_cast<size_t>(n))))
      if (plan_.events) std::fprintf(out_, "%s\n", event.c_str());
    if (plan_.events) std::fflush(out_);
  }
}

void FleetRun::reap(Port& p) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(p.child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0) {
    if (p.stopAsked && Steady::now() - p.stopAt > kStopGrace) ::kill(-p.child.pid, SIGKILL);
    return;
  }
  // The run has ended but is not reaped yet, so its process group cannot
  // be another's: whatever it left in it (a tool it could not stop, having
  // been killed itself) goes with it.
  ::kill(-p.child.pid, SIGKILL);
  int st = 0;
  while (::waitpid(p.child.pid, &st, 0) < 0 && errno == EINTR) {
  }
  readOutput(p);  // what it wrote last
  if (p.child.outFd >= 0) ::close(p.child.outFd);
  p.child.outFd = -1;
  p.console.close();
  p.running = false;
  p.end = Steady::now();
  p.ended = std::chrono::system_clock::now();
  RunEnd how;
  how.exited = WIFEXITED(st);
  how.status = how.exited ? WEXITSTATUS(st) : -1;
  how.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  p.row.end(how, p.stopAsked);
  recordHistory(p);
}

void FleetRun::stopAll() {
  stopped_ = true;
  for (Port& p : ports_) {
    if (!p.running) continue;
    // Every signal is passed on: a second one asks again.
    ::kill(p.child.pid, SIGTERM);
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
  StopSignalPipe signals;
  startAll();
  while (anyRunning()) {
    std::vector<pollfd> fds{{signals.fd(), POLLIN, 0}};
    for (const Port& p : ports_)
      if (p.running && p.child.outFd >= 0) fds.push_back({p.child.outFd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), kRefreshMs);
    if (!signals.take().empty()) stopAll();
    for (Port& p : ports_) {
      if (!p.running) continue;
      readOutput(p);
      reap(p);
    }
    draw(false);
  }
  draw(true);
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
  r.outcome = p.row.outcome() == Outcome::Upgraded  ? "upgraded"
              : p.row.outcome() == Outcome::Stopped ? "stopped"
                                                    : "failed";
  r.error = p.row.reason();
  r.started = p.started;
  r.ended = p.ended;
  if (p.row.scalerStarted()) r.toolAttempts = p.row.toolAttempts();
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
