// One port's console run of a fleet: its own folder in use (fresh for every
// fleet run: its settings.ini, log.txt, ports/ link and the tool's working
// directory) and the child process, started by absolute path with an
// argument vector, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"
#include "upgrader/common/verify_mode.h"

namespace upg::fleet {

// <folder in use>/fleet/COM<n> (on Windows <folder in use>\fleet\port-COM<n>:
// kPortFolderPrefix)
std::string ChildFolder(const std::string& inUse, const std::string& port);
// fleet/COM<n> (fleet/port-COM<n>), its name inside the folder in use.
std::string ChildFolderName(const std::string& port);

// Makes the child's folder afresh (MakeChildFolder: no link at fleet/ or
// fleet/COM<n> is followed, so emptying it never reaches outside the folder
// in use): an empty folder, its settings.ini naming the port, the list and
// the burn verification (so that the child's start-up opens its own port
// and no other), and on Linux ports/COM<n> linked to the device the
// parent's ports/COM<n> names, when that exists. Empty when done, else why
// not.
std::string PrepareChildFolder(const std::string& folder, const std::string& inUse,
                               const std::string& port, const std::string& list,
                               std::optional<VerifyMode> verify);

// The run folders that runs ended before their clean-up left in the folder
// in use, and in each port's folder of an earlier fleet that no upgrader
// holds now (a fleet stopped with its runs' jobs leaves each port's scaler
// copy behind). Removed through the safe open from the folder in use, so
// no link on the way is followed.
void RemoveStaleRunFolders(FileSystem& fs, const std::string& inUse);

// upgrader --console --folder=DIR --port=N --list=FILE --yes --no-stay-awake
// --events [--verify|--verify-checksum|--no-verify]: every value joined to
// its option, so no value can be read as an option. The fleet keeps the PC
// awake for all its ports, so no child asks on its own; the run writes its
// events, which the fleet reads.
std::vector<std::string> ChildArgs(const std::string& program, const std::string& folder,
                                   const std::string& port, const std::string& list,
                                   std::optional<VerifyMode> verify);

}  // namespace upg::fleet
