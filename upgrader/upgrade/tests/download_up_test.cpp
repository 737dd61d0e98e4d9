// "Upgrade SW": the main-processor dialogue and transfer against the
// emulated projector, then the hand-over to the scaler download.
#include <cmath>
#include <filesystem>
#include <functional>

#include "upgrader/upgrade/tests/download_fixture.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using namespace testing_support;

constexpr const char* kListNotValid = upg::kListNotValid;
constexpr const char* kNoDownloadPrompt =
    "The projector did not ask for the uP software. Nothing was sent. The upgrade is not complete.";
constexpr const char* kNoSizePrompt =
    "The projector did not ask for the size of the uP software. Nothing was sent. The upgrade is "
    "not complete.";
constexpr const char* kNoFilePrompt =
    "The projector did not ask for the uP software file. Nothing was sent. The upgrade is not "
    "complete.";
constexpr const char* kNoBootReport =
    "The projector did not restart (no BOOT report) after the uP software was sent. The scaler "
    "software was not sent. The upgrade is not complete.";

constexpr const char* kScalerButNoUp =
    "The scaler software was burned, but the uP software was not confirmed: the upgrade is not "
    "complete.";

constexpr const char* kUpOk =
    upg::kUpDownloadedOk;

TEST(UpgradeSW, FullUpgradeAgainstTheEmulatedProjector) {
  sim::ProjectorOptions o;
  o.bootDelayUs = 100'000;  // BOOT follows Right! closely
  DownloadFixture t(o);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 120'000, false, SimToolRun::SuccessLog()}});
  std::string statusWhileToolRuns;
  bool portOpenWhileToolRuns = true;
  t.tool.onPoll = [&](const SimToolStart&) {
    statusWhileToolRuns = t.app.form2.StatusBar1.simpleText;
    portOpenWhileToolRuns = t.sim.serial.portOpen();
  };
  t.app.cmdUpgradeSW_Click();

  // The boxes, in order.
  const auto& boxes = t.sim.messages.shown;
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kConfirm);
  EXPECT_EQ(boxes[0].title, "Firmware Upgrade Tool");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Question);
  EXPECT_EQ(boxes[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(boxes[1].text, kComplete);
  EXPECT_EQ(boxes[1].title, "Firmware Upgrade Tool");
  EXPECT_EQ(boxes[1].icon, MsgIcon::Information);
  EXPECT_EQ(boxes[1].buttons, MsgButtons::Ok);

  // The dialogue as the projector received it, and the image byte for byte.
  EXPECT_EQ(t.sim.projector.sizeText(), "40000");
  EXPECT_TRUE(t.sim.projector.imageComplete());
  EXPECT_EQ(t.sim.projector.receivedImage(), t.upImage);
  std::vector<uint8_t> binary;
  std::vector<int64_t> arrivals;
  for (const auto& w : t.sim.serial.written())
    if (w.binary) {
      binary.push_back(w.byte);
      arrivals.push_back(w.arriveUs);
    }
  EXPECT_EQ(binary, t.upImage);
  // The text around the image: ping, model query, "op dlmy", "y", the size,
  // CR LF after the image, "op dlgf".
  std::string text;
  for (const auto& w : t.sim.serial.written())
    if (!w.binary) text.push_back(static_cast<char>(w.byte));
  EXPECT_EQ(text, "ky nop\rop model.name ?\rop dlmy\ry40000\r\nop dlgf\r");

  // The transfer runs at the line's pace: 262143 byte times at 38400 baud
  // from the first byte's arrival to the last one's.
  ASSERT_EQ(arrivals.size(), 262144u);
  double spanMs = (arrivals.back() - arrivals.front()) / 1000.0;
  EXPECT_NEAR(spanMs, 262143 * 10e3 / 38400, 3.0);

  // The scaler download followed: the tool's arguments and folder.
  ASSERT_EQ(t.tool.starts().size(), 1u);
  EXPECT_EQ(t.tool.starts()[0].program, t.folder + "/vt5280isp");
  EXPECT_EQ(t.tool.starts()[0].args, t.expectedArgs());
  EXPECT_EQ(t.tool.starts()[0].workDir, t.folder);
  EXPECT_EQ(statusWhileToolRuns, kUpOk);
  EXPECT_FALSE(portOpenWhileToolRuns);

  // The end: port closed, window usable again.
  const Form2& f = t.app.form2;
  EXPECT_FALSE(t.sim.serial.portOpen());
  EXPECT_TRUE(t.controlsEnabled());
  EXPECT_TRUE(f.pExit.enabled);
  EXPECT_FALSE(f.UpgradeRunning);
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
  EXPECT_EQ(f.ProgressBar1.value, 100);
  EXPECT_FALSE(f.ProgressBar1.visible);
  EXPECT_EQ(f.StatusBar1.simpleText, kComplete);
  // The beep after Right!, 500 ms, BOOT at the first look, then 4 s before
  // the scaler download sends its first command.
  ASSERT_EQ(t.sim.shell.beeps.size(), 1u);
  double handOver = t.firstWriteOf("op dlgf") - t.sim.shell.beeps[0] / 1000.0;
  EXPECT_GE(handOver, 4500);
  EXPECT_LE(handOver, 4510);
}

// The size the projector is told is that of the bytes it then gets, whatever
// the window's label shows.
TEST(UpgradeSW, TheSizeTextIsTheImagesNotTheLabels) {
  sim::ProjectorOptions o;
  o.bootDelayUs = 100'000;
  DownloadFixture t(o);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 120'000, false, SimToolRun::SuccessLog()}});
  t.app.form2.lblSize.caption = "1024";
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.sim.projector.sizeText(), "40000");
  EXPECT_EQ(t.sim.projector.receivedImage(), t.upImage);
}

