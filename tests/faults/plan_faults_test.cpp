// The plan of an upgrade with the shipped programs: every file by its role,
// decided before anything is written. An output that is one of the inputs
// (or lies in a folder the run empties) is a usage error that leaves every
// file as it was; a fleet's port runs burn with the driver the fleet chose;
// a port folder that a running upgrade holds is left alone; the port given
// is the only port opened and named; the list given is the only list
// checked.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"
#include "upgrader/posix/folder_lock.h"

namespace {

using namespace procrig;
using testsupport::ProgramFolderRig;

// Every regular file under `root` with its bytes, `except` left out.
std::map<std::string, std::string> FilesUnder(const fs::path& root, const std::string& except) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().filename() != except) files[e.path().string()] = Slurp(e.path());
  return files;
}

// A settings.ini over the size the upgrader rewrites (4 MiB): it reads it,
// but cannot take a new value.
std::string OversizedSettings(const std::string& head) {
  return head + "; " + std::string((4u << 20) + 16, 'x') + "\r\n";
}

class Plan : public ::testing::Test, protected ProgramFolderRig {
 protected:
  Plan() : ProgramFolderRig({.prefix = "plan", .seed = 71}) {}

  std::unique_ptr<EmulatorProcess> Projector(const std::string& com, std::vector<std::string> faults = {}) {
    std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", program_.string(), "--com", com,
                                     "--dump-dir", (root_ / ("dump" + com)).string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    return std::make_unique<EmulatorProcess>(argv, root_, root_ / ("emulator" + com + ".out"));
  }
};

// --report naming a file the fleet reads, or one it writes itself, or a
// name inside a port folder it empties: status 2, both roles named, and
// every file byte for byte as it was (no report, no fleet/ folder, the
// remembered verification kept).
TEST_F(Plan, AReportThatIsAnInputOrWorkingFileIsRefusedAndNothingIsWritten) {
  WritePackage();
  Spit(program_ / "settings.ini", "[ISP]\r\nVERIFY=data\r\n");
  fs::create_hard_link(up_path_, package_ / "another_name.bin");
  const std::string p = program_.string();
  struct Case {
    const char* name;
    fs::path report;
    std::string says;
  } cases[] = {
      {"the program folder's driver", program_ / "VT5280_CFI_DRIVER.BIN",
       "the report " + p + "/VT5280_CFI_DRIVER.BIN is the same file as the flash driver " + p +
           "/VT5280_CFI_DRIVER.BIN"},
      {"settings.ini", program_ / "settings.ini",
       "the report " + p + "/settings.ini is the same file as settings.ini " + p + "/settings.ini"},
      {"the list", list_, "is the same file as the upgrade list " + list_.string()},
      {"a hard link of the uP image", package_ / "another_name.bin",
       "is the same file as the uP image " + up_path_.string()},
      {"history.jsonl, not made yet", program_ / "history.jsonl",
       "is the same file as history.jsonl " + p + "/history.jsonl"},
      {"a file in a port folder", program_ / "fleet" / "COM3" / "report.json",
       "the report " + p + "/fleet/COM3/report.json lies inside the port folder " + p + "/fleet/COM3"},
  };
  fs::create_directories(program_ / "fleet" / "COM3");
  Spit(program_ / "fleet" / "COM3" / "console.txt", "an earlier run's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = FilesUnder(root_, "console.out");
    const auto [status, out] = RunUpgrader(
        {"--console", "--list", list_.string(), "--yes", "--ports", "3", "--report", c.report.string()},
        std::chrono::seconds(30));
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("Nothing was written"), std::string::npos) << out;
    EXPECT_EQ(FilesUnder(root_, "console.out"), before) << "a file was written";
    EXPECT_FALSE(fs::exists(program_ / "history.jsonl"));
  }
}

