/*
 * Prepares what the console run of one fleet port needs: a folder below the folder in use, a
 * settings.ini in it, and the argument vector to start it with. The functions share no state; they
 * agree only through the folder's name, which has a relative and a full form that must stay in
 * step. RunFleet clears old run folders once it holds the lock on the folder in use.
 */
#include "upgrader/fleet/fleet_child.h"

#include "upgrader/common/folder_in_use.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/port_number.h"
#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/fleet/fleet_system.h"
#include "upgrader/upgrade/upgrade.h"

namespace upg::fleet {

std::string ChildFolderName(const std::string& port) { return "fleet/" + (kPortFolderPrefix + port); }

std::string ChildFolder(const std::string& inUse, const std::string& port) {
  return inUse + kPathSeparator + "fleet" + kPathSeparator + kPortFolderPrefix + port;
}

std::string PrepareChildFolder(const std::string& folder, const std::string& inUse,
                               const std::string& port, const std::string& list,
                               std::optional<VerifyMode> verify) {
  // Comes before the writes below, since making the folder afresh would discard a settings.ini
  // already in it.
  if (std::string problem = MakeChildFolder(inUse, ChildFolderName(port), folder, port); !problem.empty())
    return problem;

  const std::string ini = folder + kPathSeparator + kSettingsFile;
  // With no mode given, the parent's setting is copied as it stands; an empty one leaves the key
  // out.
  std::string verifyValue = verify ? VerifySettingText(*verify)
                                   : GetProfileString(kVerifySection, kVerifyKey, "", inUse + kPathSeparator + kSettingsFile);
  bool written = WriteProfileString(kPortSection, kPortKey, port, ini) &&
                 WriteProfileString(kListSection, kListKey, list, ini);
  if (written && !verifyValue.empty()) written = WriteProfileString(kVerifySection, kVerifyKey, verifyValue, ini);
  return written ? std::string() : ini + " cannot be written";
}

void RemoveStaleRunFolders(FileSystem& fs, const std::string& inUse) {
  // Clears the folder in use itself; the loop then tries the whole port range, so ports outside
  // this fleet are covered too.
  upg::RemoveStaleRunFolders(fs, inUse);
  for (int n = kLowestPort; n <= kHighestPort; ++n) {
    const std::string port = std::to_string(n), folder = ChildFolder(inUse, port);
    if (fs.runFolders(folder, kRunFolderPrefix).empty()) continue;
    // A port's folder another upgrader runs in now (given it as --folder)
    // keeps its run folder.
    FolderLock lock;
    if (lock.take(folder) != FolderLock::Result::Locked) continue;
    // Listed again under the lock, as the first look may be out of date by now.
    for (const std::string& stale : fs.runFolders(folder, kRunFolderPrefix))
      fs.removeRunFolder(inUse, ChildFolderName(port) + "/" + stale);
  }
}

std::vector<std::string> ChildArgs(const std::string& program, const std::string& folder,
                                   const std::string& port, const std::string& list,
                                   std::optional<VerifyMode> verify) {
  std::vector<std::string> argv = {program, "--console", "--folder=" + folder, "--port=" + port,
                                   "--list=" + list, "--yes", "--no-stay-awake", "--events"};
  // Without a mode, the child is left to the settings.ini from PrepareChildFolder.
  if (verify) argv.push_back(VerifyConsoleOption(*verify));
  return argv;
}

}  // namespace upg::fleet