TEST(UpgradeSW, WindowStateDuringTheTransfer) {
  // Watched from the projector's side: while the image arrives the window
  // shows its progress and is locked.
  DownloadFixture t;
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  std::vector<double> progress;
  bool lockedThroughout = true;
  size_t lastSeen = 0;
  t.sim.loop.startTimer(50, [&] {
    size_t got = t.sim.projector.receivedImage().size();
    if (got == lastSeen || t.sim.projector.imageComplete()) return;
    lastSeen = got;
    const Form2& f = t.app.form2;
    progress.push_back(f.ProgressBar1.value);
    lockedThroughout = lockedThroughout && t.controlsDisabled() && !f.pExit.enabled &&
                       f.UpgradeRunning && f.mousePointer == MousePointer::Hourglass &&
                       f.ProgressBar1.visible && f.lblFileCount.caption == "Downloading file 1 of 2" &&
                       // The last kilobyte is still on the line after
                       // the port went back to text mode.
                       (f.ProgressBar1.value == 100 || t.sim.serial.inputMode() == 1);
  });
  t.app.cmdUpgradeSW_Click();
  EXPECT_TRUE(lockedThroughout);
  ASSERT_GT(progress.size(), 100u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  // Each value is a whole number of blocks of 100/256.
  for (double v : progress) EXPECT_DOUBLE_EQ(v / 0.390625, std::round(v / 0.390625)) << v;
  EXPECT_EQ(t.sim.serial.inputMode(), 0);
}

// The dialogue's faults. `from` names the write after which the clean-up's
// CR LF is expected `waitMs` later (the clean-up of a prompt that never
// came); zero `waitMs` when the run does not end that way. Every end that is
// not the completion says why in a message of its own.
struct FaultCase {
  const char* name;
  std::function<void(sim::ProjectorOptions&)> fault;
  MsgResult answer;
  std::vector<std::string> boxesAfterQuestion;
  const char* lastText;  // every text byte written, in order
  size_t imageBytes;
  bool toolStarted;
  const char* from;
  double waitMs;
};

TEST(UpgradeSW, DialogueFaults) {
  auto none = [](sim::ProjectorOptions&) {};
  std::vector<FaultCase> cases = {
      {"answer No: nothing is sent", none, MsgResult::No, {}, "", 0, false, nullptr, 0},
      {"no 'y' prompt", [](auto& o) { o.yesPrompt = sim::ProjectorOptions::YesPrompt::Missing; },
       MsgResult::Yes, {kNoDownloadPrompt}, "ky nop\rop model.name ?\rop dlmy\r\r\n", 0, false, "op dlmy\r", 61 * 500},
      {"'Y' in upper case is no prompt",
       [](auto& o) { o.yesPrompt = sim::ProjectorOptions::YesPrompt::UpperCase; }, MsgResult::Yes,
       {kNoDownloadPrompt}, "ky nop\rop model.name ?\rop dlmy\r\r\n", 0, false, "op dlmy\r", 61 * 500},
      {"40000h in lower case", [](auto& o) { o.sizePromptLowerCase = true; }, MsgResult::Yes,
       {kNoSizePrompt}, "ky nop\rop model.name ?\rop dlmy\ry\r\n", 0, false, "op dlmy\ry", 20 * 500},
      {"FILE in capitals", [](auto& o) { o.filePromptUpperCase = true; }, MsgResult::Yes,
       {kNoFilePrompt}, "ky nop\rop model.name ?\rop dlmy\ry40000\r\n", 0, false, "y40000", 121 * 500},
      // The projector did not confirm the image: the run goes on to the
      // scaler, and its end says the upgrade is not complete; the uP
      // failure stays the verdict.
      {"no Right!: the error, the scaler burned, no completion", [](auto& o) { o.noRight = true; },
       MsgResult::Yes, {upg::kUpDownloadFailed, kScalerButNoUp},
       "ky nop\rop model.name ?\rop dlmy\ry40000\r\nop dlgf\r", 262144, true, nullptr, 0},
      // "right!" is no confirmation either, though it shows no message.
      {"right! in lower case: the scaler burned, no completion",
       [](auto& o) { o.rightLowerCase = true; }, MsgResult::Yes, {kScalerButNoUp},
       "ky nop\rop model.name ?\rop dlmy\ry40000\r\nop dlgf\r", 262144, true, nullptr, 0},
      // "Right" without its mark is not found at all: the error shows.
      {"Right without the mark: the error, the scaler burned, no completion",
       [](auto& o) { o.rightText = "Right"; }, MsgResult::Yes, {upg::kUpDownloadFailed, kScalerButNoUp},
       "ky nop\rop model.name ?\rop dlmy\ry40000\r\nop dlgf\r", 262144, true, nullptr, 0},
      {"no BOOT", [](auto& o) { o.noBoot = true; }, MsgResult::Yes, {kNoBootReport},
       "ky nop\rop model.name ?\rop dlmy\ry40000\r\n\r\n", 262144, false, nullptr, 0},
      {"boot in lower case", [](auto& o) { o.bootLowerCase = true; }, MsgResult::Yes, {kComplete},
       "ky nop\rop model.name ?\rop dlmy\ry40000\r\nop dlgf\r", 262144, true, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions o;
    c.fault(o);
    DownloadFixture t(o);
    t.sim.messages.answers = {c.answer};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdUpgradeSW_Click();

    std::vector<std::string> boxes = t.sim.messages.texts();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], kConfirm);
    boxes.erase(boxes.begin());
    EXPECT_EQ(boxes, c.boxesAfterQuestion);

    std::string text;
    for (const auto& w : t.sim.serial.written())
      if (!w.binary) text.push_back(static_cast<char>(w.byte));
    EXPECT_EQ(text, c.lastText);
    EXPECT_EQ(t.binaryBytesWritten(), c.imageBytes);
    EXPECT_EQ(t.tool.starts().size(), c.toolStarted ? 1u : 0u);

    if (c.from) {
      double cleanUpAt = t.lastWriteOf("\r\n");
      double waited = cleanUpAt - t.lastWriteOf(c.from);
      EXPECT_GE(waited, c.waitMs);
      EXPECT_LE(waited, c.waitMs * 1.004 + 5) << "from " << c.from;
    }

    // Every end leaves the window usable and Exit enabled.
    const Form2& f = t.app.form2;
    EXPECT_TRUE(f.pExit.enabled);
    EXPECT_FALSE(f.UpgradeRunning);
    EXPECT_EQ(f.mousePointer, MousePointer::Default);
    EXPECT_TRUE(t.controlsEnabled());
    if (c.answer == MsgResult::Yes && !c.toolStarted) {
      EXPECT_EQ(f.StatusBar1.simpleText, c.boxesAfterQuestion.back());
    }
    // The verdict the front ends read.
    const UpgradeResult expected = c.answer == MsgResult::No      ? UpgradeResult::Declined
                                   : c.boxesAfterQuestion.back() == kComplete ? UpgradeResult::Completed
                                                                  : UpgradeResult::Failed;
    EXPECT_EQ(t.app.outcome.result, expected);
    if (expected == UpgradeResult::Failed) {
      EXPECT_EQ(t.app.outcome.error, c.boxesAfterQuestion.front());
    }
  }
}

