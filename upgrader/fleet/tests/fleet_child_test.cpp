// A port's folder of a fleet run, fleet/COM<n> in the folder in use, is
// locked and then emptied at every run without following a link: what a
// link at fleet/ or fleet/COM<n>, or inside the folder, points at is never
// touched, and a folder a running upgrade holds is left as it is.
#include "upgrader/fleet/fleet_child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/odd_entries.h"
#include "tests/support/temp_folder.h"
#include "upgrader/posix/posix_file_system.h"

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
      FolderLock lock;
      const std::string problem =
          PrepareChildFolder(ChildFolder(inUse.path(), "3"), inUse.path(), "3", "/x/list.txt", std::nullopt, lock);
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

  struct stat before {};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  FolderLock lock;
  EXPECT_EQ(PrepareChildFolder(folder, inUse.path(), "3", "/x/list.txt", std::nullopt, lock), "");
  // Emptied, never removed and made again: a lock on the folder still
  // holds it, and the fleet holds one until the port's run starts.
  struct stat after {};
  ASSERT_EQ(::stat(folder.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(lock.held());
  FolderLock other;
  EXPECT_EQ(other.take(folder.string()), FolderLock::Result::Busy);
  EXPECT_FALSE(fs::exists(folder / "log.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "old")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "console.txt")));
  EXPECT_NE(Slurp(folder / "settings.ini").find("FILE=/x/list.txt"), std::string::npos);
  EXPECT_EQ(Slurp(outside / "keep.txt"), "keep");
}

// A port folder that a running upgrade holds (its lock taken, as a console
// run with --folder fleet/COM3 takes it) is refused with that reason and
// left exactly as it was.
TEST(FleetChildFolder, AFolderARunningUpgradeHoldsIsLeftUntouched) {
  testsupport::TempFolder inUse("inuse");
  const fs::path folder = inUse / "fleet/COM3";
  fs::create_directories(folder / "upgrader-run-abcdef");
  Put(folder / "upgrader-run-abcdef/scaler_image.bin", "the running burn's copy");
  Put(folder / "settings.ini", "[RS232Set]\nCOM=3\n");
  FolderLock running;
  ASSERT_EQ(running.take(folder.string()), FolderLock::Result::Locked);

  FolderLock lock;
  EXPECT_EQ(PrepareChildFolder(folder.string(), inUse.path(), "3", "/x/list.txt", std::nullopt, lock),
            FolderLock::BusyMessage(folder.string()));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(Slurp(folder / "upgrader-run-abcdef/scaler_image.bin"), "the running burn's copy");
  EXPECT_EQ(Slurp(folder / "settings.ini"), "[RS232Set]\nCOM=3\n");
}

// The run folders a stopped fleet's runs left behind go at the next
// fleet's start: in the folder in use and in each port's folder no
// upgrader holds, everything else staying; a port's folder a running
// upgrade holds keeps its run folder.
TEST(FleetChildFolder, StaleRunFoldersGoUnlessARunningUpgradeHoldsTheirFolder) {
  testsupport::TempFolder inUse("inuse");
  const fs::path own = inUse / "upgrader-run-aaaaaa", left = inUse / "fleet/COM3/upgrader-run-bbbbbb",
                 held = inUse / "fleet/COM4/upgrader-run-cccccc";
  for (const fs::path& run : {own, left, held}) {
    fs::create_directories(run);
    Put(run / "scaler_image.bin", "a copy");
  }
  Put(inUse / "fleet/COM3/settings.ini", "[RS232Set]\nCOM=3\n");
  fs::create_directories(inUse / "fleet/COM3/upgrader-run-toolong");
  FolderLock running;
  ASSERT_EQ(running.take((inUse / "fleet/COM4").string()), FolderLock::Result::Locked);

  PosixFileSystem files;
  RemoveStaleRunFolders(files, inUse.path());
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(Slurp(held / "scaler_image.bin"), "a copy");
  EXPECT_EQ(Slurp(inUse / "fleet/COM3/settings.ini"), "[RS232Set]\nCOM=3\n");
  EXPECT_TRUE(fs::is_directory(inUse / "fleet/COM3/upgrader-run-toolong"));
}

}  // namespace
}  // namespace upg::fleet
