// The fleet's one check of room in the folder in use: every port's copy of
// the scaler image and its log must fit at once, before any port is touched.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "upgrader/fleet/fleet_package.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/upgrade/upgrade.h"

namespace upg::fleet {
namespace {

// The real file system, with the room the test gives the folder.
class RoomOnly : public PosixFileSystem {
 public:
  // The answer freeBytes gives for whichever folder is asked about; nullopt stands for free space
  // that cannot be found out.
  std::optional<uint64_t> free;
  std::optional<uint64_t> freeBytes(const std::string&) override { return free; }
};

TEST(FleetRoom, EveryPortsBurnMustFitAtOnce) {
  // The needs come from BurnFolderBytes itself, so the limits in the cases move with its formula.
  // For this image they are about 19.0 MB without verification, 19.1 MB with checksums and 34.0 MB
  // with a read-back.
  const uint64_t one = BurnFolderBytes(2'500'000, VerifyMode::None);
  const uint64_t oneChecked = BurnFolderBytes(2'500'000, VerifyMode::Checksum);
  const uint64_t oneReadBack = BurnFolderBytes(2'500'000, VerifyMode::Data);
  // The limit is inclusive: exactly 3 * one is enough for three ports, and one byte less is
  // refused. That message shows 57.0 MB on both sides because a single byte vanishes in the
  // rounding to one decimal. The need grows with the ports, so four ports ask for 4 x 19.0 = 76.0
  // MB.
  struct Case {
    const char* name;
    std::optional<uint64_t> free;
    size_t ports;
    VerifyMode verify;
    std::string problem;
  } cases[] = {
      {"room for three", 3 * one, 3, VerifyMode::None, ""},
      {"room for two of three", 3 * one - 1, 3, VerifyMode::None,
       "The upgrade cannot start: the folder /srv/fleet has 57.0 MB free, and the scaler image's "
       "copies and the tool's logs of 3 ports need about 57.0 MB."},
      {"one port's room is not enough for four", one, 4, VerifyMode::None,
       "The upgrade cannot start: the folder /srv/fleet has 19.0 MB free, and the scaler image's "
       "copies and the tool's logs of 4 ports need about 76.0 MB."},
      {"checksum logs are longer", 2 * one, 2, VerifyMode::Checksum,
       "The upgrade cannot start: the folder /srv/fleet has 38.0 MB free, and the scaler image's "
       "copies and the tool's logs of 2 ports need about 38.2 MB."},
      {"room for two checked burns", 2 * oneChecked, 2, VerifyMode::Checksum, ""},
      {"a read-back's log is twice as long", 2 * oneChecked, 2, VerifyMode::Data,
       "The upgrade cannot start: the folder /srv/fleet has 38.2 MB free, and the scaler image's "
       "copies and the tool's logs of 2 ports need about 68.0 MB."},
      {"room for two read-back burns", 2 * oneReadBack, 2, VerifyMode::Data, ""},
      {"free space unknown", std::nullopt, 2, VerifyMode::None,
       "The upgrade cannot start: the free space in the folder /srv/fleet cannot be found out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomOnly fs;
    fs.free = c.free;
    // The image size must stay the one used for the needs above, or the cases at the exact limit
    // no longer test the limit.
    EXPECT_EQ(FleetRoomProblem(fs, "/srv/fleet", c.ports, 2'500'000, c.verify), c.problem);
  }
}

}  // namespace
}  // namespace upg::fleet
