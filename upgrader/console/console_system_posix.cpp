#include "upgrader/console/console_system.h"

#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "serial/com_resolver.h"
#include "serial/port_list.h"
#include "upgrader/console/console_run.h"
#include "upgrader/console/stop_signals.h"
#include "upgrader/posix/folder_in_use.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/qtcore/core_application.h"
#include "upgrader/qtcore/logind_inhibitor.h"
#include "upgrader/qtcore/qt_event_loop.h"
#include "upgrader/qtcore/qt_serial_control.h"

namespace upg {
namespace console {
namespace {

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

std::string RunningProgramFolder() { return serial::ProgramFolder(); }

FolderInUse ChooseSystemFolder(const std::string& programFolder) {
  return ChooseFolderInUse(programFolder);
}

std::string ToolProgramFolder(const std::string& programFolder, const std::string&) {
  return programFolder;
}

bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

InputChar ReadInputChar(int fd, char& c) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int k = ::poll(&p, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 || (p.revents & POLLNVAL)) return InputChar::End;
    if (k == 0) return InputChar::None;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return InputChar::None;
    return n == 1 ? InputChar::Got : InputChar::End;
  }
}

// UPGRADER_DEV_FOLDER, for tests only, lists another device tree; it
// changes nothing a run opens.
std::vector<serial::ListedPort> SystemPorts(const std::string& programFolder,
                                             const std::optional<std::string>& folderGiven) {
  serial::PortFolders folders;
  folders.programFolder = programFolder;
  folders.folderInUse = folderGiven ? *folderGiven : NameFolderInUse(programFolder);
  if (const char* dev = std::getenv("UPGRADER_DEV_FOLDER"); dev && *dev) folders.dev = dev;
  return serial::ListPorts(folders);
}

std::unique_ptr<FileSystem> SystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

int RunOnSystemHosts(const ConsoleArgs& args, const ConsoleIo& io) {
  const std::unique_ptr<QCoreApplication> ownQt = qt::OwnCoreApplication();
  const std::string folder = RunFolder(io);
  RealHosts real(folder, FolderInUseOf(args, folder).folder);
  ConsoleHosts hosts = real.hosts();
  return RunOnHosts(args, hosts, io);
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
