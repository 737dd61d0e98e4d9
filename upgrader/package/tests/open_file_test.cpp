// "Open File" over the simulation host: the dialog's request, what is
// remembered in settings.ini, validation and the model check.
#include <gtest/gtest.h>

#include <filesystem>

#include "list_fixture.h"
#include "upgrader/shell/app.h"
#include "upgrader/common/profile.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

struct Rig {
  Rig() : app(sim.host) { sim.attach(app); }
  std::string remembered() { return GetProfileString("PATH", "FILE", "<none>", app.SettingsPath()); }
  simhost::SimHost sim;
  App app;
  testfix::TempDir dir;
};

TEST(OpenFile, CancelBeforeAnyChoiceRemembersNothing) {
  Rig r;
  r.app.form2.cmdUpgradeSW.enabled = true;
  r.app.form2.txtTxtSourceFilePath.text = "stale";
  r.app.cmdOpenFile1_Click();

  ASSERT_EQ(r.sim.fileDialog.requests.size(), 1u);
  const FileDialogRequest& q = r.sim.fileDialog.requests[0];
  EXPECT_EQ(q.filter, "Txt Files (*.txt) |*.txt| (*.*) |*.*");
  EXPECT_EQ(q.flags, 6156);
  EXPECT_EQ(q.initialDir, "");
  EXPECT_EQ(q.fileName, "");
  EXPECT_EQ(r.app.form2.txtTxtSourceFilePath.text, "");
  EXPECT_TRUE(std::filesystem::exists(r.app.SettingsPath()));
  EXPECT_EQ(r.remembered(), "");  // the key is written, with an empty value
  EXPECT_FALSE(r.app.form2.cmdUpgradeSW.enabled);
  EXPECT_TRUE(r.app.gNoListFile);
  EXPECT_TRUE(r.sim.serial.written().empty());
  EXPECT_TRUE(r.sim.messages.shown.empty());
}

TEST(OpenFile, PassingListWithMatchingModelEnablesUpgradeAndCancelValidatesAgain) {
  Rig r;
  const std::string list = testfix::ValidList(r.dir, "fw2640.bin");
  r.app.form2.cmdUpgradeSW.enabled = false;
  r.app.gNoListFile = true;
  r.sim.fileDialog.answers = {list};
  r.app.cmdOpenFile1_Click();

  EXPECT_EQ(r.app.form2.txtTxtSourceFilePath.text, list);
  EXPECT_EQ(r.remembered(), list);
  EXPECT_FALSE(r.app.gNoListFile);
  EXPECT_TRUE(r.app.form2.ListFileOK);
  EXPECT_TRUE(r.app.form2.cmdUpgradeSW.enabled);
  EXPECT_TRUE(r.app.form2.cmdOpenFile1.enabled);
  EXPECT_EQ(r.sim.serial.writtenText(), "op model.name ?\r");
  EXPECT_TRUE(r.sim.messages.shown.empty());

  // Cancel: the dialog opens where the remembered list is, keeps its name,
  // and the previous choice is validated and checked once more.
  r.app.form2.cmdUpgradeSW.enabled = false;
  r.app.cmdOpenFile1_Click();
  ASSERT_EQ(r.sim.fileDialog.requests.size(), 2u);
  EXPECT_EQ(r.sim.fileDialog.requests[1].initialDir, list);
  EXPECT_EQ(r.sim.fileDialog.requests[1].fileName, list);
  EXPECT_EQ(r.app.form2.txtTxtSourceFilePath.text, list);
  EXPECT_EQ(r.remembered(), list);
  EXPECT_TRUE(r.app.form2.cmdUpgradeSW.enabled);
  EXPECT_EQ(r.sim.serial.writtenText(), "op model.name ?\rop model.name ?\r");
}

TEST(OpenFile, FailingListShowsItsMessageAndSendsNothing) {
  Rig r;
  testfix::WriteImage(r.dir / "up.bin", 1000);
  testfix::WriteText(r.dir / "list.txt", "[uP]up.bin\r\n[SCALER]sc.bin\r\n");
  r.app.form2.cmdUpgradeSW.enabled = true;
  r.sim.fileDialog.answers = {r.dir / "list.txt"};
  r.app.cmdOpenFile1_Click();
  EXPECT_EQ(r.sim.messages.texts(), std::vector<std::string>{upg::kUpSizeIncorrect});
  EXPECT_FALSE(r.app.form2.cmdUpgradeSW.enabled);
  EXPECT_FALSE(r.app.form2.ListFileOK);
  EXPECT_TRUE(r.sim.serial.written().empty());
  EXPECT_EQ(r.remembered(), r.dir / "list.txt");  // the choice is still remembered
}

TEST(OpenFile, AProjectorOfAnotherModelLeavesUpgradeDisabled) {
  sim::ProjectorOptions o;
  o.model = "2660";
  simhost::SimHost sim(o);
  App app(sim.host);
  sim.attach(app);
  testfix::TempDir d;
  sim.fileDialog.answers = {testfix::ValidList(d, "fw2640.bin")};
  app.cmdOpenFile1_Click();
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_FALSE(app.form2.cmdUpgradeSW.enabled);
  EXPECT_TRUE(app.form2.cmdOpenFile1.enabled);
  EXPECT_EQ(sim.messages.texts(),
            std::vector<std::string>{upg::kModelMismatch});
}

}  // namespace
}  // namespace upg
