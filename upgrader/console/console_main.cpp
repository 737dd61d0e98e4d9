#include "upgrader/console/console_main.h"

#include <optional>
#include <string>

#include "serial/port_list.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_run.h"
#include "upgrader/console/console_system.h"
#include "upgrader/console/event_stream.h"
#include "upgrader/common/record.h"
#include "upgrader/console/history_table.h"
#include "upgrader/shell/app.h"

namespace upg::console {
namespace {

// --list-ports: every COM number with the device it opens, then the
// adapters that have none yet, one line each; the ports/ links are those
// of the folder in use and the program folder, as an upgrade resolves
// them; with --events one "port" event each.
int PrintPortList(const ConsoleArgs& args, const ConsoleIo& io) {
  const std::string program = RunFolder(io);
  const std::vector<serial::ListedPort> ports = SystemPorts(program, args.folder);
  EventStream events(io.out);
  if (args.events)
    for (const serial::ListedPort& p : ports) events.listedPort(p);
  else
    // A device's description is the system's or the adapter maker's text:
    // printed so that nothing in it acts on the terminal.
    for (const std::string& line : serial::PortListLines(ports))
      std::fprintf(io.out, "%s\n", TerminalSafe(line).c_str());
  std::fflush(io.out);
  return kExitComplete;
}

// --history N: the last N upgrades of the folder in use, read through the
// same safe open as every working file.
int PrintHistoryOf(const ConsoleArgs& args, const ConsoleIo& io) {
  const FolderInUse inUse = FolderInUseOf(args, RunFolder(io));
  if (inUse.folder.empty()) {
    std::fprintf(io.out, "There is no folder in use to read history.jsonl in: %s.\n",
                 inUse.problem.c_str());
    return kExitNotReady;
  }
  return PrintHistory(*SystemFileSystem(), inUse.folder, *args.history, io.out);
}

// The status of a command line that ends the run before anything starts:
// a usage error, --help or --version. Nothing when the run goes on.
std::optional<int> CommandLineStatus(const ParsedArgs& parsed, const ConsoleIo& io) {
  if (!parsed.error.empty()) {
    PrintUsageError(io.err, parsed.error);
    return kExitUsage;
  }
  if (parsed.args.help) {
    std::fputs(ConsoleUsage().c_str(), io.out);
    return kExitComplete;
  }
  if (parsed.args.version) {
    std::fprintf(io.out, "upgrader %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionRevision);
    return kExitComplete;
  }
  if (parsed.args.listPorts) return PrintPortList(parsed.args, io);
  if (parsed.args.history) return PrintHistoryOf(parsed.args, io);
  return std::nullopt;
}

}  // namespace

int RunConsole(const std::vector<std::string>& argList, ConsoleHosts& hosts,
               const ConsoleIo& io) {
  const ParsedArgs parsed = ParseConsoleArgs(argList);
  if (const std::optional<int> status = CommandLineStatus(parsed, io)) return *status;
  return RunOnHosts(parsed.args, hosts, io);
}

int RunConsole(const std::vector<std::string>& argList, const ConsoleIo& io) {
  const ParsedArgs parsed = ParseConsoleArgs(argList);
  if (const std::optional<int> status = CommandLineStatus(parsed, io)) return *status;
  return RunOnSystemHosts(parsed.args, io);
}

}  // namespace upg::console
