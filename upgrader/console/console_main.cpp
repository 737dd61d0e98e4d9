#include "upgrader/console/console_main.h"

#include <QCoreApplication>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "serial/port_list.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_run.h"
#include "upgrader/console/event_stream.h"
#include "upgrader/console/history_table.h"
#include "upgrader/console/stop_signals.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/qtcore/core_application.h"
#include "upgrader/qtcore/logind_inhibitor.h"
#include "upgrader/qtcore/qt_event_loop.h"
#include "upgrader/qtcore/qt_serial_control.h"
#include "upgrader/shell/app.h"

namespace upg {
namespace console {
namespace {

// --list-ports: every COM number with the device it opens, then the
// adapters that have none yet, one line each; the ports/ links are those
// of the folder in use and the program folder, as an upgrade resolves
// them; with --events one "port" event each. UPGRADER_DEV_FOLDER, for
// tests only, lists another device tree; it changes nothing a run opens.
int PrintPortList(const ConsoleArgs& args, const ConsoleIo& io) {
  serial::PortFolders folders;
  folders.programFolder = RunFolder(io);
  std::string problem;
  folders.folderInUse = FolderInUseOf(args, folders.programFolder, problem);
  if (const char* dev = std::getenv("UPGRADER_DEV_FOLDER"); dev && *dev) folders.dev = dev;
  const std::vector<serial::ListedPort> ports = serial::ListPorts(folders);
  EventStream events(io.out);
  if (args.events)
    for (const serial::ListedPort& p : ports) events.listedPort(p);
  else
    for (const std::string& line : serial::PortListLines(ports)) std::fprintf(io.out, "%s\n", line.c_str());
  std::fflush(io.out);
  return kExitComplete;
}

// --history N: the last N upgrades of the folder in use, read through the
// same safe open as every working file.
int PrintHistoryOf(const ConsoleArgs& args, const ConsoleIo& io) {
  std::string problem;
  const std::string folder = FolderInUseOf(args, RunFolder(io), problem);
  if (folder.empty()) {
    std::fprintf(io.out, "There is no folder in use to read history.jsonl in: %s.\n", problem.c_str());
    return kExitNotReady;
  }
  PosixFileSystem fs;
  return PrintHistory(fs, folder, *args.history, io.out);
}

// The status of a command line that ends the run before anything starts:
// a usage error, --help or --version. Nothing when the run goes on.
std::optional<int> CommandLineStatus(const ParsedArgs& parsed, const ConsoleIo& io) {
  if (!parsed.error.empty()) {
    std::fprintf(io.err, "upgrader: %s\n\n%s", parsed.error.c_str(), ConsoleUsage().c_str());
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

// The real hosts: the serial port of the program folder, Qt's event loop,
// the POSIX file system and process start (the scaler download reads the
// tool's output from it), logind to keep the PC awake, and SIGINT / SIGTERM
// as stop requests.
struct RealHosts {
  RealHosts(const std::string& folder, const std::string& inUse)
      : comm([inUse] { return inUse; }, [folder] { return folder; }) {}

  ConsoleHosts hosts() {
    return ConsoleHosts{comm, loop, process, fs,
                        [this](const ConsoleEvents* events) { connect(events); }, &awake};
  }

  void connect(const ConsoleEvents* e) {
    stopSignals.onStop = e ? e->stopRequested : nullptr;
  }

  qt::QtSerialControl comm;
  qt::QtEventLoop loop;
  PosixFileSystem fs;
  PosixProcessHost process;
  qt::LogindInhibitor awake;
  StopSignals stopSignals;  // last: its handler goes before what it reaches
};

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

  const std::unique_ptr<QCoreApplication> ownQt = qt::OwnCoreApplication();
  const std::string folder = RunFolder(io);
  std::string problem;
  RealHosts real(folder, FolderInUseOf(parsed.args, folder, problem));
  ConsoleHosts hosts = real.hosts();
  return RunOnHosts(parsed.args, hosts, io);
}

}  // namespace console

int RunConsole(int argc, char** argv) {
  // A reader of our output that goes away (a closed pipe) must not end the
  // program in the middle of an upgrade; the write just fails.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return console::RunConsole(args, console::ConsoleIo{});
}

}  // namespace upg
