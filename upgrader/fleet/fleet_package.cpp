/*
 * Turns the list validation and a free-space query into plain results for the fleet, with trouble
 * told as text; the scaler size CheckPackage hands back is what FleetRoomProblem needs to work out
 * the room.
 */
#include "upgrader/fleet/fleet_package.h"

#include <optional>

#include "upgrader/common/messages.h"
#include "upgrader/package/package.h"
#include "upgrader/console/console_system.h"
#include "upgrader/upgrade/upgrade.h"

namespace upg::fleet {

PackageCheck CheckPackage(const std::string& listPath) {
  const std::unique_ptr<FileSystem> fs = console::SystemFileSystem();
  const ListValidation checked = ValidateList(listPath, *fs);
  PackageCheck check;
  check.valid = checked.ok;
  if (!check.valid) {
    // A validation that fails without a text still gets a message here.
    check.message = !checked.error.empty()
                        ? checked.error
                        : "The upgrade list " + listPath + " or one of its images cannot be read.";
    return check;
  }
  check.upImage = checked.images.up.path;
  check.scalerImage = checked.images.scaler.path;
  check.scalerBytes = checked.images.scaler.size;
  return check;
}

std::string FleetRoomProblem(FileSystem& fs, const std::string& inUse, size_t ports,
                             uint64_t scalerBytes, VerifyMode verify) {
  const std::optional<uint64_t> free = fs.freeBytes(inUse);
  if (!free) return FreeSpaceUnknownText(inUse);
  // The need grows with the port count: if one burn folder took 40 MB, 3 ports would need 120 MB,
  // and exactly 120 MB free passes.
  const uint64_t needed = ports * BurnFolderBytes(scalerBytes, verify);
  if (*free >= needed) return {};
  return NoRoomText(inUse,
                    "the scaler image's copies and the tool's logs of " + std::to_string(ports) +
                        " ports",
                    needed, *free);
}

}  // namespace upg::fleet
