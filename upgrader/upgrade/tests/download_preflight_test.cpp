// "Upgrade SW" sends nothing unless both halves of the upgrade can run:
// every check before the first byte, each refusal with its own message, and
// the model check after the ping.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "upgrader/posix/posix_file_system.h"
#include "upgrader/upgrade/tests/download_fixture.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr const char* kModelMismatch = upg::kModelMismatch;

// The real file system with the free space of every folder set by the test.
class SpaceFs : public PosixFileSystem {
 public:
  std::optional<uint64_t> free = uint64_t{1} << 40;
  std::optional<uint64_t> freeBytes(const std::string&) override { return free; }
  // Set: writing a working file fails as on a full disk.
  bool diskFull = false;
  std::string writeWorkingFile(const std::string& folder, const std::string& name,
                               const std::string& bytes) override {
    if (diskFull) return "No space left on device";
    return PosixFileSystem::writeWorkingFile(folder, name, bytes);
  }
};

// The serial control on port `n` (made present), open.
void UsePort(DownloadFixture& t, int16_t n) {
  t.sim.serial.setPortOpen(false);
  t.sim.serial.presentPorts.insert(n);
  t.sim.serial.setCommPort(n);
  t.sim.serial.setPortOpen(true);
}

// A folder in use of its own, beside the program folder.
std::string UseDataFolder(DownloadFixture& t, const std::string& name) {
  const std::string folder = t.folder + "/" + name;
  fs::create_directory(folder);
  t.sim.shell.setDataFolder(folder);
  return folder;
}

struct PreflightCase {
  const char* name;
  // Sets the fault up and returns the message the refusal must show.
  std::function<std::string(DownloadFixture&, SpaceFs&)> fault;
};

TEST(Preflight, EachRefusalNamesItsCheckAndSendsNothing) {
  const std::string nothingSent = " Nothing was sent to the projector.";
  const std::vector<PreflightCase> cases = {
      {"a port above 255",
       [&](DownloadFixture& t, SpaceFs&) {
         UsePort(t, 256);
         return "The upgrade cannot start: COM256 is not a port the scaler tool can use (COM1 to "
                "COM255)." + nothingSent;
       }},
      {"the tool missing",
       [&](DownloadFixture& t, SpaceFs&) {
         fs::remove(t.folder + "/vt5280isp");
         return "The upgrade cannot start: the scaler tool " + t.folder +
                "/vt5280isp cannot be run (No such file or directory)." + nothingSent;
       }},
      {"the tool not executable",
       [&](DownloadFixture& t, SpaceFs&) {
         chmod((t.folder + "/vt5280isp").c_str(), 0644);
         return "The upgrade cannot start: the scaler tool " + t.folder +
                "/vt5280isp cannot be run (Permission denied)." + nothingSent;
       }},
      {"the driver missing",
       [&](DownloadFixture& t, SpaceFs&) {
         fs::remove(t.folder + "/VT5280_CFI_DRIVER.BIN");
         return "The upgrade cannot start: the flash driver " + t.folder +
                "/VT5280_CFI_DRIVER.BIN cannot be read (No such file or directory)." + nothingSent;
       }},
      {"the driver a FIFO (checked without blocking)",
       [&](DownloadFixture& t, SpaceFs&) {
         const std::string driver = t.folder + "/VT5280_CFI_DRIVER.BIN";
         fs::remove(driver);
         mkfifo(driver.c_str(), 0644);
         return "The upgrade cannot start: the flash driver " + driver +
                " cannot be read (not a regular file)." + nothingSent;
       }},
      {"an installed program whose shipped driver is gone, the user having none",
       [&](DownloadFixture& t, SpaceFs&) {
         UseDataFolder(t, "state");
         fs::remove(t.folder + "/VT5280_CFI_DRIVER.BIN");
         return "The upgrade cannot start: the flash driver " + t.folder +
                "/VT5280_CFI_DRIVER.BIN cannot be read (No such file or directory)." + nothingSent;
       }},
      {"no room for the copy and the log",
       [&](DownloadFixture& t, SpaceFs& space) {
         space.free = 1'500'000;
         return "The upgrade cannot start: the folder " + t.folder +
                " has 1.5 MB free, and the scaler image's copy and the tool's log need about "
                "4.0 MB." + nothingSent;
       }},
      {"free space that cannot be told",
       [&](DownloadFixture& t, SpaceFs& space) {
         space.free.reset();
         return "The upgrade cannot start: the free space in the folder " + t.folder +
                " cannot be found out." + nothingSent;
       }},
      {"the copy cannot be written (a full disk)",
       [&](DownloadFixture& t, SpaceFs& space) {
         space.diskFull = true;
         return "The upgrade cannot start: the scaler image could not be copied into " + t.folder +
                "." + nothingSent;
       }},
  };
  for (const PreflightCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    SpaceFs space;
    t.sim.setFileSystem(space);
    const std::string expected = c.fault(t, space);
    // The window as the technician left it: the test button is off (an
    // earlier upg::kTestFailed), the rest usable.
    t.app.form2.cmdTest.enabled = false;
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdUpgradeSW_Click();

    EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, expected}));
    EXPECT_TRUE(t.sim.serial.written().empty()) << t.sim.serial.writtenText();
    EXPECT_EQ(t.sim.projector.receivedText(), "");
    EXPECT_TRUE(t.tool.starts().empty());
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
    EXPECT_EQ(t.app.outcome.error, expected);
    const Form2& f = t.app.form2;
    EXPECT_TRUE(f.cmdUpgradeSW.enabled);
    EXPECT_TRUE(f.cmdOpenFile1.enabled);
    EXPECT_FALSE(f.cmdTest.enabled);
    EXPECT_TRUE(f.RS_232.enabled);
    EXPECT_TRUE(f.pExit.enabled);
    EXPECT_FALSE(f.UpgradeRunning);
    EXPECT_EQ(f.mousePointer, MousePointer::Default);
    EXPECT_FALSE(fs::is_regular_file(t.copyPath()));
    EXPECT_FALSE(fs::is_regular_file(t.folder + "/in use/scaler_image.bin"));
  }
}

