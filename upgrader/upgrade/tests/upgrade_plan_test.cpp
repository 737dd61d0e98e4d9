// The plan's one rule for files: an output is never one of the plan's
// other files, nor inside a folder the run empties. Files are compared as
// the file system knows them: through links, on a volume that ignores letter
// case (played here by a file system that folds the names below its root),
// and by folder and name for files not yet made.
#include "upgrader/upgrade/upgrade_plan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "upgrader/posix/posix_file_system.h"

namespace upg {
namespace {

namespace fs = std::filesystem;

// A volume that ignores letter case below `root`: every name there is
// looked up in lower case (the files are made in lower case).
class CaseBlindFs : public PosixFileSystem {
 public:
  explicit CaseBlindFs(std::string root) : root_(std::move(root)) {}
  std::optional<FileIdentity> identity(const std::string& path) override {
    if (path.rfind(root_, 0) != 0) return PosixFileSystem::identity(path);
    std::string below = path.substr(root_.size());
    for (char& c : below) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return PosixFileSystem::identity(root_ + below);
  }

 private:
  std::string root_;
};

TEST(UpgradePlan, AnOutputThatIsAnotherFileOfThePlanIsNamedWithBothRoles) {
  testsupport::TempFolder temp("plan");
  const std::string root = temp.path().string();
  const std::string inUse = root + "/inuse", program = root + "/program";
  fs::create_directories(inUse);
  fs::create_directories(program);
  std::ofstream(inUse + "/settings.ini") << "[ISP]\nVERIFY=data\n";
  std::ofstream(program + "/vt5280isp_driver.bin") << "driver";
  fs::create_directory_symlink(inUse, root + "/alias");
  CaseBlindFs files(root);

  struct Case {
    const char* name;
    std::string report;
    std::string says;  // empty: the plan is sound
  } cases[] = {
      {"another spelling of settings.ini", inUse + "/Settings.INI",
       "the report " + inUse + "/Settings.INI is the same file as settings.ini " + inUse + "/settings.ini"},
      {"settings.ini through a linked folder", root + "/alias/settings.ini",
       "the report " + root + "/alias/settings.ini is the same file as settings.ini " + inUse +
           "/settings.ini"},
      {"history.jsonl, not made yet, in another spelling", inUse + "/HISTORY.jsonl",
       "the report " + inUse + "/HISTORY.jsonl is the same file as history.jsonl " + inUse +
           "/history.jsonl"},
      {"the driver given", program + "/VT5280ISP_DRIVER.BIN",
       "is the same file as the flash driver " + program + "/vt5280isp_driver.bin"},
      {"inside a run folder not made yet", inUse + "/upgrader-run-AbCdEf/report.json",
       "the report " + inUse + "/upgrader-run-AbCdEf/report.json lies inside a run folder " + inUse +
           "/upgrader-run-AbCdEf"},
      {"inside a port folder not made yet", inUse + "/fleet/COM3/report.json",
       "lies inside the port folder " + inUse + "/fleet/COM3"},
      {"a report of its own", root + "/report.json", ""},
      {"a report beside the settings", inUse + "/report.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanRequest request;
    request.programFolder = program;
    request.folderInUse = inUse;
    request.list = root + "/upgrade.txt";
    request.driver = program + "/vt5280isp_driver.bin";
    request.report = c.report;
    request.emptiedFolders = {inUse + "/fleet/COM3"};
    const UpgradePlan plan = MakeUpgradePlan(files, request);
    const std::optional<PlanClash> clash = OutputClash(files, plan);
    if (c.says.empty()) {
      EXPECT_FALSE(clash) << PlanClashText(*clash);
      continue;
    }
    ASSERT_TRUE(clash);
    EXPECT_NE(PlanClashText(*clash).find(c.says), std::string::npos) << PlanClashText(*clash);
  }
}

// The driver rule, the same for a single run and a fleet: the folder in
// use's driver when there is one, else the program folder's.
TEST(UpgradePlan, TheDriverIsTheFolderInUsesElseTheProgramFolders) {
  testsupport::TempFolder temp("plan_driver");
  const std::string inUse = temp.path().string() + "/inuse", program = temp.path().string() + "/program";
  fs::create_directories(inUse);
  fs::create_directories(program);
  PosixFileSystem files;
  EXPECT_EQ(DriverOf(files, program, inUse), program + "/VT5280_CFI_DRIVER.BIN");
  std::ofstream(inUse + "/VT5280_CFI_DRIVER.BIN") << "the user's";
  EXPECT_EQ(DriverOf(files, program, inUse), inUse + "/VT5280_CFI_DRIVER.BIN");
  EXPECT_EQ(DriverOf(files, program, program), program + "/VT5280_CFI_DRIVER.BIN");
}

}  // namespace
}  // namespace upg
