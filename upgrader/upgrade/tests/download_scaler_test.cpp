// The scaler download ("Flash SW"): ISP-mode request, the tool's start and
// its argument vector, the progress window, the verdict from log.txt and
// the one repeated run.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/upgrade/tests/download_fixture.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using namespace testing_support;

const std::string kMark = "Command: 0503 0000 fafd ";

// The state every end of the download leaves behind.
void ExpectCommonExit(DownloadFixture& t) {
  const Form2& f = t.app.form2;
  EXPECT_FALSE(f.Option2[0].value);
  EXPECT_TRUE(f.Option2[1].value);
  EXPECT_TRUE(t.controlsEnabled());
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
  ASSERT_NE(t.app.form3, nullptr);
  EXPECT_EQ(t.app.form3->mousePointer, MousePointer::Default);
  EXPECT_FALSE(f.UpgradeRunning);
}

TEST(ScalerDownload, SuccessfulRunStartsTheToolWithItsArgumentsAndReportsCompletion) {
  DownloadFixture t;
  t.tool.script({{StartResult::Started, 90'000, false, SimToolRun::SuccessLog()}});
  // What the window shows while the tool runs.
  int polls = 0;
  t.tool.onPoll = [&](const SimToolStart&) {
    ++polls;
    const Form2& f = t.app.form2;
    EXPECT_FALSE(t.sim.serial.portOpen()) << "the tool owns the port while it runs";
    EXPECT_TRUE(t.app.form3->visible);
    EXPECT_TRUE(t.app.form3->topMost);
    EXPECT_TRUE(f.UpgradeRunning);
    EXPECT_TRUE(t.controlsDisabled());
    EXPECT_EQ(f.mousePointer, MousePointer::Hourglass);
    EXPECT_EQ(f.lblFileCount.caption, "Downloading file 2 of 2");
    EXPECT_TRUE(f.Option2[0].value);
  };
  t.app.cmdFlashSW2_Click();

  ASSERT_EQ(t.tool.starts().size(), 1u);
  const SimToolStart& s = t.tool.starts()[0];
  EXPECT_EQ(s.program, t.folder + "/vt5280isp");
  EXPECT_EQ(s.args, t.expectedArgs());
  EXPECT_EQ(s.workDir, t.folder);
  EXPECT_GT(polls, 800);  // about 90 s of 100 ms polls

  // "op dlgf" went out once, before the tool, and the port stays closed.
  std::string sent = t.sim.serial.writtenText();
  EXPECT_EQ(sent, "op dlgf\r");
  EXPECT_FALSE(t.sim.serial.portOpen());
  EXPECT_TRUE(t.sim.projector.inIspMode());

  ASSERT_EQ(t.sim.messages.shown.size(), 1u);
  const auto& box = t.sim.messages.shown[0];
  EXPECT_EQ(box.text, kComplete);
  EXPECT_EQ(box.title, "Firmware Upgrade Tool");
  EXPECT_EQ(box.icon, MsgIcon::Information);
  EXPECT_EQ(box.buttons, MsgButtons::Ok);
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, kComplete);
  EXPECT_EQ(t.app.form2.lblFileCount.caption, "");
  EXPECT_EQ(t.app.form2.Label5.caption, "Command: 0503 0000 fafd");
  EXPECT_FALSE(t.app.form3->visible);
  EXPECT_FALSE(t.app.form3->topMost);
  ExpectCommonExit(t);
}

TEST(ScalerDownload, WaitForTheIspReport) {
  // Time from the CR of "op dlgf" to the tool's start: the report wait
  // plus the fixed 4 s pause.
  struct Case {
    const char* name;
    bool projectorAnswers;
    const char* alreadyInBuffer;
    double minMs, maxMs;
  } cases[] = {
      {"already in the reply buffer: first pass", false, "xx tavron", 4000, 4010},
      {"reported shortly after the command: second pass", true, "", 4500, 4520},
      {"never reported: 61 passes, then the tool anyway", false, "", 34500, 34700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions o;
    o.noIsp = !c.projectorAnswers;
    DownloadFixture t(o);
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.form2.Text2.text = c.alreadyInBuffer;
    t.app.cmdFlashSW2_Click();
    ASSERT_EQ(t.tool.starts().size(), 1u);
    double waited = t.tool.starts()[0].startMs - t.lastWriteOf("op dlgf\r");
    EXPECT_GE(waited, c.minMs);
    EXPECT_LE(waited, c.maxMs);
    EXPECT_EQ(t.sim.messages.texts(), std::vector<std::string>{kComplete});
  }
}

TEST(ScalerDownload, IspModeAlreadyMarkedSkipsTheWait) {
  sim::ProjectorOptions o;
  o.noIsp = true;
  DownloadFixture t(o);
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.form2.Option2[0].value = true;
  t.app.form2.Option2[1].value = false;
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.tool.starts().size(), 1u);
  double waited = t.tool.starts()[0].startMs - t.lastWriteOf("op dlgf\r");
  EXPECT_GE(waited, 4000);
  EXPECT_LE(waited, 4010);
  ExpectCommonExit(t);
}

TEST(ScalerDownload, StartFailuresAreReportedOnceAndNotRepeated) {
  struct Case {
    StartResult reason;
    const char* message;
  } cases[] = {
      {StartResult::FileNotFound, upg::kToolNotFound},
      {StartResult::NoResources, upg::kToolNoResources},
      {StartResult::Other, upg::kToolNotOpened},
  };
  for (const auto& c : cases) {
    DownloadFixture t;
    t.tool.script({{c.reason, 0, false, {}}, {StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdFlashSW2_Click();
    EXPECT_EQ(t.tool.starts().size(), 1u) << c.message;
    ASSERT_EQ(t.sim.messages.shown.size(), 1u) << c.message;
    EXPECT_EQ(t.sim.messages.shown[0].text, c.message);
    EXPECT_EQ(t.sim.messages.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(t.app.form2.StatusBar1.simpleText, c.message);
    EXPECT_EQ(t.app.form2.lblFileCount.caption, "Downloading file 2 of 2");
    EXPECT_FALSE(t.sim.serial.portOpen());
    ExpectCommonExit(t);
  }
}

TEST(ScalerDownload, VerdictFromTheLogAndTheOneRepeatedRun) {
  const std::string mark24 = kMark;                   // exactly 24 bytes
  const std::string mark23 = kMark.substr(0, 23);     // no trailing blank
  ASSERT_EQ(mark24.size(), 24u);
  const std::string fail = SimToolRun::FailureLog();
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    bool staleSuccessLog;  // a successful log of an earlier download lies there
    bool success;
    size_t runs;
    int firstStatus = 0, secondStatus = 0;  // the tool's exit statuses
  } cases[] = {
      {"success mark at the end", SimToolRun::SuccessLog(), {}, false, true, 1},
      {"log of exactly the 24 bytes", mark24, {}, false, true, 1},
      {"log of 23 bytes", mark23, mark23, false, false, 2},
      {"mark followed by a line end", kMark + "\r\n", kMark + "\r\n", false, false, 2},
      {"mark followed by more text", kMark + "x", kMark + "x", false, false, 2},
      {"mark in upper case", std::string("COMMAND: 0503 0000 FAFD "), std::string("COMMAND: 0503 0000 FAFD "), false, false, 2},
      {"no log at all", std::nullopt, std::nullopt, false, false, 2},
      {"old log deleted before the run", std::nullopt, std::nullopt, true, false, 2},
      {"first run fails, second succeeds", fail, SimToolRun::SuccessLog(), false, true, 2},
      {"both runs fail", fail, fail, false, false, 2},
      // The log alone never decides: a tool that says it failed has failed.
      {"success mark but the tool failed", SimToolRun::SuccessLog(), SimToolRun::SuccessLog(), false,
       false, 2, 5, 1},
      {"tool failed first, then succeeded", SimToolRun::SuccessLog(), SimToolRun::SuccessLog(), false,
       true, 2, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    if (c.staleSuccessLog) WriteFile(t.logPath(), SimToolRun::SuccessLog());
    t.tool.script({{StartResult::Started, 2000, false, c.first, c.firstStatus},
                   {StartResult::Started, 3000, false, c.second, c.secondStatus}});
    t.app.cmdFlashSW2_Click();
    EXPECT_EQ(t.app.outcome.result, c.success ? UpgradeResult::Completed : UpgradeResult::Failed);

    ASSERT_EQ(t.tool.starts().size(), c.runs);
    if (c.runs == 2) {
      // The same tool and arguments again, right after the first run, with
      // the port still closed and no new "op dlgf".
      EXPECT_EQ(t.tool.starts()[1].args, t.tool.starts()[0].args);
      EXPECT_EQ(t.tool.starts()[1].program, t.tool.starts()[0].program);
      EXPECT_LE(t.tool.starts()[1].startMs - *t.tool.starts()[0].endMs, 5u);
    }
    EXPECT_EQ(t.sim.serial.writtenText(), "op dlgf\r");
    EXPECT_EQ(t.sim.serial.openCount(), 1);  // the fixture's own opening only
    ASSERT_EQ(t.sim.messages.shown.size(), 1u) << "one message only";
    const auto& box = t.sim.messages.shown[0];
    if (c.success) {
      EXPECT_EQ(box.text, kComplete);
      EXPECT_EQ(box.icon, MsgIcon::Information);
      EXPECT_EQ(t.app.form2.lblFileCount.caption, "");
    } else {
      EXPECT_EQ(box.text, kCommFailed);
      EXPECT_EQ(box.icon, MsgIcon::Error);
      EXPECT_EQ(t.app.form2.lblFileCount.caption, "Downloading file 2 of 2");
    }
    EXPECT_EQ(box.title, "Firmware Upgrade Tool");
    ExpectCommonExit(t);
  }
}

// A file system whose removal of one path fails; everything else is the
// real one.
class RemovalFails : public PosixFileSystem {
 public:
  std::string failing, reason;
  std::string removeWorkingFile(const std::string& folder, const std::string& name) override {
    return folder + "/" + name == failing ? reason : PosixFileSystem::removeWorkingFile(folder, name);
  }
};

TEST(ScalerDownload, OldLogThatCannotBeDeletedNeverDecidesTheVerdict) {
  // The log of an earlier good run is still there and cannot be removed:
  // the tool is not started, so that log can never be read as this run's.
  DownloadFixture t;
  WriteFile(t.logPath(), SimToolRun::SuccessLog());
  RemovalFails fs;
  fs.failing = t.logPath();
  fs.reason = "Permission denied";
  t.sim.setFileSystem(fs);
  t.tool.script({{StartResult::Started, 2000, false, SimToolRun::SuccessLog()}});
  t.app.cmdFlashSW2_Click();
  EXPECT_TRUE(t.tool.starts().empty());
  EXPECT_EQ(t.sim.messages.texts(),
            std::vector<std::string>{"The scaler software was not sent: the old log.txt in " + t.folder +
                                     " cannot be deleted (Permission denied). Its result must not be "
                                     "taken for this run's."});
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
  ExpectCommonExit(t);
}

// The verification mode chooses the tool's option: -v reads the flash
// back, -x compares checksums; it goes just before the image.
TEST(ScalerDownload, VerificationModeChoosesTheToolsOption) {
  const std::pair<VerifyMode, const char*> cases[] = {
      {VerifyMode::None, nullptr}, {VerifyMode::Checksum, "-x"}, {VerifyMode::Data, "-v"}};
  for (const auto& [mode, option] : cases) {
    SCOPED_TRACE(VerifySettingText(mode));
    DownloadFixture t;
    t.app.verifyBurn = mode;
    t.tool.script({{StartResult::Started, 2000, false, SimToolRun::SuccessLog()}});
    t.app.cmdFlashSW2_Click();
    ASSERT_EQ(t.tool.starts().size(), 1u);
    std::vector<std::string> expected = t.expectedArgs();
    if (option) expected.insert(expected.end() - 1, option);
    EXPECT_EQ(t.tool.starts()[0].args, expected);
  }
}

// After two failed runs the system's message stands as it is; beside it,
// as the box's detail and in the outcome, what the tool's last run said.
TEST(ScalerDownload, FailedBurnNamesTheToolsFailureBesideTheMessage) {
  const std::string fail = SimToolRun::FailureLog();
  struct Case {
    int firstStatus, lastStatus;
    std::string lastLog;
    std::string detail;
  } cases[] = {
      {5, 5, fail, "vt5280isp ended with status 5: data verification failed (the flash differs from the image)."},
      {6, 6, fail,
       "vt5280isp ended with status 6: checksum verification failed (the flash differs from the image)."},
      {5, 1, fail,  // the last run counts
       "vt5280isp ended with status 1: a fatal error (its log could not be written, the port or a "
       "file could not be opened, the boot loader did not answer, or the device hung up)."},
      {1, 1, SimToolRun::SuccessLog(),  // a good-looking log does not hide the status
       "vt5280isp ended with status 1: a fatal error (its log could not be written, the port or a "
       "file could not be opened, the boot loader did not answer, or the device hung up)."},
      {4, 3, fail, "vt5280isp ended with status 3: loading the flash driver failed."},
      {0, 4, fail, "vt5280isp ended with status 4: programming the flash failed."},
      {2, 2, fail, "vt5280isp ended with status 2: its command line was rejected."},
      {0, 0, fail, "vt5280isp ended with status 0, but its log.txt does not end with the closing command."},
      {255, 255, "",
       "vt5280isp ended with status 255: it printed its usage text (the command line was not understood)."},
      {7, 7, fail,
       "vt5280isp ended with status 7: the burn had trouble on the line, and its check of what it "
       "burned found the flash differing from the image (or could not be made)."},
      {7, 9, fail, "vt5280isp ended with status 9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    DownloadFixture t;
    t.tool.script({{StartResult::Started, 2000, false, fail, c.firstStatus},
                   {StartResult::Started, 2000, false, c.lastLog, c.lastStatus}});
    t.app.cmdFlashSW2_Click();
    ASSERT_EQ(t.tool.starts().size(), 2u);
    ASSERT_EQ(t.sim.messages.shown.size(), 1u);
    const auto& box = t.sim.messages.shown[0];
    EXPECT_EQ(box.text, kCommFailed);
    EXPECT_EQ(box.detail, c.detail);
    EXPECT_EQ(box.icon, MsgIcon::Error);
    EXPECT_EQ(t.app.form2.StatusBar1.simpleText, kCommFailed) << "the status text is the message alone";
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, kCommFailed);
    EXPECT_EQ(t.app.outcome.detail, c.detail);
  }

  // A success says nothing beside its message.
  DownloadFixture ok;
  ok.tool.script({{StartResult::Started, 2000, false, fail, 5},
                  {StartResult::Started, 2000, false, SimToolRun::SuccessLog(), 0}});
  ok.app.cmdFlashSW2_Click();
  ASSERT_EQ(ok.sim.messages.shown.size(), 1u);
  EXPECT_EQ(ok.sim.messages.shown[0].detail, "");
  EXPECT_EQ(ok.app.outcome.result, UpgradeResult::Completed);
  EXPECT_EQ(ok.app.outcome.detail, "");
}

// Each run's verdict is recorded from its status, its log's last line and
// its words; a device that hung up under the tool ends the download with
// the adapter named, as a pull during the uP transfer does, even when the
// hang-up was only in the first run.
TEST(ScalerDownload, EachRunsVerdictIsRecordedAndAHangUpNamesTheAdapter) {
  const std::string fail = SimToolRun::FailureLog();
  const std::vector<SimToolText> hangUp = {{500, "Serial port opened...\n\nSerial port closed "},
                                           {900, "by the device!\n"}};
  struct Case {
    const char* name;
    std::vector<SimToolRun> runs;
    std::vector<ToolVerdict> verdicts;
    std::string message;
  } cases[] = {
      {"burned at once",
       {{StartResult::Started, 2000, false, SimToolRun::SuccessLog(), 0}},
       {ToolVerdict::Burned},
       kDownloadComplete},
      {"a log not closed, then a failed programming",
       {{StartResult::Started, 2000, false, fail, 0}, {StartResult::Started, 2000, false, fail, 4}},
       {ToolVerdict::LogNotClosed, ToolVerdict::ToolFailed},
       kCommFailed},
      {"hung up twice",
       {{StartResult::Started, 2000, false, fail, 1, hangUp},
        {StartResult::Started, 2000, false, fail, 1, hangUp}},
       {ToolVerdict::DeviceHungUp, ToolVerdict::DeviceHungUp},
       AdapterPulledMessage("COM3 (sim:COM3)")},
      {"hung up, then the port did not open",
       {{StartResult::Started, 2000, false, fail, 1, hangUp},
        {StartResult::Started, 2000, false, std::nullopt, 1}},
       {ToolVerdict::DeviceHungUp, ToolVerdict::ToolFailed},
       AdapterPulledMessage("COM3 (sim:COM3)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.tool.script(c.runs);
    t.app.cmdFlashSW2_Click();
    std::vector<ToolVerdict> verdicts;
    for (const ToolRun& r : t.app.record.toolRuns) verdicts.push_back(r.verdict);
    EXPECT_EQ(verdicts, c.verdicts);
    ASSERT_EQ(t.sim.messages.shown.size(), 1u);
    EXPECT_EQ(t.sim.messages.shown[0].text.substr(0, c.message.size()), c.message);
    EXPECT_EQ(t.app.outcome.completed(), c.verdicts.back() == ToolVerdict::Burned);
  }
}

TEST(ScalerDownload, StopWhileTheToolRunsEndsItAndIsNoSuccess) {
  DownloadFixture t;
  t.tool.script({{StartResult::Started, 0, true, SimToolRun::SuccessLog()},
                 {StartResult::Started, 2000, false, SimToolRun::SuccessLog()}});
  t.tool.onPoll = [&](const SimToolStart& s) {
    if (s.polls == 20) t.app.RequestStop();
  };
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.tool.starts().size(), 1u) << "a stopped run is not repeated";
  EXPECT_TRUE(t.tool.starts()[0].stopped);
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Stopped);
  EXPECT_TRUE(t.sim.messages.texts().empty());
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, upg::kUpgradeStopped);
  EXPECT_FALSE(t.app.form3->visible);
  ExpectCommonExit(t);
  EXPECT_FALSE(std::filesystem::exists(t.copyPath()));
}

TEST(ScalerDownload, AnInstalledProgramRunsTheToolInTheUsersFolder) {
  // The program folder holds what ships; log, copy and the tool's working
  // folder are the user's own. The driver is the user's when there is one,
  // else the one shipped beside the tool.
  for (bool ownDriver : {false, true}) {
    SCOPED_TRACE(ownDriver);
    DownloadFixture t;
    const std::string mine = t.folder + "/state";
    std::filesystem::create_directories(mine);
    t.sim.shell.setDataFolder(mine);
    if (ownDriver) WriteFile(mine + "/VT5280_CFI_DRIVER.BIN", "driver");
    WriteFile(t.folder + "/log.txt", SimToolRun::SuccessLog());  // of the shared folder: not ours
    t.tool.script({{StartResult::Started, 2000, false, SimToolRun::SuccessLog()}});
    t.app.cmdFlashSW2_Click();
    ASSERT_EQ(t.tool.starts().size(), 1u);
    const SimToolStart& s = t.tool.starts()[0];
    EXPECT_EQ(s.program, t.folder + "/vt5280isp");
    EXPECT_EQ(s.workDir, mine);
    const std::string driver = ownDriver ? "VT5280_CFI_DRIVER.BIN" : t.folder + "/VT5280_CFI_DRIVER.BIN";
    EXPECT_EQ(s.args, (std::vector<std::string>{"-c", "3", "-l", driver, "-d", "7", "-b", "115200",
                                                "-p", t.copyArgument()}));
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
    EXPECT_TRUE(std::filesystem::exists(mine + "/log.txt"));
    EXPECT_EQ(t.app.SettingsPath(), mine + "/settings.ini");
  }
}

TEST(ScalerDownload, PortNumberIsPassedAsItIs) {
  DownloadFixture t;
  t.sim.serial.setPortOpen(false);
  t.sim.serial.setCommPort(12);
  t.sim.serial.setPortOpen(true);
  // The tool refuses port 12 and writes no log.
  t.tool.script({{StartResult::Started, 50, false, std::nullopt}, {StartResult::Started, 50, false, std::nullopt}});
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.tool.starts().size(), 2u);
  EXPECT_EQ(t.tool.starts()[0].args, t.expectedArgs("12"));
  EXPECT_EQ(t.app.form2.Label5.caption, "");
  EXPECT_EQ(t.sim.messages.texts(), std::vector<std::string>{kCommFailed});
}

TEST(ScalerDownload, ClosedPortThatCannotBeOpenedEndsSilently) {
  DownloadFixture t;
  t.sim.serial.setPortOpen(false);
  t.sim.serial.heldPorts.insert(3);
  t.tool.script({{StartResult::Started, 50, false, SimToolRun::SuccessLog()}});
  t.app.cmdFlashSW2_Click();
  EXPECT_TRUE(t.tool.starts().empty());
  EXPECT_TRUE(t.sim.messages.shown.empty());
  EXPECT_TRUE(t.sim.serial.writtenText().empty());
  ExpectCommonExit(t);
}

TEST(ScalerDownload, ProgressWindowAnimatesInCyclesOfThirtySteps) {
  DownloadFixture t;
  t.tool.script({{StartResult::Started, 0, true, {}}});  // never ends by itself
  std::vector<std::string> captions;
  std::vector<double> times;
  // A tool that never ends keeps the download polling; this one is ended
  // from the outside after 95 polls.
  t.tool.onPoll = [&](const SimToolStart&) {
    captions.push_back(t.app.form3->Label1.caption);
    times.push_back(t.nowMs());
    if (captions.size() == 95) t.tool.endNow();
  };
  t.app.cmdFlashSW2_Click();

  ASSERT_EQ(captions.size(), 95u);
  const std::string anim = kAnimation;
  ASSERT_EQ(anim.size(), 28u);
  for (size_t i = 0; i < captions.size(); ++i) {
    size_t step = i % 30;
    std::string expect = step < 29 ? anim.substr(0, step) : "";
    EXPECT_EQ(captions[i], expect) << "poll " << i;
  }
  // About 100 ms per step.
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GT(times[i] - times[i - 1], 100.0);
    EXPECT_LE(times[i] - times[i - 1], 102.0);
  }
  EXPECT_FALSE(t.app.form3->visible);
  EXPECT_FALSE(t.app.form3->topMost);
}

TEST(ScalerDownload, CommandOneRunsTheSameDownload) {
  DownloadFixture t;
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.Command1_Click();
  ASSERT_EQ(t.tool.starts().size(), 1u);
  EXPECT_EQ(t.tool.starts()[0].args, t.expectedArgs());
  EXPECT_EQ(t.sim.messages.texts(), std::vector<std::string>{kComplete});
}

TEST(ScalerDownload, RealProcessHostRunsAToolScriptFromTheProgramFolder) {
  // A shell script stands in for vt5280isp: it records its arguments and
  // working directory and leaves the success mark, as the real tool does.
  DownloadFixture t;
  const std::string tool = t.folder + "/vt5280isp";
  WriteFile(tool,
            "#!/bin/sh\n"
            "pwd > args.txt\n"
            "for a in \"$@\"; do printf '<%s>\\n' \"$a\" >> args.txt; done\n"
            "for a in \"$@\"; do last=$a; done; cat \"$last\" > burned.bin\n"
            "printf 'Command: 0502 0000 fafe \\r\\nCommand: 0503 0000 fafd ' > log.txt\n"
            "echo burning\n");
  chmod(tool.c_str(), 0755);
  // An image name with shell characters is never put on a command line:
  // the tool burns a copy of the validated bytes under a name of our own.
  t.app.gScalerFile = t.folder + "/scaler $(touch pwned); x.bin";
  WriteFile(t.app.gScalerFile, "x");
  t.app.validatedScaler = ValidatedImageOf(t.app.gScalerFile, "x");
  PosixProcessHost real;
  t.sim.setProcessHost(real);
  t.app.cmdFlashSW2_Click();

  std::string expect = t.folder + "\n";
  for (const char* a : {"-c", "3", "-l", "VT5280_CFI_DRIVER.BIN", "-d", "7", "-b", "115200", "-p"})
    expect += std::string("<") + a + ">\n";
  // The copy by its path from the tool's working folder, one argument.
  const std::string args = ReadFile(t.folder + "/args.txt");
  EXPECT_EQ(args.substr(0, expect.size()), expect);
  EXPECT_TRUE(std::regex_match(args.substr(expect.size()),
                               std::regex("<upgrader-run-[A-Za-z0-9]{6}/scaler_image\\.bin>\n")))
      << args;
  EXPECT_EQ(ReadFile(t.folder + "/burned.bin"), "x");
  EXPECT_FALSE(std::filesystem::exists(t.folder + "/pwned"));
  // The tool's output reached the download, which kept it for support.
  EXPECT_EQ(ReadFile(t.folder + "/isp-output.txt"), "burning\n");
  EXPECT_EQ(real.drainOutput(), "");
  EXPECT_EQ(t.sim.messages.texts(), std::vector<std::string>{kComplete});
}

TEST(ReadLogLastLine, TakesTheLastTwentyFourBytesUpToALineEnd) {
  struct Case {
    std::optional<std::string> log;
    std::string caption;
  } cases[] = {
      {std::nullopt, ""},
      {std::string(""), ""},
      {std::string("12345678901234567890123"), ""},             // 23 bytes
      {std::string("  Command: 0503 0000 fafd"), "Command: 0503 0000 fafd"},
      {std::string("xxCommand: 0503 0000 fafd "), "Command: 0503 0000 fafd"},
      {std::string("Command: 0503 0000 fafd \r\n"), "mmand: 0503 0000 fafd"},
      {std::string("0123456789\r\nCommand: 0503 0000 fafd "), "Command: 0503 0000 fafd"},
      {std::string("Command: 0503 0000 fa\rfd "), "ommand: 0503 0000 fa"},
      {std::string("ommand: 0503 0000 fafd \n"), "ommand: 0503 0000 fafd \n"},  // a lone LF ends no line
  };
  for (const auto& c : cases) {
    DownloadFixture t;
    std::filesystem::remove(t.logPath());
    if (c.log) WriteFile(t.logPath(), *c.log);
    t.app.form2.Label5.caption = "Label2";
    t.app.ReadLogLastLine();
    EXPECT_EQ(t.app.form2.Label5.caption, c.caption) << (c.log ? *c.log : "(none)");
  }
}

}  // namespace
}  // namespace upg
