/*
 * Words the refusal from what the lock last recorded: Busy names another upgrader, any other
 * result quotes error_, so message() belongs after a failed take().
 */
#include "upgrader/common/folder_in_use.h"

namespace upg {

std::string FolderLock::BusyMessage(const std::string& folder) {
  return "Another upgrader is already running in " + folder + ". Close it first.";
}

std::string FolderLock::message(const std::string& folder) const {
  if (last_ == Result::Busy) return BusyMessage(folder);
  return "The program folder " + folder + " cannot be locked for this upgrader (" + error_ +
         "). Nothing was done.";
}

}  // namespace upg
