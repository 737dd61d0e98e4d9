// One port's console run of a fleet: its own folder in use (fresh for every
// fleet run: its settings.ini, log.txt, ports/ link and the tool's working
// directory) and the child process, started by absolute path with an
// argument vector, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/folder_in_use.h"
#include "upgrader/common/host.h"
#include "upgrader/common/verify_mode.h"

namespace upg::fleet {

// <folder in use>/fleet/COM<n> (on Windows <folder in use>\fleet\port-COM<n>:
// kPortFolderPrefix)
std::string ChildFolder(const std::string& inUse, const std::string& port);
// fleet/COM<n> (fleet/port-COM<n>), its name inside the folder in use.
std::string ChildFolderName(const std::string& port);

// Readies the child's folder (MakeChildFolder: its lock taken into `lock`
// first, so a folder a running upgrade holds is refused untouched; no link
// at fleet/ or fleet/COM<n> is followed): its contents removed, its
// settings.ini naming the port, the list and the burn verification (so
// that the child's start-up opens its own port and no other), and on Linux
// ports/COM<n> linked to the device the parent's ports/COM<n> names, when
// that exists. The caller releases `lock` just before the child starts,
// which takes it as any run does. Empty when done, else why not.
std::string PrepareChildFolder(const std::string& folder, const std::string& inUse,
                               const std::string& port, const std::string& list,
                               std::optional<VerifyMode> verify, FolderLock& lock);

// The run folders that runs ended before their clean-up left in the folder
// in use, and in each port's folder of an earlier fleet that no upgrader
// holds now (a fleet stopped with its runs' jobs leaves each port's scaler
// copy behind). Removed through the safe open from the folder in use, so
// no link on the way is followed.
void RemoveStaleRunFolders(FileSystem& fs, const std::string& inUse);

// upgrader --console --folder=DIR --port=N --list=FILE --driver=FILE --yes
// --no-stay-awake --events [--verify|--verify-checksum|--no-verify]: every
// value joined to its option, so no value can be read as an option. Each
// port's run burns with the driver the fleet chose. The fleet keeps the PC
// awake for all its ports, so no child asks on its own; the run writes its
// events, which the fleet reads.
std::vector<std::string> ChildArgs(const std::string& program, const std::string& folder,
                                   const std::string& port, const std::string& list,
                                   const std::string& driver, std::optional<VerifyMode> verify);

}  // namespace upg::fleet
