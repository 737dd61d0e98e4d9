// The fleet's one check of the list before any port is touched: the
// upgrader's own validation, its message kept as the reason of a refusal.
#include <gtest/gtest.h>

#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/fleet/fleet_package.h"
#include "upgrader/package/tests/list_fixture.h"

namespace upg::fleet {
namespace {

using testfix::TempDir;
using testfix::WriteImage;
using testfix::WriteText;

TEST(FleetPackage, TheListIsCheckedAsTheUpgraderChecksIt) {
  struct Case {
    const char* name;
    std::string scalerName;  // the scaler image that is written
    uint64_t scalerBytes;
    bool valid;
    std::string message;  // "<list>" stands for the list's path
  };
  const Case cases[] = {
      {"valid", "sc.bin", 3000000, true, ""},
      {"scaler too small", "sc.bin", 2499999, false, kScalerSizeIncorrect},
      {"scaler missing", "other.bin", 3000000, false, NotFoundMessage("File not found")},
      {"scaler is a folder: no message of the upgrader's", "sc.bin/x", 3000000, false,
       "The upgrade list <list> or one of its images cannot be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WriteImage(d / "up2640.bin", 262144);
    WriteImage(d / c.scalerName, c.scalerBytes);
    const std::string list = d / "list.txt";
    WriteText(list, "[uP]up2640.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n");

    const PackageCheck check = CheckPackage(list);

    EXPECT_EQ(check.valid, c.valid);
    std::string message = c.message;
    if (const size_t at = message.find("<list>"); at != std::string::npos) message.replace(at, 6, list);
    EXPECT_EQ(check.message, message);
    EXPECT_EQ(check.upImage, c.valid ? d / "up2640.bin" : "");
    EXPECT_EQ(check.scalerImage, c.valid ? d / "sc.bin" : "");
    EXPECT_EQ(check.scalerBytes, c.valid ? c.scalerBytes : 0u);
  }
}

}  // namespace
}  // namespace upg::fleet
