// The working files of one upgrade in a run folder of its own, and the
// copy the tool burns checked against the validated image before each
// start: whole upgrades in virtual time on the simulation host.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "upgrader/common/messages.h"

namespace upg::testing_support {
namespace {

namespace fs = std::filesystem;

// How a run can end, and what the tool does in it.
struct Ending {
  const char* name;
  std::vector<SimToolRun> runs;
  bool stopWhileBurning;
  UpgradeResult result;
};

TEST(RunFolder, HoldsTheCopyWhileTheToolRunsAndIsGoneAfterEveryEnd) {
  const std::vector<Ending> endings = {
      {"success", {{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}}, false,
       UpgradeResult::Completed},
      {"both runs fail",
       {{StartResult::Started, 1000, false, SimToolRun::FailureLog()},
        {StartResult::Started, 1000, false, SimToolRun::FailureLog()}},
       false, UpgradeResult::Failed},
      {"the tool cannot be started", {{StartResult::FileNotFound}}, false, UpgradeResult::Failed},
      {"stopped while it burns", {{StartResult::Started, 0, true, SimToolRun::SuccessLog()}}, true,
       UpgradeResult::Stopped},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    DownloadFixture t;
    t.tool.script(e.runs);
    std::vector<std::string> seen;  // run folders while the tool runs
    std::string burned;
    t.tool.onPoll = [&](const SimToolStart& s) {
      seen = t.runFolders();
      burned = ReadFile(s.workDir + "/" + s.args.back());
      if (e.stopWhileBurning && s.polls == 5) t.app.RequestStop();
    };
    t.sim.messages.answers = {MsgResult::Yes};
    t.app.cmdUpgradeSW_Click();
    EXPECT_EQ(t.app.outcome.result, e.result);
    ASSERT_FALSE(t.tool.starts().empty());
    if (t.tool.starts()[0].result == StartResult::Started) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(t.copyArgument(), seen[0] + "/scaler_image.bin");
      EXPECT_EQ(burned, std::string(4096, '\x5a'));
    }
    EXPECT_TRUE(t.runFolders().empty());
  }
}

TEST(RunFolder, AStaleRunFolderIsRemovedAtTheNextStartAndNothingElse) {
  DownloadFixture t;
  // Left by a killed run.
  fs::create_directory(t.folder + "/upgrader-run-Ab12Cd");
  WriteFile(t.folder + "/upgrader-run-Ab12Cd/scaler_image.bin", "old copy");
  // The user's: a file named as the copy, a folder of another name, and a
  // link named like a run folder, whose target must keep its file.
  WriteFile(t.folder + "/scaler_image.bin", "the user's own image");
  fs::create_directory(t.folder + "/upgrader-run-notmine");
  const std::string outside = t.folder + "/outside";
  fs::create_directory(outside);
  WriteFile(outside + "/keep.bin", "keep");
  fs::create_directory_symlink(outside, t.folder + "/upgrader-run-Link12");

  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  EXPECT_FALSE(fs::exists(t.folder + "/upgrader-run-Ab12Cd"));
  EXPECT_EQ(ReadFile(t.folder + "/scaler_image.bin"), "the user's own image");
  EXPECT_TRUE(fs::is_directory(t.folder + "/upgrader-run-notmine"));
  EXPECT_TRUE(fs::is_symlink(t.folder + "/upgrader-run-Link12"));
  EXPECT_EQ(ReadFile(outside + "/keep.bin"), "keep");
}

TEST(RunFolder, AStaleRunFolderIsRemovedAtLoadByARunThatNeverBurns) {
  // A fleet stopped with its runs' jobs leaves each port's copy behind; the
  // next run in that folder may end before any burn (no projector on the
  // port, the question answered No) and still leaves no copy lying there.
  DownloadFixture t;
  fs::create_directory(t.folder + "/upgrader-run-Ab12Cd");
  WriteFile(t.folder + "/upgrader-run-Ab12Cd/scaler_image.bin", "old copy");
  fs::create_directory(t.folder + "/upgrader-run-notmine");
  t.app.Form2_Load();
  EXPECT_FALSE(fs::exists(t.folder + "/upgrader-run-Ab12Cd"));
  EXPECT_TRUE(fs::is_directory(t.folder + "/upgrader-run-notmine"));
  EXPECT_TRUE(t.tool.starts().empty());
}

TEST(RunFolder, APackageWhoseScalerImageIsNamedLikeTheCopyKeepsIt) {
  // A portable program folder holding the package: its scaler image has
  // the copy's file name and lies in the folder in use.
  DownloadFixture t;
  const std::string image(4096, '\x5a');
  t.scalerPath = t.folder + "/scaler_image.bin";
  WriteFile(t.scalerPath, image);
  t.app.gScalerFile = t.scalerPath;
  t.app.validatedScaler = ValidatedImageOf(t.scalerPath, image);
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  EXPECT_EQ(ReadFile(t.scalerPath), image);
}

TEST(RunFolder, ACopyChangedBeforeAToolStartIsNotBurned) {
  // The copy is read back just before each start; one that no longer holds
  // the validated image is not handed to the tool.
  struct Case {
    const char* name;
    std::vector<SimToolRun> runs;
    bool duringTransfer;  // changed while the uP image goes out, else during the first run
    std::function<void(const std::string& copy)> change;
    size_t starts;
  };
  const auto swapTwo = [](const std::string& copy) {
    WriteFile(copy, "Y" + std::string(4094, '\x5a') + "Z");
  };
  const auto grow = [](const std::string& copy) { WriteFile(copy, std::string(4097, '\x5a')); };
  const auto remove = [](const std::string& copy) { fs::remove(copy); };
  const auto toFifo = [](const std::string& copy) {
    fs::remove(copy);
    ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  };
  const SimToolRun fails{StartResult::Started, 1000, false, SimToolRun::FailureLog()};
  const SimToolRun succeeds{StartResult::Started, 1000, false, SimToolRun::SuccessLog()};
  const std::vector<Case> cases = {
      {"changed during the uP transfer", {succeeds}, true, swapTwo, 0},
      {"grown during the uP transfer", {succeeds}, true, grow, 0},
      {"removed during the uP transfer", {succeeds}, true, remove, 0},
      {"a FIFO in its place", {succeeds}, true, toFifo, 0},
      {"changed during a failed first run", {fails, succeeds}, false, swapTwo, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    // A scaler image whose bytes are not all the same, so a swap changes it.
    const std::string image = "Z" + std::string(4094, '\x5a') + "Y";
    WriteFile(t.scalerPath, image);
    t.app.validatedScaler = ValidatedImageOf(t.scalerPath, image);
    t.tool.script(c.runs);
    bool changed = false;
    if (c.duringTransfer) {
      t.sim.loop.startTimer(5000, [&] {
        if (!changed && !t.app.scalerCopyPath.empty()) c.change(t.app.scalerCopyPath);
        changed = true;
      });
    } else {
      t.tool.onPoll = [&](const SimToolStart& s) {
        if (changed) return;
        c.change(s.workDir + "/" + s.args.back());
        changed = true;
      };
    }
    t.sim.messages.answers = {MsgResult::Yes};
    t.app.cmdUpgradeSW_Click();
    ASSERT_TRUE(changed);
    EXPECT_EQ(t.tool.starts().size(), c.starts);
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, ScalerCopyChangedMessage(t.folder));
    const std::vector<std::string> boxes = t.sim.messages.texts();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), ScalerCopyChangedMessage(t.folder)), boxes.end());
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), kComplete), boxes.end());
    EXPECT_TRUE(t.runFolders().empty());
  }
}

