// The burn's progress as read from the tool's output: the parser on its
// own, and the scaler download reporting it in virtual time from a
// scripted tool that prints at a known pace.
#include <algorithm>
#include <cmath>
#include <set>

#include "upgrader/upgrade/tests/download_fixture.h"
#include "upgrader/upgrade/burn_progress.h"

namespace upg {
namespace {

using namespace testing_support;

// Feeds `text` in pieces of `piece` characters, all at time `ms`, and
// gathers every tool line reported.
std::vector<std::string> LinesOf(const std::string& text, size_t piece, BurnReport* last = nullptr) {
  BurnProgress p(34816, 8192);
  p.startRun(1, 0);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size(); at += piece) {
    p.feed(text.substr(at, piece), 0);
    BurnReport r = p.take(0);
    lines.insert(lines.end(), r.toolLines.begin(), r.toolLines.end());
    if (last) *last = r;
  }
  return lines;
}

TEST(BurnProgress, ToolLinesPassAndProgressTextDoesNotInAnyChunking) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    BurnPhase phase;
    std::optional<double> percent;
  } cases[] = {
      {"driver load cut short",
       "Serial port opened...\r\nRAW mode detected.\n\nLoading driver to SRAM....Unable to load VT5280_CFI_DRIVER.BIN.\n",
       {"Serial port opened...", "RAW mode detected.", "Unable to load VT5280_CFI_DRIVER.BIN."},
       BurnPhase::DriverLoad, 100.0 * 2048 / 32768},
      {"burn cut short", "\nBurning flash.....\nUnable to program scaler.bin.\n",
       {"Unable to program scaler.bin."}, BurnPhase::Burning, 100.0 * 3072 / 8192},
      {"no boot loader", "Serial port opened...\n\nConnection timed out!\n",
       {"Serial port opened...", "Connection timed out!"}, BurnPhase::Connecting, std::nullopt},
      {"burn through", "\nBurning flash.........Done!\n",
       {}, BurnPhase::Burning, 100.0},
      {"verified", "Verifying data\n\r000000\r000400\r000800", {}, BurnPhase::Verifying,
       100.0 * 2048 / 8192},
      {"verify mismatch", "Verifying data\n\r000000\nVerification failure at 00000\n",
       {"Verification failure at 00000"}, BurnPhase::Verifying, 0.0},
      // After trouble on the line: the burn's own check before its "Done!",
      // shown as a phase of its own, never as the user's verification.
      {"burn checking", "\nBurning flash.........\nChecking the burned flash\n\r000000\r000400\r000800",
       {}, BurnPhase::Checking, 100.0 * 2048 / 8192},
      {"burn checked", "\nBurning flash.........\nChecking the burned flash\n\r001c00\rBurned flash checked\nDone!\n",
       {"Burned flash checked"}, BurnPhase::Checking, 100.0},
      {"burn check failed",
       "\nChecking the burned flash\n\r000000\nBurned flash differs at 00000\n\n*** Burn check failed.\n",
       {"Burned flash differs at 00000", "*** Burn check failed."}, BurnPhase::Checking, 0.0},
      {"closed", "\rVerification Successful\nConnection closed.\n",
       {"Verification Successful", "Connection closed."}, BurnPhase::Finishing, std::nullopt},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.text.size(), size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      BurnReport last;
      EXPECT_EQ(LinesOf(c.text, piece, &last), c.lines);
      EXPECT_EQ(last.phase, c.phase);
      ASSERT_EQ(last.percent.has_value(), c.percent.has_value());
      if (c.percent) {
        EXPECT_NEAR(*last.percent, *c.percent, 1e-9);
      }
    }
  }
}

