// The fleet's own check of the upgrade list and its two images, done once
// before any port is touched: the same validation the upgrader's "Open
// File" runs, on an App whose hosts touch no port and start nothing, with
// its messages kept as text.
#pragma once

#include <string>

namespace upg::fleet {

struct PackageCheck {
  bool valid = false;
  std::string message;  // why it is not valid, as the upgrader says it
  std::string upImage;  // the validated images' paths
  std::string scalerImage;
  // The model the uP image is for ("QM2640"), empty when its name tells none.
  std::string model;
};

PackageCheck CheckPackage(const std::string& listPath, const std::string& programFolder);

}  // namespace upg::fleet