TEST(Preflight, RoomIsCountedForTheCopyAndTheLogOfTheChosenVerification) {
  // Exactly the room the burn needs is enough; checksum verification makes
  // the log longer, a read-back longer still, and the same room then is not.
  const uint64_t plain = BurnFolderBytes(4096, VerifyMode::None);
  struct Case {
    VerifyMode verify;
    uint64_t free;
    UpgradeResult result;
  } cases[] = {
      {VerifyMode::None, plain, UpgradeResult::Completed},
      {VerifyMode::None, plain - 1, UpgradeResult::Refused},
      {VerifyMode::Checksum, plain, UpgradeResult::Refused},
      {VerifyMode::Checksum, BurnFolderBytes(4096, VerifyMode::Checksum), UpgradeResult::Completed},
      {VerifyMode::Data, BurnFolderBytes(4096, VerifyMode::Checksum), UpgradeResult::Refused},
      {VerifyMode::Data, BurnFolderBytes(4096, VerifyMode::Data), UpgradeResult::Completed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "verify " << static_cast<int>(c.verify) << ", free " << c.free);
    DownloadFixture t;
    SpaceFs space;
    space.free = c.free;
    t.sim.setFileSystem(space);
    t.app.verifyBurn = c.verify;
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdUpgradeSW_Click();
    EXPECT_EQ(t.app.outcome.result, c.result) << t.app.outcome.error;
    EXPECT_EQ(t.sim.serial.written().empty(), c.result == UpgradeResult::Refused);
  }
}