// A single run whose list is a working file (log.txt, removed before the
// tool runs): status 2 before settings.ini is made or the port opened.
TEST_F(Plan, AListThatIsAWorkingFileIsRefusedBeforeSettingsAreWritten) {
  WritePackage();
  Spit(program_ / "log.txt", list_text_);
  ASSERT_TRUE(StartProjector());
  const auto [status, out] =
      RunUpgrader({"--console", "--port", "3", "--list", (program_ / "log.txt").string(), "--yes"},
                  std::chrono::seconds(30));
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("log.txt " + program_.string() + "/log.txt is the same file as the upgrade list " +
                     program_.string() + "/log.txt"),
            std::string::npos)
      << out;
  EXPECT_EQ(Slurp(program_ / "log.txt"), list_text_);
  EXPECT_FALSE(fs::exists(program_ / "settings.ini"));
  EXPECT_EQ(emulator_->Stop(), 0);
  EXPECT_EQ(DumpOf("text.txt"), "") << "the projector was spoken to";
}

// The fleet with --folder X whose driver is in X and none in the program
// folder: its port's run is given X's driver, as a single run would be (a
// stand-in too small to load anything, so that the run stops at the
// preflight naming the driver it was given, before anything is sent).
TEST_F(Plan, AFleetPortRunIsGivenTheDriverTheFleetChose) {
  WritePackage();
  const fs::path inUse = root_ / "in_use";
  fs::create_directories(inUse);
  fs::remove(program_ / "VT5280_CFI_DRIVER.BIN");
  Spit(inUse / "VT5280_CFI_DRIVER.BIN", std::string(1000, 'd'));
  std::unique_ptr<EmulatorProcess> projector = Projector("3");
  ASSERT_TRUE(projector->ready()) << projector->output();
  const auto [status, out] = RunUpgrader(
      {"--console", "--folder", inUse.string(), "--list", list_.string(), "--yes", "--ports", "3"},
      std::chrono::seconds(120));
  EXPECT_EQ(status, 5) << out;
  EXPECT_NE(out.find("COM3 refused: The upgrade cannot start: the flash driver " + inUse.string() +
                     "/VT5280_CFI_DRIVER.BIN holds 1000 bytes"),
            std::string::npos)
      << out;
  EXPECT_EQ(projector->Stop(), 0);
  EXPECT_EQ(Slurp(root_ / "dump3" / "text.txt").find("op dlmy"), std::string::npos);
}

// A console run holds fleet/COM3 (it runs with --folder there): the fleet
// refuses that port with the reason and leaves the folder as it is.
TEST_F(Plan, AFleetLeavesAPortFolderThatARunningUpgradeHolds) {
  WritePackage();
  const fs::path held = program_ / "fleet" / "COM3";
  fs::create_directories(held / "upgrader-run-Xy12Zw");
  Spit(held / "upgrader-run-Xy12Zw" / "scaler_image.bin", "the running burn's copy");
  Spit(held / "settings.ini", "[RS232Set]\r\nCOM=3\r\n");
  upg::FolderLock running;
  ASSERT_EQ(running.take(held.string()), upg::FolderLock::Result::Locked);
  const auto before = FilesUnder(held, "");
  const auto [status, out] =
      RunUpgrader({"--console", "--list", list_.string(), "--yes", "--ports", "3"}, std::chrono::seconds(60));
  EXPECT_EQ(status, 5) << out;
  EXPECT_NE(out.find("Another upgrader is already running in " + held.string()), std::string::npos) << out;
  EXPECT_EQ(FilesUnder(held, ""), before);
}

// A settings.ini that cannot take the new number remembers COM1, where a
// projector answers too, and a list that passes: --port 3 opens COM3 only,
// and COM1 hears nothing (no ping, no model question).
TEST_F(Plan, TheGivenPortIsTheOnlyPortOpened) {
  WritePackage();
  Spit(program_ / "settings.ini",
       OversizedSettings("[RS232Set]\r\nCOM=1\r\n[PATH]\r\nFILE=" + list_.string() + "\r\n"));
  std::unique_ptr<EmulatorProcess> remembered = Projector("1");
  std::unique_ptr<EmulatorProcess> given = Projector("3");
  ASSERT_TRUE(remembered->ready() && given->ready());
  const auto [status, out] =
      RunUpgrader({"--console", "--port", "3", "--list", list_.string()}, std::chrono::seconds(60));
  EXPECT_EQ(status, 4) << out;  // the question, with no answer on stdin
  EXPECT_EQ(remembered->Stop(), 0);
  EXPECT_EQ(given->Stop(), 0);
  EXPECT_EQ(Slurp(root_ / "dump1" / "text.txt"), "") << "the remembered COM1 was spoken to";
  EXPECT_NE(Slurp(root_ / "dump3" / "text.txt").find("op model.name ?"), std::string::npos);
}