TEST(UpgradeSW, FileWordAlreadyInTheBufferEndsTheWaitAtOnce) {
  // The size prompt itself says "File": stage 4 ends at its first check,
  // 500 ms after the size text.
  sim::ProjectorOptions o;
  o.fileInSizePrompt = true;
  DownloadFixture t(o);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  double firstImageWrite = -1;
  for (const auto& w : t.sim.serial.written())
    if (w.binary) {
      firstImageWrite = w.writeUs / 1000.0;
      break;
    }
  double waited = firstImageWrite - t.lastWriteOf("40000");
  EXPECT_GT(waited, 500);
  EXPECT_LE(waited, 503);
  EXPECT_EQ(t.sim.projector.receivedImage(), t.upImage);
}

TEST(UpgradeSW, FailedPingLeavesTheUpgradeButtonsAsTheCheckLeftThem) {
  // The ping disabled "Upgrade SW" and "Open File"; the rest of the window
  // is usable again, so the technician can test the line or choose a port.
  sim::ProjectorOptions o;
  o.silent = true;
  DownloadFixture t(o);
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, kCommFailed}));
  EXPECT_EQ(t.sim.serial.writtenText().find("op dlmy"), std::string::npos);
  const Form2& f = t.app.form2;
  EXPECT_EQ(f.StatusBar1.simpleText, "");
  EXPECT_FALSE(f.UpgradeRunning);
  EXPECT_TRUE(f.pExit.enabled);
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
  EXPECT_FALSE(f.cmdUpgradeSW.enabled);
  EXPECT_FALSE(f.cmdOpenFile1.enabled);
  EXPECT_TRUE(f.cmdTest.enabled);
  EXPECT_TRUE(f.RS_232.enabled);
}

