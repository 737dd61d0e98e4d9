// The console view: lines for the stage and message events, the live
// line for the transfer bar and for the scaler burn's progress, and the
// ISP tool's own lines above it.
#include "upgrader/console/console_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "upgrader/console/tests/console_screen.h"
#include "upgrader/common/messages.h"

namespace upg::console {
namespace {

using testing::Contents;
using testing::Screen;
using Lines = std::vector<std::string>;

class ConsoleViewTest : public ::testing::Test {
 protected:
  ConsoleViewTest() : out(std::tmpfile()), term(out), view(term) {}
  ~ConsoleViewTest() override { std::fclose(out); }
  std::string written() { return Contents(out); }
  Lines screen() { return Screen(written()); }

  std::FILE* out;
  Terminal term;
  ConsoleView view;
};

TEST_F(ConsoleViewTest, StageTextsPrintAsLinesAndStagesWithoutTextPrintNothing) {
  view.stageEntered(UpgradeStage::Preflight, upg::kDownloadingWait);
  view.stageEntered(UpgradeStage::Checking, "Processing, please wait ...");
  view.stageEntered(UpgradeStage::DriverLoad, "");
  view.stageEntered(UpgradeStage::UpTransfer, "Downloading file 1 of 2");
  EXPECT_EQ(written(),
            "Downloading, please wait ...\nProcessing, please wait ...\nDownloading file 1 of 2\n");
}

TEST_F(ConsoleViewTest, EveryMessagePrintsItsTextAndItsDetailEvenWhenRepeated) {
  // Two equal boxes are two boxes the user saw: both print, nothing is
  // taken for an echo of a status text.
  view.messageShown(MessageKind::Error, upg::kCommFailed, "");
  view.messageShown(MessageKind::Error, upg::kCommFailed, "exit status 7");
  view.messageShown(MessageKind::Question, "Do you want to continue?", "");
  view.messageShown(MessageKind::Information, upg::kTestOk, "");
  EXPECT_EQ(screen(), (Lines{upg::kCommFailed,
                             upg::kCommFailed, "  exit status 7",
                             "Do you want to continue?", upg::kTestOk}));
}

TEST_F(ConsoleViewTest, StoppedOutcomeSaysSoAndOtherOutcomesPrintNothing) {
  view.outcomeRecorded({UpgradeResult::Failed, upg::kUpDownloadFailed});
  view.outcomeRecorded({UpgradeResult::Completed});
  EXPECT_EQ(written(), "") << "a failure's message has printed with its box";
  view.outcomeRecorded({UpgradeResult::Stopped, upg::kUpgradeStopped});
  EXPECT_EQ(screen(), Lines{upg::kUpgradeStopped});
}

TEST_F(ConsoleViewTest, TransferBarRedrawsInPlaceOnlyWhenItChangesAndStaysAsARecord) {
  view.stageEntered(UpgradeStage::UpTransfer, "");
  EXPECT_EQ(written(), "") << "no bar before the first block";

  int draws = 0;
  std::string last = written();
  for (uint64_t b = 1; b <= 256; ++b) {
    view.transferProgress(b * 1024, 262144);
    std::string now = written();
    if (now != last) ++draws;
    last = now;
  }
  EXPECT_EQ(draws, 101) << "one draw per whole percent, 0 to 100";
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 0) << "redrawn with \\r on one line";
  EXPECT_EQ(screen(), Lines{"[##################################################] 100%"});

