// The fleet's own check of the upgrade list and its two images, done once
// before any port is touched: the same validation the upgrader's "Open
// File" runs (ValidateList), with its message kept as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "upgrader/common/host.h"
#include "upgrader/common/verify_mode.h"

namespace upg::fleet {

struct PackageCheck {
  bool valid = false;
  std::string message;  // why it is not valid, as the upgrader says it
  std::string upImage;  // the validated images' paths
  std::string scalerImage;
  uint64_t scalerBytes = 0;  // the validated scaler image's size
};

PackageCheck CheckPackage(const std::string& listPath);

// Why the folder in use cannot take the burns of `ports` projectors at once
// (each port's copy of the scaler image and the tool's log, for the chosen
// verification); empty when it can. Checked once for all ports, since their
// runs start together and none of them can see what the others will write.
std::string FleetRoomProblem(FileSystem& fs, const std::string& inUse, size_t ports,
                             uint64_t scalerBytes, VerifyMode verify);

}  // namespace upg::fleet
