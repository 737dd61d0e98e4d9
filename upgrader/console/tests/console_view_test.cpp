// The console view: lines for status, stage and message texts, the live
// line for the transfer bar and for the scaler burn's progress, and the
// ISP tool's own lines above it.
#include "upgrader/console/console_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "upgrader/console/tests/console_screen.h"

namespace upg::console {
namespace {

using testing::Contents;
using testing::Screen;
using Lines = std::vector<std::string>;

class ConsoleViewTest : public ::testing::Test {
 protected:
  ConsoleViewTest() : out(std::tmpfile()), term(out), view(term, form2, [this] { return form3.get(); }) {}
  ~ConsoleViewTest() override { std::fclose(out); }
  std::string written() { return Contents(out); }
  Lines screen() { return Screen(written()); }

  std::FILE* out;
  Form2 form2;
  std::unique_ptr<Form3> form3;
  Terminal term;
  ConsoleView view;
};

TEST_F(ConsoleViewTest, StatusAndStageTextsPrintOnceWhenTheyChangeAndNotWhenEmpty) {
  view.sync();  // nothing set yet
  form2.StatusBar1.simpleText = "Downloading, please wait ...";
  view.sync();
  view.sync();
  form2.StatusBar1.simpleText.clear();
  form2.lblFileCount.caption = "Processing, please wait ...";
  view.sync();
  form2.StatusBar1.simpleText = "Downloading, please wait ...";  // again after a change
  form2.lblFileCount.caption = "Downloading file 1 of 2";
  view.sync();
  EXPECT_EQ(written(),
            "Downloading, please wait ...\nProcessing, please wait ...\n"
            "Downloading, please wait ...\nDownloading file 1 of 2\n");
}

TEST_F(ConsoleViewTest, AnErrorReportPrintsItsTextOnceButARepeatedReportPrintsAgain) {
  // The error report: status text, then a box with the same text.
  auto report = [&](const std::string& text) {
    form2.StatusBar1.simpleText = text;
    view.message(text);
  };
  report("Communication with projector failed.");
  report("Communication with projector failed.");  // status unchanged: only the box shows it
  view.message("Test OK!");                         // a box whose text is not the status
  form2.StatusBar1.simpleText = "uP software downloaded ok.";
  view.sync();
  view.message("uP software downloaded ok.");       // status line already printed it
  EXPECT_EQ(screen(), (Lines{"Communication with projector failed.",
                             "Communication with projector failed.", "Test OK!",
                             "uP software downloaded ok."}));
}

TEST_F(ConsoleViewTest, TransferBarRedrawsInPlaceOnlyWhenItChangesAndStaysAsARecord) {
  form2.ProgressBar1.visible = true;
  form2.ProgressBar1.value = 50;
  view.sync();
  EXPECT_EQ(written(), "") << "no bar outside the upgrade";

  view.setShowTransfer(true);
  form2.ProgressBar1.value = 0;
  view.sync();
  EXPECT_EQ(written(), "") << "no bar before the first block";

  int draws = 0;
  std::string last = written();
  for (int b = 1; b <= 256; ++b) {
    form2.ProgressBar1.value = b / 256.0 * 100.0;
    view.sync();
    std::string now = written();
    if (now != last) ++draws;
    last = now;
  }
  EXPECT_EQ(draws, 101) << "one draw per whole percent, 0 to 100";
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 0) << "redrawn with \\r on one line";
  EXPECT_EQ(screen(), Lines{"[##################################################] 100%"});

  // The status line comes above the bar; hiding the bar leaves it in place.
  form2.StatusBar1.simpleText = "uP software downloaded ok.";
  view.sync();
  form2.ProgressBar1.visible = false;
  view.sync();
  form2.StatusBar1.simpleText = "next";
  view.sync();
  EXPECT_EQ(screen(), (Lines{"uP software downloaded ok.",
                             "[##################################################] 100%", "next"}));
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
    std::string elapsed, text;
  } cases[] = {
      {{true, 1, BurnPhase::Connecting, {}, {}, {}}, "Elapsed time: 00:03",
       "Connecting to the scaler  Elapsed time: 00:03"},
      {{true, 1, BurnPhase::DriverLoad, 50.0, {}, {}}, "",
       "Loading driver [##########..........]  50 %"},
      {{true, 1, BurnPhase::Burning, 43.9, 372u, {}}, "Elapsed time: 04:40",
       "Burning flash [########............]  43 %  6:12 left  Elapsed time: 04:40"},
      {{true, 2, BurnPhase::Burning, 100.0, 0u, {}}, "",
       "Burning flash (second attempt) [####################] 100 %  0:00 left"},
      {{true, 2, BurnPhase::Verifying, 4.0, 3725u, {}}, "",
       "Verifying flash (second attempt) [....................]   4 %  62:05 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(BurnLineText(c.report, c.elapsed), c.text);
}

TEST_F(ConsoleViewTest, BurnShowsAsOneLiveLineWithTheToolsLinesAboveIt) {
  form3 = std::make_unique<Form3>();
  form3->Label2.caption = "00:00";
  form3->visible = true;
  BurnReport r{true, 1, BurnPhase::Connecting, {}, {}, {"Serial port opened...", "RAW mode detected."}};
  view.burnProgress(r);
  r.toolLines.clear();
  r.phase = BurnPhase::Burning;
  r.percent = 43.0;
  r.secondsLeft = 372;
  form3->Label2.caption = "00:01";
  view.burnProgress(r);
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.",
                             "Burning flash [########............]  43 %  6:12 left  Elapsed time: 00:01"}));
  // An error of the tool comes above the live line, which is drawn again.
  r.toolLines = {"Unable to program scaler.bin."};
  view.burnProgress(r);
  EXPECT_EQ(screen().size(), 4u);
  EXPECT_EQ(screen()[2], "Unable to program scaler.bin.");
  // The run ends: its last state stays as a record; the second run gets a
  // live line of its own.
  r = BurnReport{false, 1, BurnPhase::Burning, 43.0, 372u, {}};
  view.burnProgress(r);
  form3->visible = false;
  view.sync();
  form3->visible = true;
  view.burnProgress(BurnReport{true, 2, BurnPhase::DriverLoad, 10.0, {}, {}});
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.", "Unable to program scaler.bin.",
                             "Burning flash [########............]  43 %  6:12 left  Elapsed time: 00:01",
                             "Loading driver (second attempt) [##..................]  10 %  Elapsed time: 00:01"}));
}

TEST_F(ConsoleViewTest, HeldViewPrintsNothingUntilReleased) {
  term.prompt("[y/N] ");
  view.setHeld(true);
  form2.StatusBar1.simpleText = "late";
  view.sync();
  EXPECT_EQ(written(), "[y/N] ");
  term.endPrompt("n");
  view.setHeld(false);
  view.sync();
  EXPECT_EQ(written(), "[y/N] n\nlate\n");
}

}  // namespace
}  // namespace upg::console