  // The next stage leaves the bar in place as a record; its text comes below.
  view.stageEntered(UpgradeStage::WaitingForBoot, "uP software downloaded ok.");
  view.messageShown(MessageKind::Error, "next", "");
  EXPECT_EQ(screen(), (Lines{"[##################################################] 100%",
                             "uP software downloaded ok.", "next"}));
}

TEST(ProgressBarText, ShowsTheWholePercentAndAProportionalBar) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {0.390625, "[" + std::string(50, '.') + "]   0%"},
      {2.5, "[#" + std::string(49, '.') + "]   2%"},
      {3.9, "[#" + std::string(49, '.') + "]   3%"},
      {50.0, "[" + std::string(25, '#') + std::string(25, '.') + "]  50%"},
      {99.99, "[" + std::string(49, '#') + ".]  99%"},
      {100.0, "[" + std::string(50, '#') + "] 100%"},
      {250.0, "[" + std::string(50, '#') + "] 100%"},
      {-3.0, "[" + std::string(50, '.') + "]   0%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressBarText(c.value), c.text) << c.value;
}

TEST(BurnLine, ShowsPhaseAttemptBarPercentTimeLeftAndElapsedTime) {
  struct Case {
    BurnReport report;
    std::string text;
  } cases[] = {
      {{true, 1, BurnPhase::Connecting, {}, {}, {}, 3u}, "Connecting to the scaler  Elapsed time: 00:03"},
      {{true, 1, BurnPhase::DriverLoad, 50.0, {}, {}, {}}, "Loading driver [##########..........]  50 %"},
      {{true, 1, BurnPhase::Burning, 43.9, 372u, {}, 280u},
       "Burning flash [########............]  43 %  6:12 left  Elapsed time: 04:40"},
      {{true, 2, BurnPhase::Burning, 100.0, 0u, {}, 0u},
       "Burning flash (second attempt) [####################] 100 %  0:00 left  Elapsed time: 00:00"},
      {{true, 2, BurnPhase::Verifying, 4.0, 3725u, {}, 6000u},
       "Verifying flash (second attempt) [....................]   4 %  62:05 left  Elapsed time: 100:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(BurnLineText(c.report), c.text);
}

TEST_F(ConsoleViewTest, BurnShowsAsOneLiveLineWithTheToolsLinesAboveIt) {
  BurnReport r{true, 1, BurnPhase::Connecting, {}, {}, {"Serial port opened...", "RAW mode detected."}, 0u};
  view.burnProgress(r);
  r.toolLines.clear();
  r.phase = BurnPhase::Burning;
  r.percent = 43.0;
  r.secondsLeft = 372;
  r.elapsedSeconds = 1;
  view.burnProgress(r);
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.",
                             "Burning flash [########............]  43 %  6:12 left  Elapsed time: 00:01"}));
  // An error of the tool comes above the live line, which is drawn again;
  // what the tool printed never acts on the terminal.
  r.toolLines = {"Unable to program \x1b[2Jscaler.bin."};
  view.burnProgress(r);
  EXPECT_EQ(screen().size(), 4u);
  EXPECT_EQ(screen()[2], "Unable to program \\x1b[2Jscaler.bin.");
  // The elapsed time goes on by itself in a report of its own.
  r.toolLines.clear();
  r.elapsedSeconds = 2;
  view.burnProgress(r);
  EXPECT_EQ(screen().back(), "Burning flash [########............]  43 %  6:12 left  Elapsed time: 00:02");
  // The run ends: its last report is still drawn, and stays as a record
  // once something else comes; the second run gets a live line of its own.
  r = BurnReport{false, 1, BurnPhase::Burning, 44.0, 370u, {}, 3u};
  view.burnProgress(r);
  EXPECT_EQ(screen().back(), "Burning flash [########............]  44 %  6:10 left  Elapsed time: 00:03");
  view.sync();
  view.burnProgress(BurnReport{true, 2, BurnPhase::DriverLoad, 10.0, {}, {}, 4u});
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.", "Unable to program \\x1b[2Jscaler.bin.",
                             "Burning flash [########............]  44 %  6:10 left  Elapsed time: 00:03",
                             "Loading driver (second attempt) [##..................]  10 %  Elapsed time: 00:04"}));
  // After the last run, the next line comes below its record.
  view.burnProgress(BurnReport{false, 2, BurnPhase::Finishing, {}, {}, {"Connection closed."}, 9u});
  view.stageEntered(UpgradeStage::Done, "");
  view.messageShown(MessageKind::Information, "Download complete.", "");
  const Lines s = screen();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(Lines(s.end() - 3, s.end()),
            (Lines{"Connection closed.", "Finishing (second attempt)  Elapsed time: 00:09", "Download complete."}));
}

TEST_F(ConsoleViewTest, HeldViewDrawsNoLiveLineUntilReleased) {
  view.burnProgress(BurnReport{true, 1, BurnPhase::Connecting, {}, {}, {}, 3u});
  term.prompt("[y/N] ");
  view.setHeld(true);
  view.sync();
  EXPECT_EQ(screen().back(), "[y/N]");  // the prompt alone, no live line
  term.endPrompt("n");
  view.setHeld(false);
  view.sync();
  EXPECT_EQ(screen(), (Lines{"[y/N] n", "Connecting to the scaler  Elapsed time: 00:03"}));
}

}  // namespace
}  // namespace upg::console