// The copy is made from the scaler image the list named (gScalerFile), and
// only while that file holds the validated bytes.
TEST(RunFolder, TheCopyIsTakenFromTheListsScalerImage) {
  struct Case {
    const char* name;
    std::string elsewhere;  // what gScalerFile's file holds; the validated path is removed
    bool burned;
  };
  const std::string image = "Z" + std::string(4094, '\x5a') + "Y";
  const Case cases[] = {
      {"the validated bytes", image, true},
      {"other bytes of the same size", "Y" + std::string(4094, '\x5a') + "Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.app.validatedScaler = ValidatedImageOf(t.scalerPath, image);
    const std::string named = t.folder + "/named scaler.bin";
    WriteFile(named, c.elsewhere);
    t.app.gScalerFile = named;
    fs::remove(t.scalerPath);
    std::string burned;
    t.tool.onPoll = [&](const SimToolStart& s) { burned = ReadFile(s.workDir + "/" + s.args.back()); };
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.sim.messages.answers = {MsgResult::Yes};
    t.app.cmdUpgradeSW_Click();
    if (c.burned) {
      EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
      EXPECT_TRUE(burned == image) << "the tool burned " << burned.size() << " other bytes";
    } else {
      EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
      EXPECT_EQ(t.app.outcome.error, kListNotValid);
      EXPECT_EQ(t.app.outcome.detail, ImageChangedDetail(named));
      EXPECT_TRUE(t.tool.starts().empty());
      EXPECT_TRUE(t.sim.serial.written().empty());
    }
    EXPECT_TRUE(t.runFolders().empty());
  }
}

}  // namespace
}  // namespace upg::testing_support