// A port that does not open is named once: the headline, its detail and the
// console's summary all name the port that was tried.
TEST_F(Plan, APortThatDoesNotOpenIsNamedAlikeEverywhere) {
  WritePackage();
  Spit(program_ / "settings.ini", OversizedSettings("[PATH]\r\nFILE=\r\n"));
  const auto [status, out] =
      RunUpgrader({"--console", "--port", "5", "--list", list_.string()}, std::chrono::seconds(60));
  EXPECT_EQ(status, 3) << out;
  EXPECT_NE(out.find("COM5 is invalid. Please select an available RS232 port."), std::string::npos) << out;
  EXPECT_NE(out.find("COM5 is /dev/ttyS4"), std::string::npos) << out;
  EXPECT_NE(out.find("(the port COM5 did not open)"), std::string::npos) << out;
  EXPECT_EQ(out.find("COM3"), std::string::npos) << out;
  EXPECT_EQ(out.find("COM1 "), std::string::npos) << out;
}

// A remembered list that fails its check is not checked when --list names
// another: its "File not found" never shows.
TEST_F(Plan, OnlyTheListGivenIsChecked) {
  WritePackage();
  Spit(program_ / "settings.ini", "[PATH]\r\nFILE=" + (root_ / "gone" / "old.txt").string() + "\r\n");
  ASSERT_TRUE(StartProjector());
  const auto [status, out] =
      RunUpgrader({"--console", "--port", "3", "--list", list_.string()}, std::chrono::seconds(60));
  EXPECT_EQ(status, 4) << out;
  EXPECT_EQ(out.find("old.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("File not found"), std::string::npos) << out;
}

// ports/COM3 is re-pointed at another projector's line once the uP image
// has gone to the first: the scaler tool is not started, the run fails
// with its own message, and the other projector's boot loader hears
// nothing.
TEST_F(Plan, APortRepointedDuringTheUpgradeGetsNoScalerBurn) {
  WritePackage();
  std::unique_ptr<EmulatorProcess> first = Projector("3");
  std::unique_ptr<EmulatorProcess> other = Projector("4");
  ASSERT_TRUE(first->ready() && other->ready());
  const fs::path out = root_ / "repointed.out";
  const pid_t pid = Spawn({(program_ / "upgrader").string(), "--console", "--port", "3", "--list",
                           list_.string(), "--yes"},
                          program_, out);
  ASSERT_GT(pid, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (Clock::now() < deadline && Slurp(out).find("Downloading file 2 of 2") == std::string::npos)
    usleep(20'000);
  fs::remove(program_ / "ports" / "COM3");
  fs::create_symlink(other->slave(), program_ / "ports" / "COM3");
  const int status = WaitUntil(pid, Clock::now() + std::chrono::seconds(300));
  const std::string said = Slurp(out);
  EXPECT_EQ(status, 5) << said;
  EXPECT_NE(said.find("The scaler software was not burned: COM3 led to " + fs::canonical(first->slave()).string() +
                      " when this upgrade opened it, and now leads to " +
                      fs::canonical(other->slave()).string()),
            std::string::npos)
      << said;
  EXPECT_EQ(first->Stop(), 0);
  EXPECT_EQ(other->Stop(), 0);
  EXPECT_EQ(Slurp(root_ / "dump3" / "up.bin"), up_) << "the uP image did not reach the first projector";
  EXPECT_EQ(Slurp(root_ / "dump4" / "text.txt"), "") << "the other projector was spoken to";
  EXPECT_EQ(Slurp(root_ / "dump4" / "sram.bin"), "");
  EXPECT_EQ(Slurp(root_ / "dump4" / "flash7.bin"), "");
}

}  // namespace