TEST(UpgradeSW, PortProblemsBeforeTheDialogue) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> setUp;
    std::vector<std::string> boxesAfterQuestion;
    bool upgradeButtonsUsable;
    bool testUsable;
  } cases[] = {
      {"port found closed: the clean-up reports it",
       [](DownloadFixture& t) { t.sim.serial.setPortOpen(false); }, {kCommFailed}, true, true},
      {"port gone when reopened",
       [](DownloadFixture& t) { t.sim.serial.presentPorts.erase(3); },
       {upg::PortInvalidMessage("3")}, false, false},
      {"port held by another program when reopened: passed over, then the ping fails",
       [](DownloadFixture& t) { t.sim.serial.heldPorts.insert(3); }, {kCommFailed}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    c.setUp(t);
    t.sim.messages.answers = {MsgResult::Yes};
    t.app.cmdUpgradeSW_Click();
    std::vector<std::string> boxes = t.sim.messages.texts();
    ASSERT_FALSE(boxes.empty());
    boxes.erase(boxes.begin());
    EXPECT_EQ(boxes, c.boxesAfterQuestion);
    // A port that is gone says beside its message what the control tried.
    if (t.sim.serial.presentPorts.count(3) == 0) {
      EXPECT_EQ(t.sim.messages.shown.back().detail, "COM3 (simulated): no such port");
    }
    EXPECT_TRUE(t.sim.serial.writtenText().empty());
    const Form2& f = t.app.form2;
    EXPECT_TRUE(f.pExit.enabled);
    EXPECT_FALSE(f.UpgradeRunning);
    EXPECT_EQ(f.mousePointer, MousePointer::Default);
    EXPECT_EQ(f.cmdUpgradeSW.enabled, c.upgradeButtonsUsable);
    EXPECT_EQ(f.cmdOpenFile1.enabled, c.upgradeButtonsUsable);
    EXPECT_EQ(f.cmdTest.enabled, c.testUsable);
    EXPECT_TRUE(f.RS_232.enabled);
  }
}