TEST(Preflight, TheLogEstimateCoversTheMeasuredLogs) {
  // Logs of the tool measured for a 2,500,000-byte image: 11.9 MB for a
  // plain burn, about 1 % more with checksums, about 6 bytes per image
  // byte more with a data read-back.
  EXPECT_GE(ExpectedLogBytes(2'500'000, VerifyMode::None), 11'900'000u);
  EXPECT_GE(ExpectedLogBytes(2'500'000, VerifyMode::Checksum), 11'900'000u * 101 / 100);
  EXPECT_GE(ExpectedLogBytes(2'500'000, VerifyMode::Data), 11'900'000u + 6u * 2'500'000);
  // The room for a burn holds the copy itself besides its log.
  EXPECT_GE(BurnFolderBytes(4'800'000, VerifyMode::None), 4'800'000u + ExpectedLogBytes(4'800'000, VerifyMode::None));
}

TEST(Preflight, APortAtTheToolsLimitIsTaken) {
  DownloadFixture t;
  UsePort(t, 255);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed) << t.app.outcome.error;
  ASSERT_EQ(t.tool.starts().size(), 1u);
  EXPECT_EQ(t.tool.starts()[0].args, t.expectedArgs("255"));
}

TEST(Preflight, TheModelIsCheckedAfterThePortDialogChoseAnotherProjector) {
  // The list was checked against a QM2640 on COM3; the port dialog's OK
  // then chose COM4, where a QM5480 answers. "Upgrade SW" is still enabled,
  // but the upgrade asks the model after its ping and sends nothing more.
  sim::ProjectorOptions other;
  other.model = "5480";
  DownloadFixture t(other);
  t.app.COM_Set_().Combo_Com.text = "4";
  t.app.RS232_Click();
  ASSERT_EQ(t.sim.serial.commPort(), 4);
  ASSERT_TRUE(t.app.form2.cmdUpgradeSW.enabled);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();

  EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, kModelMismatch}));
  // Beside it: what the projector reported and the model the list is for.
  const std::string detail = "The projector reports \"QM5480\"; the list is for model 2640 (its "
                             "uP image " + t.app.gUPFile + ").";
  EXPECT_EQ(t.sim.messages.shown.back().detail, detail);
  EXPECT_EQ(t.app.outcome.detail, detail);
  EXPECT_EQ(t.sim.serial.writtenText(), "ky nop\rop model.name ?\r");
  EXPECT_EQ(t.binaryBytesWritten(), 0u);
  EXPECT_TRUE(t.tool.starts().empty());
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
  EXPECT_EQ(t.app.outcome.error, kModelMismatch);
  // As the model check leaves them: "Upgrade SW" off, the rest usable.
  const Form2& f = t.app.form2;
  EXPECT_FALSE(f.cmdUpgradeSW.enabled);
  EXPECT_TRUE(f.cmdOpenFile1.enabled);
  EXPECT_TRUE(f.cmdTest.enabled);
  EXPECT_TRUE(f.RS_232.enabled);
  EXPECT_TRUE(f.pExit.enabled);
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
  EXPECT_FALSE(fs::exists(t.copyPath()));
}

TEST(Preflight, ARepeatedUpgradeChecksTheModelAgain) {
  // One upgrade completes; another projector is plugged into the same port,
  // which the port dialog's OK opens again (the burn left it closed); the
  // second "Upgrade SW" stops at the model check.
  DownloadFixture t;
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  ASSERT_TRUE(t.app.form2.cmdUpgradeSW.enabled);

  sim::ProjectorOptions other;
  other.model = "5480";
  t.sim.projector = sim::Projector(other);  // the same line, another projector
  t.app.COM_Set_().Combo_Com.text = "3";
  t.app.RS232_Click();
  ASSERT_TRUE(t.sim.serial.portOpen());
  ASSERT_TRUE(t.app.form2.cmdUpgradeSW.enabled);
  const size_t sentBefore = t.sim.serial.writtenText().size();
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.sim.serial.writtenText().substr(sentBefore), "ky nop\rop model.name ?\r");
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
  EXPECT_EQ(t.app.outcome.error, kModelMismatch);
  EXPECT_EQ(t.tool.starts().size(), 1u);
}

}  // namespace
}  // namespace upg
