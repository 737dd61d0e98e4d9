// Files that are not what they seem, met by the shipped upgrader in a fresh
// program folder against the projector emulator on ports/COM3:
// - a program folder named program? and a list that names its scaler
//   image scaler?.bin, each with decoys beside it that the name would match
//   as a wildcard pattern: the burn must be of the listed image or the
//   upgrade must fail, never a decoy;
// - settings.ini that is a FIFO nobody writes to: the upgrader must end by
//   itself and leave the FIFO as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "fault_rig.h"
#include "tests/support/first_match.h"
#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"

namespace faults {
namespace {

using testsupport::ProgramFolderRig;

constexpr size_t kDecoySize = 3'000'000;

const std::string kComplete = upg::kDownloadComplete;
const std::string kQuestion = "Do you want to continue?";

using testsupport::FirstMatch;

// The program folder is named program? (a wildcard pattern that its
// decoy neighbours match); the package holds the uP image, the test adds
// the scaler image and the list.
class FileFault : public ::testing::Test, protected ProgramFolderRig {
 protected:
  FileFault()
      : ProgramFolderRig({.prefix = "faults_files", .folder_name = "program?", .seed = 41}) {
    Spit(up_path_, up_);
  }

  void WriteListNaming(const std::string& scaler_name) {
    WriteList(Checksum(up_), Checksum(scaler_), scaler_name);
  }
};

TEST_F(FileFault, WildcardCharactersInThePathsNeverBurnADecoy) {
  // The decoys share one set of bytes (hard links): scalerA.bin to
  // scalerZ.bin beside the listed scaler?.bin, and programA to programZ
  // beside the program folder, each holding the name of the image copy
  // that the burn is made from. They come before the real ones in the
  // directory's order, so a search that read the names as patterns would
  // hand the tool a decoy.
  const std::string decoy = RandomBytes(kDecoySize, 44);
  const fs::path first_decoy = package_ / "scalerA.bin";
  Spit(first_decoy, decoy);
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string letter(1, c);
    if (c != 'A') fs::create_hard_link(first_decoy, package_ / ("scaler" + letter + ".bin"));
    fs::create_directory(root_ / ("program" + letter));
    fs::create_hard_link(first_decoy, root_ / ("program" + letter) / "scaler_image.bin");
  }
  Spit(package_ / "scaler?.bin", scaler_);
  ASSERT_NE(FirstMatch(package_, "scaler?.bin"), "scaler?.bin") << "a decoy must come first";
  ASSERT_NE(FirstMatch(root_, "program?"), "program?") << "a decoy folder must come first";
  WriteListNaming("scaler?.bin");
  ASSERT_TRUE(StartProjector()) << emulator_->output();

  const auto [status, out] = RunConsoleUpgrade(std::chrono::seconds(400));
  ASSERT_NE(status, kKilled) << out;
  emulator_->Stop();
  const std::string flash = DumpOf("flash7.bin");

  EXPECT_FALSE(!flash.empty() && decoy.compare(0, flash.size(), flash) == 0)
      << "flash device 7 holds decoy bytes";
  const bool claimed = out.find(kComplete) != std::string::npos;
  EXPECT_EQ(claimed, status == 0) << out;
  if (status == 0) {
    EXPECT_TRUE(flash == scaler_) << "flash device 7 differs from the listed image";
  }
  // On Linux the name is taken literally, so the listed image is burned.
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Slurp(list_), list_text_);
  EXPECT_TRUE(Slurp(package_ / "scaler?.bin") == scaler_);
  EXPECT_TRUE(Slurp(first_decoy) == decoy);
}

// settings.ini is a FIFO that nobody writes to. Reading it as absent, the
// console starts with no remembered port or list; with --port and --list it
// validates the list, checks the projector and asks the upgrade question
// (declined: stdin is empty), while both remembering writes fail. Either
// way it ends by itself and the FIFO stays a FIFO with nothing beside it.
TEST_F(FileFault, SettingsThatAreAFifoNeitherHangNorAreWrittenThrough) {
  Spit(package_ / "scaler.bin", scaler_);
  WriteListNaming("scaler.bin");
  const fs::path settings = program_ / "settings.ini";
  ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
  ASSERT_TRUE(StartProjector()) << emulator_->output();

  struct Run {
    const char* what;
    std::vector<std::string> args;
    int status;
    bool asks;
  };
  const Run runs[] = {
      {"nothing remembered", {"--console"}, 3, false},
      {"port and list given", {"--console", "--port", "3", "--list", list_.string()}, 4, true},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    const auto [status, out] = RunUpgrader(r.args, std::chrono::seconds(60));
    ASSERT_NE(status, kKilled) << "no end within 60 s\n" << out;
    EXPECT_EQ(status, r.status) << out;
    EXPECT_EQ(out.find(kQuestion) != std::string::npos, r.asks) << out;
    struct stat st {};
    ASSERT_EQ(lstat(settings.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "settings.ini is no longer the FIFO";
    for (const auto& e : fs::directory_iterator(program_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find("settings.ini") == std::string::npos || name == "settings.ini")
          << "left beside it: " << name;
    }
  }
  emulator_->Stop();
  EXPECT_EQ(DumpOf("up.bin"), "");
  EXPECT_EQ(Slurp(list_), list_text_);
}

}  // namespace
}  // namespace faults