TEST(UpgradeSW, TransmitBufferFullDuringTheTransferEndsInTheCleanUp) {
  // The receive handler closes the port on a transmit-full event; the next
  // block write fails and the clean-up reports the lost line.
  DownloadFixture t;
  t.sim.messages.answers = {MsgResult::Yes};
  bool injected = false;
  t.sim.loop.startTimer(1000, [&] {
    if (!injected && t.sim.projector.receivedImage().size() > 100'000) {
      t.sim.serial.injectEvent(kCommEvTransmitFull);
      injected = true;
    }
  });
  t.app.cmdUpgradeSW_Click();
  ASSERT_TRUE(injected);
  EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, kCommFailed}));
  EXPECT_LT(t.binaryBytesWritten(), 262144u);
  EXPECT_FALSE(t.sim.projector.imageComplete());
  EXPECT_TRUE(t.tool.starts().empty());
  const Form2& f = t.app.form2;
  EXPECT_TRUE(t.controlsEnabled());
  EXPECT_TRUE(f.pExit.enabled);
  EXPECT_FALSE(f.UpgradeRunning);
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
}

TEST(UpgradeSW, ImageChangedSinceItsValidationIsNeverSent) {
  // Both images are read again before anything goes to the projector; any
  // change the check can see ends the run with the list-invalid message
  // and not one byte on the line.
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> change;
  };
  const std::vector<Case> cases = {
      {"uP image cut short",
       [](DownloadFixture& t) {
         WriteFile(t.upPath, std::string(t.upImage.begin(), t.upImage.begin() + 100'000));
       }},
      {"uP image with one byte changed",
       [](DownloadFixture& t) {
         std::string changed(t.upImage.begin(), t.upImage.end());
         changed[1000] = static_cast<char>(changed[1000] + 1);
         WriteFile(t.upPath, changed);
       }},
      {"uP image grown by one byte",
       [](DownloadFixture& t) {
         WriteFile(t.upPath, std::string(t.upImage.begin(), t.upImage.end()) + "x");
       }},
      {"uP image gone", [](DownloadFixture& t) { std::remove(t.upPath.c_str()); }},
      {"scaler image replaced",
       [](DownloadFixture& t) { WriteFile(t.scalerPath, std::string(4095, '\x5a') + "Y"); }},
      // Same size, same byte sum: only the digest tells.
      {"uP image with two bytes swapped",
       [](DownloadFixture& t) {
         std::string swapped(t.upImage.begin(), t.upImage.end());
         size_t j = 1001;
         while (swapped[j] == swapped[1000]) ++j;
         std::swap(swapped[1000], swapped[j]);
         WriteFile(t.upPath, swapped);
       }},
      {"scaler image with two bytes swapped",
       [](DownloadFixture& t) {
         // Validated with its "Y" last; on the stick it is now first.
         t.app.validatedScaler = ValidatedImageOf(t.scalerPath, std::string(4095, '\x5a') + "Y");
         WriteFile(t.scalerPath, "Y" + std::string(4095, '\x5a'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    c.change(t);
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdUpgradeSW_Click();
    EXPECT_TRUE(t.sim.serial.written().empty());
    EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, kListNotValid}));
    EXPECT_TRUE(t.tool.starts().empty());
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
    EXPECT_EQ(t.app.outcome.error, kListNotValid);
    // Beside it: which image is no longer the one the list check read.
    const std::string changed = std::string(c.name).rfind("scaler", 0) == 0 ? t.scalerPath : t.upPath;
    const std::string detail =
        changed + ": the file changed since the list was checked (or can no longer be read).";
    ASSERT_EQ(t.sim.messages.shown.size(), 2u);
    EXPECT_EQ(t.sim.messages.shown[1].detail, detail);
    EXPECT_EQ(t.app.outcome.detail, detail);
    // The list must be chosen (and validated) again.
    EXPECT_FALSE(t.app.form2.cmdUpgradeSW.enabled);
    EXPECT_FALSE(t.app.form2.ListFileOK);
    EXPECT_TRUE(t.app.form2.pExit.enabled);
    EXPECT_FALSE(std::filesystem::exists(t.copyPath()));
  }
}

TEST(UpgradeSW, ScalerImageReplacedDuringTheTransferIsNotWhatIsBurned) {
  // The scaler image is replaced on its stick while the uP image is being
  // sent; the tool is given the copy taken before the transfer.
  DownloadFixture t;
  const std::string validated = ReadFile(t.scalerPath);
  bool replaced = false;
  t.sim.loop.startTimer(5000, [&] {
    if (!replaced) WriteFile(t.scalerPath, std::string(4096, 'Y'));
    replaced = true;
  });
  std::string burned;
  t.tool.onPoll = [&](const SimToolStart& s) { burned = ReadFile(s.workDir + "/" + s.args.back()); };
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  ASSERT_TRUE(replaced);
  ASSERT_EQ(t.tool.starts().size(), 1u);
  EXPECT_EQ(t.tool.starts()[0].args, t.expectedArgs());
  EXPECT_EQ(burned, validated);
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  // The copy does not outlive the run.
  EXPECT_FALSE(std::filesystem::exists(t.copyPath()));
}

// The port is re-pointed at another device during the upgrade (its
// ports/COM3 link changed): no run of the ISP tool starts while COM3 leads
// elsewhere than to the device that took the uP image, and a run during
// which it came to lead elsewhere does not count, whatever its log says;
// the upgrade fails with a message of its own.
TEST(UpgradeSW, APortThatNowLeadsElsewhereGetsNoScalerBurn) {
  struct Case {
    const char* name;
    bool duringTheTransfer;  // else: while the tool's first run goes on
    size_t toolStarts;
    std::string says;
  } cases[] = {
      {"during the uP transfer", true, 0,
       "The scaler software was not burned: COM3 led to /dev/pts/5 when this upgrade opened it, and "
       "now leads to /dev/pts/7. Connect the projector that took the uP software to COM3 again and "
       "start the upgrade again."},
      {"while the tool runs", false, 1,
       "COM3 led to /dev/pts/5 when this upgrade opened it, and leads to /dev/pts/7 after the scaler "
       "tool ran: which projector took the scaler software is not known. The upgrade is not "
       "complete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.sim.serial.device = "/dev/pts/5";
    bool moved = false;
    if (c.duringTheTransfer) {
      t.sim.loop.startTimer(5000, [&] {
        if (t.binaryBytesWritten() > 0) moved = true, t.sim.serial.device = "/dev/pts/7";
      });
    } else {
      t.tool.onPoll = [&](const SimToolStart&) { moved = true, t.sim.serial.device = "/dev/pts/7"; };
    }
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()},
                   {StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    t.app.cmdUpgradeSW_Click();
    ASSERT_TRUE(moved);
    EXPECT_EQ(t.tool.starts().size(), c.toolStarts);
    EXPECT_EQ(t.sim.messages.texts().back(), c.says);
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, c.says);
  }
}

TEST(UpgradeSW, StopDuringTheTransferEndsItAtTheNextBlock) {
  DownloadFixture t;
  double stoppedAt = -1;
  t.sim.loop.startTimer(1000, [&] {
    if (stoppedAt < 0 && t.app.form2.lblFileCount.caption == "Downloading file 1 of 2" &&
        t.binaryBytesWritten() > 10 * 1024) {
      stoppedAt = t.nowMs();
      t.app.RequestStop();
    }
  });
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  ASSERT_GE(stoppedAt, 0);
  // Not one more block after the stop, and no scaler burn.
  EXPECT_LT(t.binaryBytesWritten(), 262144u);
  EXPECT_LE(t.nowMs() - stoppedAt, 50.0);
  EXPECT_TRUE(t.tool.starts().empty());
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Stopped);
  EXPECT_EQ(t.sim.messages.texts(), std::vector<std::string>{kConfirm});
  const Form2& f = t.app.form2;
  EXPECT_FALSE(f.UpgradeRunning);
  EXPECT_FALSE(f.ProgressBar1.visible);
  EXPECT_EQ(f.mousePointer, MousePointer::Default);
  EXPECT_TRUE(f.pExit.enabled);
  EXPECT_EQ(t.sim.serial.inputMode(), 0);
}

TEST(UpgradeSW, FolderThatCannotBeWrittenStopsTheUpgradeBeforeAnythingIsSent) {
  DownloadFixture t;
  simhost::MemFileSystem readOnly;
  readOnly.writeProblems[t.folder] = "Permission denied";
  t.sim.setFileSystem(readOnly);
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  EXPECT_TRUE(t.sim.serial.written().empty());
  EXPECT_EQ(t.sim.messages.texts(),
            (std::vector<std::string>{
                kConfirm,
                "The upgrade cannot start: the folder " + t.folder +
                    " cannot be written (Permission denied). The upgrader keeps its log "
                    "and settings there. Nothing was sent to the projector.",
                // Its history line cannot be written there either, and that is said.
                HistoryNotKeptMessage(t.folder + "/history.jsonl", t.app.record.historyProblem)}));
  EXPECT_FALSE(t.app.record.historyProblem.empty());
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Refused);
  EXPECT_TRUE(t.tool.starts().empty());
  EXPECT_TRUE(t.controlsEnabled());
}

}  // namespace
}  // namespace upg

