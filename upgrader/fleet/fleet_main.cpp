#include "upgrader/fleet/fleet_main.h"

#include <chrono>

#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/sleep_inhibitor.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_main.h"
#include "upgrader/console/console_run.h"
#include "upgrader/console/event_stream.h"
#include "upgrader/fleet/fleet_child.h"
#include "upgrader/fleet/fleet_package.h"
#include "upgrader/fleet/fleet_run.h"
#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/common/text.h"
#include "upgrader/console/console_system.h"
#include "upgrader/fleet/fleet_system.h"

namespace upg::fleet {
namespace {

using console::ConsoleArgs;

// The report of a fleet that never started a run: every port failed with
// the same reason.
std::vector<PortReport> NothingStarted(const ConsoleArgs& args, const std::string& why) {
  std::vector<PortReport> ports;
  const WallTime now = std::chrono::system_clock::now();
  for (const std::string& n : args.ports)
    ports.push_back(PortReport{n, {}, Outcome::Failed, why, {}, now, now, std::nullopt, std::nullopt, {}});
  return ports;
}

// A line of the fleet itself: as it is, or under --events as a note.
void Say(const ConsoleArgs& args, const std::string& text, std::FILE* out) {
  if (args.events)
    console::EventStream(out).note(text);
  else
    std::fprintf(out, "%s\n", text.c_str());
}

// The report, and under --events the fleet's end event with its status.
int Finish(const ConsoleArgs& args, int status, const std::vector<PortReport>& ports,
           std::FILE* out) {
  if (args.report) {
    const std::string problem = WriteReport(*args.report, ReportJson(*args.list, status, ports));
    Say(args,
        problem.empty() ? "Report written to " + *args.report + "."
                        : "The report " + *args.report + " could not be written: " + problem,
        out);
  }
  if (args.events) console::EventStream(out).end(status, {});
  std::fflush(out);
  return status;
}

int Refuse(const ConsoleArgs& args, const std::string& why, std::FILE* out) {
  if (args.events)
    console::EventStream(out).messageShown(MessageKind::Error, why, {});
  else
    std::fprintf(out, "%s\n", why.c_str());
  Say(args, "Nothing was sent to any projector.", out);
  return Finish(args, kFleetNotReady, NothingStarted(args, why), out);
}

// Usage errors, help and version; nothing when the fleet goes on.
std::optional<int> CommandLineStatus(const console::ParsedArgs& parsed, std::FILE* out, std::FILE* err) {
  if (!parsed.error.empty()) {
    console::PrintUsageError(err, parsed.error);
    return console::kExitUsage;
  }
  if (parsed.args.help) {
    std::fputs(console::ConsoleUsage().c_str(), out);
    return console::kExitComplete;
  }
  if (!parsed.args.list || !parsed.args.yes || parsed.args.ports.empty()) {
    console::PrintUsageError(err, "a run over several ports needs --list FILE, --yes and the ports");
    return console::kExitUsage;
  }
  return std::nullopt;
}

// Room in the folder in use for every port's burn, with the verification
// the ports' runs will use (--verify, else the folder's settings.ini).
std::string RoomProblem(const FleetPlan& plan, uint64_t scalerBytes) {
  const VerifyMode verify =
      plan.verify ? *plan.verify
                  : VerifyModeFromSetting(
                        TrimSpaces(GetProfileString(kVerifySection, kVerifyKey, "", plan.inUse + kPathSeparator + kSettingsFile)));
  const std::unique_ptr<FileSystem> fs = console::SystemFileSystem();
  return FleetRoomProblem(*fs, plan.inUse, plan.ports.size(), scalerBytes, verify);
}

void Header(const FleetPlan& plan, std::FILE* out) {
  std::string ports;
  for (const std::string& n : plan.ports) ports += (ports.empty() ? "COM" : ", COM") + n;
  std::fprintf(out, "Upgrading %zu projectors (%s) with %s.\n", plan.ports.size(), ports.c_str(),
               plan.list.c_str());
  std::fprintf(out, "Each port's output and log.txt are kept in %s.\n\n", ChildFolder(plan.inUse, "<n>").c_str());
  std::fflush(out);
}

}  // namespace

bool IsFleetCommandLine(const std::vector<std::string>& args) {
  const console::ParsedArgs parsed = console::ParseConsoleArgs(args);
  return parsed.error.empty() && console::IsFleetRun(parsed.args);
}

namespace {

// --report FILE: the report of an earlier run at that name is replaced at
// once by one that says "running", so that whatever ends this run (even a
// SIGKILL) no old "upgraded" can be collected for it. A name that cannot
// take a report is refused before anything is sent.
std::optional<int> StartReport(const ConsoleArgs& args, std::FILE* err) {
  if (!args.report) return std::nullopt;
  const std::string problem = WriteReport(*args.report, RunningReportJson(*args.list, args.ports));
  if (problem.empty()) return std::nullopt;
  std::fprintf(err, "upgrader: --report: %s cannot take the report: %s\nNothing was sent to any projector.\n",
               args.report->c_str(), problem.c_str());
  return console::kExitUsage;
}

}  // namespace

int RunFleet(const std::vector<std::string>& argList, std::FILE* out, std::FILE* err) {
  IgnoreBrokenPipes();
  const console::ParsedArgs parsed = console::ParseConsoleArgs(argList);
  if (const std::optional<int> status = CommandLineStatus(parsed, out, err)) return *status;
  const ConsoleArgs& args = parsed.args;
  if (const std::optional<int> status = StartReport(args, err)) return *status;

  // From here on every end writes the final report.
  const std::string programFolder = console::RunFolder(console::ConsoleIo{});
  const FolderInUse inUse = console::FolderInUseOf(args, programFolder);
  FleetPlan plan{RunningProgram(), inUse.folder, *args.list, args.verify, args.ports, args.events};
  if (plan.program.empty()) {
    std::fprintf(err, "upgrader: the running program cannot be found\n");
    return Finish(args, console::kExitInternal, NothingStarted(args, "the running program cannot be found"), out);
  }
  // One fleet per folder in use: it empties the fleet/ folders in it.
  FolderLock lock;
  if (const std::string refusal = ClaimFolderInUse(inUse, lock); !refusal.empty())
    return Refuse(args, refusal, out);
  RemoveStaleRunFolders(*console::SystemFileSystem(), plan.inUse);

  const PackageCheck package = CheckPackage(plan.list);
  if (!package.valid) return Refuse(args, package.message, out);
  if (const std::string room = RoomProblem(plan, package.scalerBytes); !room.empty())
    return Refuse(args, room, out);

  if (!plan.events) Header(plan, out);
  // One request keeps the PC awake for every port until the last run has
  // ended; the ports' own runs do not ask (ChildArgs).
  SystemStayAwake system;
  const StayAwake awake(args.stayAwake ? &system.inhibitor() : nullptr, kStayAwakeWhy);
  if (!awake.problem().empty()) {
    Say(args, StayAwakeRefusedMessage(awake.problem()), out);
    std::fflush(out);
  }
  FleetRun run(plan, out, IsTerminal(out));
  const int status = run.run();
  return Finish(args, status, run.report(), out);
}

}  // namespace upg::fleet
