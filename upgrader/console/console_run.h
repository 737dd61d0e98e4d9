// One console run on the hosts its caller lends: start-up, --verify,
// --port, --list and "Upgrade SW" on one App, the exit status from the
// upgrade's record.
#pragma once

#include "upgrader/common/folder_in_use.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_main.h"
#include "upgrader/upgrade/upgrade_plan.h"

namespace upg::console {

// The program folder of a run: io.programFolder, else the folder of the
// running program; without a trailing '/'.
std::string RunFolder(const ConsoleIo& io);

// The folder in use of a run: --folder, else the program folder when it
// can be written, else the user's own (made when missing). Empty, with the
// reason, when there is none.
FolderInUse FolderInUseOf(const ConsoleArgs& args, const std::string& programFolder);

// What the command line asks of the run's plan (MakeUpgradePlan): --list,
// --port, --driver, --report, in the program folder and folder in use.
PlanRequest PlanRequestOf(const ConsoleArgs& args, const std::string& programFolder,
                          const std::string& folderInUse);

// Takes the folder in use (one upgrader per folder), then runs. `args`
// have been checked; help and version are answered before.
int RunOnHosts(const ConsoleArgs& args, ConsoleHosts& hosts, const ConsoleIo& io);

}  // namespace upg::console
