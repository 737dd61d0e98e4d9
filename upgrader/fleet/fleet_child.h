// One port's console run of a fleet: its own folder in use (fresh for every
// fleet run: its settings.ini, log.txt, ports/ link and the tool's working
// directory) and the child process, started by absolute path with an
// argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/verify_mode.h"

namespace upg::fleet {

// <folder in use>/fleet/COM<n>
std::string ChildFolder(const std::string& inUse, const std::string& port);
// fleet/COM<n>, its name inside the folder in use.
std::string ChildFolderName(const std::string& port);

// Makes the child's folder afresh, through safe_file.h: no link at fleet/ or
// fleet/COM<n> is followed, so emptying it never reaches outside the folder
// in use. An empty folder, its settings.ini naming
// the port, the list and the burn verification (so that the child's start-up
// opens its own port and no other), and ports/COM<n> linked to the device
// the parent's ports/COM<n> names, when that exists. Empty when done, else
// why not.
std::string PrepareChildFolder(const std::string& folder, const std::string& inUse,
                               const std::string& port, const std::string& list,
                               std::optional<VerifyMode> verify);

// upgrader --console --folder=DIR --port=N --list=FILE --yes --no-stay-awake
// --events [--verify|--verify-checksum|--no-verify]: every value joined to
// its option, so no value can be read as an option. The fleet keeps the PC
// awake for all its ports, so no child asks on its own; the run writes its
// events, which the fleet reads.
std::vector<std::string> ChildArgs(const std::string& program, const std::string& folder,
                                   const std::string& port, const std::string& list,
                                   std::optional<VerifyMode> verify);

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // read end of its standard output and error (non-blocking)
};

// Starts `argv` in `folder` in a process group of its own (a Ctrl-C on the
// terminal reaches the fleet only, which stops each run itself), with stdin
// on /dev/null; it gets SIGTERM should the fleet die. pid -1 and `problem`
// set when it could not be started.
Child StartChild(const std::vector<std::string>& argv, const std::string& folder,
                 std::string& problem);

// The absolute path of the running program.
std::string RunningProgram();

}  // namespace upg::fleet