// The one burn line of every front end, plain (the progress windows) and
// with a bar (the console); a percentage out of range never reaches the text.
TEST(BurnProgress, BurnLineInBothStyles) {
  const double nan = std::nan("");
  struct Case {
    BurnReport report;
    std::string plain, withBar;
  } cases[] = {
      {{true, 1, BurnPhase::Connecting, {}, {}, {}, {}}, "Connecting to the scaler", "Connecting to the scaler"},
      {{true, 1, BurnPhase::Burning, 43.9, 372u, {}, {}}, "Burning flash  43 %  6:12 left",
       "Burning flash [########............]  43 %  6:12 left"},
      {{true, 2, BurnPhase::DriverLoad, 5.0, {}, {}, {}}, "Loading driver (second attempt)   5 %",
       "Loading driver (second attempt) [#...................]   5 %"},
      {{true, 1, BurnPhase::Verifying, 250.0, 0u, {}, {}}, "Verifying flash 100 %  0:00 left",
       "Verifying flash [####################] 100 %  0:00 left"},
      {{true, 1, BurnPhase::Burning, -3.0, {}, {}, {}}, "Burning flash   0 %", "Burning flash [....................]   0 %"},
      {{true, 1, BurnPhase::Burning, nan, {}, {}, {}}, "Burning flash   0 %", "Burning flash [....................]   0 %"},
      {{true, 1, BurnPhase::Finishing, {}, 3725u, {}, {}}, "Finishing  62:05 left", "Finishing  62:05 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BurnLineText(c.report, BurnLineStyle::Plain), c.plain);
    EXPECT_EQ(BurnLineText(c.report, BurnLineStyle::WithBar), c.withBar);
  }
}

TEST(BurnProgress, ThePaceSoFarGivesTheTimeLeft) {
  BurnProgress p(0, 10 * 1024);
  p.startRun(1, 1000);
  p.feed("\nBurning flash.", 1000);
  p.feed(".", 1000);  // byte 0
  EXPECT_FALSE(p.take(1000).secondsLeft) << "no pace after one step";
  p.feed(".", 3000);  // byte 1024: 2 s is too short a time for a pace
  EXPECT_FALSE(p.take(3000).secondsLeft);
  p.feed(".", 5000);  // byte 2048, 2 s a KiB: 8 KiB = 16 s left
  BurnReport r = p.take(5000);
  ASSERT_TRUE(r.secondsLeft);
  EXPECT_EQ(*r.secondsLeft, 16u);
  EXPECT_NEAR(*r.percent, 20.0, 1e-9);
  // Time passes with no new dot: the estimate counts down.
  EXPECT_EQ(*p.take(9400).secondsLeft, 12u);
  EXPECT_EQ(*p.take(60000).secondsLeft, 0u);
}

// Tool runs in virtual time: the driver (32 KiB sent) at 40 ms a KiB, the
// 1 MiB image at 137 ms a KiB; every report is recorded with its time.
class BurnDownload : public ::testing::Test {
 protected:
  static constexpr uint32_t kDriverBytes = 2048 + 32 * 1024;
  static constexpr uint32_t kImageBytes = 1 << 20;
  static constexpr uint32_t kDriverPace = 40, kBurnPace = 137, kGap = 500;

  void SetUp() override {
    const std::string scaler(kImageBytes, '\x5a');
    WriteFile(t.scalerPath, scaler);
    t.app.gScalerSize = kImageBytes;
    t.app.validatedScaler = ValidatedImageOf(t.scalerPath, scaler);
    WriteFile(t.folder + "/VT5280_CFI_DRIVER.BIN", std::string(kDriverBytes, '\x01'));
    events.onBurn = [this](const BurnReport& r) {
      reports.push_back({t.sim.loop.tickCount(), r, t.app.form2.ElapsedSeconds});
    };
    events.onStage = [this](UpgradeStage stage, const std::string&) { stages.push_back(stage); };
    t.app.observer = &events;
  }
  SimToolRun BurningRun(const std::string& log) {
    SimToolRun run{StartResult::Started, 0, false, log, 0};
    run.output = BurnOutput(kDriverBytes, kImageBytes, kDriverPace, kBurnPace, kGap, &endMs);
    run.durationMs = endMs + 300;
    return run;
  }
  struct Seen {
    uint32_t atMs;
    BurnReport report;
    int32_t shownSeconds;  // the progress window's elapsed time then
  };
  DownloadFixture t;
  EventCallbacks events;
  std::vector<Seen> reports;
  std::vector<UpgradeStage> stages;
  uint32_t endMs = 0;
};

TEST_F(BurnDownload, PercentageAndTimeLeftFollowTheDotsWithinOneStep) {
  t.tool.script({BurningRun(SimToolRun::SuccessLog())});
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.app.form2.StatusBar1.simpleText, kComplete);

  const uint32_t start = t.tool.starts().at(0).startMs;
  const uint32_t burnStart = start + 32 * kDriverPace + kGap;  // the burn's first dot
  const double burnMs = double{kImageBytes} / 1024 * kBurnPace;
  int driverReports = 0, burnReports = 0, estimates = 0;
  for (const Seen& s : reports) {
    const BurnReport& r = s.report;
    EXPECT_EQ(r.attempt, 1);
    if (r.phase == BurnPhase::DriverLoad && r.percent) ++driverReports;
    if (r.phase != BurnPhase::Burning || !r.percent || *r.percent >= 100) continue;
    ++burnReports;
    // What has truly gone out by now, and how long the rest truly takes.
    const double truth = 100.0 * (s.atMs - burnStart) / burnMs;
    EXPECT_NEAR(*r.percent, truth, 100.0 * kBurnPace / burnMs + 1e-9) << s.atMs;
    if (r.secondsLeft) {
      const double left = (burnStart + burnMs - s.atMs) / 1000.0;
      // Whole seconds, from a pace whose first dot may have been seen a
      // poll (100 ms) late: that lag spread over the rest.
      const double lag = left * 100.0 / (s.atMs - burnStart);
      EXPECT_NEAR(*r.secondsLeft, left, 1.0 + lag) << s.atMs;
      ++estimates;
    }
  }
  EXPECT_GT(driverReports, 10) << "the driver load shows as its own phase";
  EXPECT_GT(burnReports, 600);
  EXPECT_GT(estimates, 600);
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.back().report.running);
  // The driver phase comes before the burn, never after it.
  const auto firstBurn = std::find_if(reports.begin(), reports.end(),
                                      [](const Seen& s) { return s.report.phase == BurnPhase::Burning; });
  EXPECT_TRUE(std::none_of(firstBurn, reports.end(),
                           [](const Seen& s) { return s.report.phase == BurnPhase::DriverLoad; }));
}