namespace upg::testing_support {
namespace {

// A "Right!" that reached the reply buffer before the image was sent (here
// with the size prompt) is no confirmation of the image: the projector
// below never confirms it, so the uP half is reported as failed.
TEST(UpgradeSW, RightBeforeTheImageIsNoConfirmation) {
  sim::ProjectorOptions o;
  o.noRight = true;
  DownloadFixture t(o);
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  bool injected = false;
  t.sim.loop.startTimer(50, [&] {
    if (injected || t.sim.serial.writtenText().find("y40000") == std::string::npos) return;
    injected = true;
    t.sim.projector.sendRaw("Right!\r\n", t.sim.clock.nowUs());
  });
  t.app.cmdUpgradeSW_Click();
  ASSERT_TRUE(injected);
  const std::vector<std::string> boxes = t.sim.messages.texts();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), upg::kUpDownloadFailed), boxes.end());
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
  EXPECT_EQ(t.app.outcome.error, upg::kUpDownloadFailed);
}

}  // namespace
}  // namespace upg::testing_support

namespace upg::testing_support {
namespace {

size_t CountOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A projector that does not echo commands answers "op dlmy" only with its
// 'y' prompt. When the prompt comes within the pause before a repeat, the
// command goes out once and the dialogue runs as with an echo. When it
// comes later, the repeat has gone out and the projector has taken its 'y'
// as the answer to the prompt (it then took the upgrader's "y" as its size
// and confirmed an image shifted by the size text): the prompt is not
// answered and nothing is sent. One that never prompts ends as before.
TEST(UpgradeSW, ProjectorThatDoesNotEchoTheDownloadCommand) {
  using Prompt = sim::ProjectorOptions::YesPrompt;
  struct Case {
    int64_t promptDelayUs;
    Prompt prompt;
    const char* error;  // none: the upgrade completes
    size_t sends;
  };
  const Case cases[] = {
      {500'000, Prompt::Normal, nullptr, 1},
      {1'900'000, Prompt::Normal, nullptr, 1},
      {2'500'000, Prompt::Normal, upg::kDownloadCommandRepeated, 2},
      {5'000, Prompt::Missing, upg::kNoDownloadPrompt, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.promptDelayUs);
    sim::ProjectorOptions o;
    o.echo = false;
    o.replyDelayUs = c.promptDelayUs;
    o.yesPrompt = c.prompt;
    DownloadFixture t(o);
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    bool claimedOk = false;
    t.sim.loop.startTimer(20, [&] { claimedOk |= t.app.form2.StatusBar1.simpleText == kUpOk; });
    t.app.cmdUpgradeSW_Click();
    const std::string written = t.sim.serial.writtenText();
    EXPECT_EQ(CountOf(written, "op dlmy"), c.sends);
    if (!c.error) {
      EXPECT_EQ(t.sim.projector.sizeText(), "40000");
      EXPECT_EQ(t.sim.projector.receivedImage(), t.upImage);
      EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
      continue;
    }
    EXPECT_EQ(written.find("op dlmy\ry"), std::string::npos);  // the prompt is not answered
    EXPECT_EQ(t.binaryBytesWritten(), 0u);
    EXPECT_FALSE(claimedOk);
    EXPECT_TRUE(t.tool.starts().empty());
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, c.error);
    EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, c.error}));
    EXPECT_TRUE(t.controlsEnabled());
  }
}

