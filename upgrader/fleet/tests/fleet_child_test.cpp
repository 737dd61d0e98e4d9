// A port's folder of a fleet run, fleet/COM<n> in the folder in use, is
// emptied and made afresh at every run without following a link: what a
// link at fleet/ or fleet/COM<n>, or inside the folder, points at is never
// touched.
#include "upgrader/fleet/fleet_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/odd_entries.h"
#include "tests/support/temp_folder.h"

namespace upg::fleet {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeOdd;
using testsupport::OddKind;
using testsupport::OddName;
using testsupport::Slurp;
using testsupport::StillThere;

void Put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FleetChildFolder, ALinkOrNodeOnTheWayIsRefusedAndItsTargetKept) {
  for (const char* where : {"fleet", "fleet/COM3"}) {
    for (OddKind kind : {OddKind::Fifo, OddKind::Symlink, OddKind::Device}) {
      SCOPED_TRACE(std::string(where) + " as " + OddName(kind));
      testsupport::TempFolder inUse("inuse"), outside("outside");
      Put(outside / "COM3", "a file of the link's target");
      Put(outside / "keep.txt", "keep");
      const std::string at = (inUse / where).string();
      fs::create_directories(fs::path(at).parent_path());
      if (!MakeOdd(kind, at, outside.path())) {
        ASSERT_NE(::geteuid(), 0u) << "root makes devices";
        continue;
      }
      const std::string problem =
          PrepareChildFolder(ChildFolder(inUse.path(), "3"), inUse.path(), "3", "/x/list.txt", std::nullopt);
      EXPECT_NE(problem, "");
      EXPECT_TRUE(StillThere(kind, at, outside.path()));
      EXPECT_EQ(Slurp(outside / "COM3"), "a file of the link's target");
      EXPECT_EQ(Slurp(outside / "keep.txt"), "keep");
    }
  }
}

TEST(FleetChildFolder, AnOldFolderIsEmptiedWithoutReachingOutside) {
  testsupport::TempFolder inUse("inuse"), outside("outside");
  Put(outside / "keep.txt", "keep");
  const fs::path folder = inUse / "fleet/COM3";
  fs::create_directories(folder / "old");
  Put(folder / "log.txt", "old log");
  fs::create_directory_symlink(outside.path(), folder / "old/to-outside");
  fs::create_symlink(outside / "keep.txt", folder / "console.txt");

  EXPECT_EQ(PrepareChildFolder(folder, inUse.path(), "3", "/x/list.txt", std::nullopt), "");
  EXPECT_FALSE(fs::exists(folder / "log.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "old")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "console.txt")));
  EXPECT_NE(Slurp(folder / "settings.ini").find("FILE=/x/list.txt"), std::string::npos);
  EXPECT_EQ(Slurp(outside / "keep.txt"), "keep");
}

}  // namespace
}  // namespace upg::fleet