// The elapsed time rides on the burn's reports: each has the time the
// progress window shows, and every second of the run has a report even
// while the tool prints nothing new (here: 4 s between the driver load and
// the burn).
TEST_F(BurnDownload, EveryReportCarriesTheElapsedTimeAndEverySecondHasOne) {
  t.sim.loop.startTimer(1000, [this] { t.app.Timer1_Timer(); });  // as the main window runs it
  SimToolRun run{StartResult::Started, 0, false, SimToolRun::SuccessLog(), 0};
  run.output = BurnOutput(kDriverBytes, kImageBytes, kDriverPace, kBurnPace, 4000, &endMs);
  run.durationMs = endMs + 300;
  t.tool.script({run});
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.app.form2.StatusBar1.simpleText, kComplete);
  ASSERT_FALSE(reports.empty());
  std::set<uint32_t> seconds;
  for (const Seen& s : reports) {
    ASSERT_TRUE(s.report.elapsedSeconds) << s.atMs;
    EXPECT_EQ(*s.report.elapsedSeconds, static_cast<uint32_t>(s.shownSeconds)) << s.atMs;
    seconds.insert(*s.report.elapsedSeconds);
  }
  const uint32_t first = *seconds.begin(), last = *seconds.rbegin();
  EXPECT_GT(last - first, (endMs + 300) / 1000 - 2) << "the whole run";
  EXPECT_EQ(seconds.size(), last - first + 1) << "a second without a report";
}

TEST_F(BurnDownload, SecondAttemptShowsAsSuchAndTheRawOutputIsKept) {
  SimToolRun failing{StartResult::Started, 5000, false, SimToolRun::FailureLog(), 0};
  failing.output = {{0, "Serial port opened...\n"}, {4000, "\nConnection timed out!\n"}};
  t.tool.script({failing, BurningRun(SimToolRun::SuccessLog())});
  t.app.cmdFlashSW2_Click();
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, kComplete);

  std::vector<std::string> firstLines;
  bool secondBurn = false;
  for (const Seen& s : reports) {
    if (s.report.attempt == 1)
      firstLines.insert(firstLines.end(), s.report.toolLines.begin(), s.report.toolLines.end());
    secondBurn |= s.report.attempt == 2 && s.report.phase == BurnPhase::Burning;
  }
  EXPECT_EQ(firstLines, (std::vector<std::string>{"Serial port opened...", "Connection timed out!"}));
  EXPECT_TRUE(secondBurn);
  const std::string kept = ReadFile(t.folder + "/isp-output.txt");
  EXPECT_EQ(kept.rfind("Serial port opened...\n\nConnection timed out!\nSerial port opened...\n", 0), 0u);
  // Every dot of both runs: the texts' own (3, then 3 + 1 + 1 + 1 + 1) and
  // one per KiB of the driver and of the image.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '.'), 3 + 7 + 32 + kImageBytes / 1024);
}

TEST_F(BurnDownload, ProgressThatSaysDoneDecidesNothing) {
  // Both runs print a whole burn, but their logs lack the closing line.
  t.tool.script({BurningRun(SimToolRun::FailureLog()), BurningRun(SimToolRun::FailureLog())});
  t.app.cmdFlashSW2_Click();
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, kCommFailed);
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().report.attempt, 2);
}

// The tool's phases are stages of the upgrade, each entered once and in
// the tool's order.
TEST_F(BurnDownload, ToolStagesAreEnteredOnceEachInTheToolsOrder) {
  t.tool.script({BurningRun(SimToolRun::SuccessLog())});
  t.app.cmdFlashSW2_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  const std::vector<UpgradeStage> want = {UpgradeStage::IspMode, UpgradeStage::DriverLoad,
                                          UpgradeStage::Burning, UpgradeStage::Done};
  EXPECT_EQ(stages, want);
}

}  // namespace
}  // namespace upg