// A "Right!" that arrives while the image is still going out answers
// something else than the whole image: the uP half is not confirmed, even
// though the projector below says "Right!" once more after the image, and
// "uP software downloaded ok" never shows.
TEST(UpgradeSW, RightWhileTheImageGoesOutIsNoConfirmation) {
  for (const char* early : {"Right!", "right!"}) {
    SCOPED_TRACE(early);
    DownloadFixture t;
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    bool injected = false, claimedOk = false;
    t.sim.loop.startTimer(20, [&] {
      claimedOk |= t.app.form2.StatusBar1.simpleText == kUpOk;
      if (injected || t.binaryBytesWritten() < 200'000) return;
      injected = true;
      t.sim.projector.sendRaw(std::string("\r\n") + early + "\r\n", t.sim.clock.nowUs());
    });
    t.app.cmdUpgradeSW_Click();
    ASSERT_TRUE(injected);
    EXPECT_EQ(t.sim.projector.receivedImage(), t.upImage);  // the projector's own "Right!" follows
    EXPECT_FALSE(claimedOk);
    EXPECT_FALSE(t.app.upConfirmed);
    const auto& boxes = t.sim.messages.shown;
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, upg::kUpDownloadFailed);
    EXPECT_EQ(boxes[1].detail, upg::kRightBeforeTheImageEnded);
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, upg::kUpDownloadFailed);
    EXPECT_EQ(t.tool.starts().size(), 1u);  // the dialogue still goes on to the scaler
  }
}

}  // namespace
}  // namespace upg::testing_support
