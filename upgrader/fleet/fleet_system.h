// What the fleet needs of the system it runs on: the running program, a
// port's run as a process of its own, the wait for its output or a stop
// request, the report's file, the ports' folders and the request that keeps
// the PC awake. One source file per system: fleet_system_posix.cpp (fork and
// exec, a process group each, poll, SIGINT / SIGTERM / SIGHUP) and
// fleet_system_win32.cpp (CreateProcessW, a job object each, Ctrl+C /
// Ctrl+Break / the console window closed).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/sleep_inhibitor.h"
#include "upgrader/fleet/fleet_row.h"

namespace upg::fleet {

// How a port's folder inside fleet/ begins: "COM" (fleet/COM3). On Windows
// "port-COM" (fleet\port-COM3), since COM1 to COM9 name the serial devices
// in every folder there and can be no folder's name.
extern const char* const kPortFolderPrefix;

// The absolute path of the running program; empty when it cannot be found.
std::string RunningProgram();

// One port's console run, started by absolute path with an argument vector
// (never through a shell), its standard input empty, its standard output
// and error on one pipe that the fleet reads. It goes when the fleet goes.
class ChildRun {
 public:
  virtual ~ChildRun() = default;
  // What it wrote since the last call; never waits.
  virtual std::string takeOutput() = 0;
  // How it ended, once it has (what it wrote last is then taken too);
  // nothing while it runs.
  virtual std::optional<RunEnd> ended() = 0;
  // Asks it to stop as a stop request asks the console (it stops its tool
  // and records the outcome); every call asks again.
  virtual void askStop() = 0;
  // Ends it at once, with whatever it started.
  virtual void kill() = 0;
};

// Starts `argv` (argv[0] the program) in `folder`; null and `problem` set
// when it could not be started.
std::unique_ptr<ChildRun> StartChild(const std::vector<std::string>& argv, const std::string& folder,
                                     std::string& problem);

// The fleet's stop requests (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break, the console closed), taken while it exists.
class FleetWait {
 public:
  FleetWait();
  ~FleetWait();
  FleetWait(const FleetWait&) = delete;
  FleetWait& operator=(const FleetWait&) = delete;
  // Waits at most `ms` for output of one of `runs` or a stop request; true
  // when a stop was asked since the last call.
  bool wait(const std::vector<ChildRun*>& runs, int ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Makes the port's folder `name` in the folder in use afresh (an empty
// folder; no link at fleet/ or at `name` is followed, so emptying it never
// reaches outside the folder in use) and, where the system names ports by
// links in ports/, links ports/COM<port> to the parent's device. Empty when
// done, else why not (with `folder`, the folder's full name).
std::string MakeChildFolder(const std::string& inUse, const std::string& name,
                            const std::string& folder, const std::string& port);

// Why `path` cannot take a report (a folder, a FIFO, a device: anything at
// that name but a regular file or a link, which the write replaces and
// never writes through); empty when it can.
std::string ReportPathProblem(const std::string& path);
// Replaces `path` whole and at once: a new file created exclusively in the
// same folder, written, flushed to the disk, renamed over `path`. A reader
// sees the old report or the new one, never a part. Empty when written,
// else why not.
std::string WriteReport(const std::string& path, const std::string& json);

// The system's request to keep the PC awake, for the whole fleet.
class SystemStayAwake {
 public:
  SystemStayAwake();
  ~SystemStayAwake();
  SleepInhibitor& inhibitor();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `out` is an interactive terminal (the table is redrawn in place).
bool IsTerminal(std::FILE* out);
// How many columns wide the terminal `out` is; 0 when it is none or does
// not say.
int TerminalColumns(std::FILE* out);

// A writer that goes away must not end the fleet (SIGPIPE ignored).
void IgnoreBrokenPipes();

}  // namespace upg::fleet
