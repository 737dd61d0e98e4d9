// The console view: lines for status, stage and message texts, the live
// line for the transfer bar and the scaler download's elapsed time, and
// the ISP tool's output as whole lines.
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

TEST_F(ConsoleViewTest, ToolOutputComesAsWholeLinesAboveTheElapsedTime) {
  form3 = std::make_unique<Form3>();
  form3->Label2.caption = "00:00";
  form3->visible = true;
  view.toolStarted();
  view.toolOutput("Serial port opened...\r");
  view.toolOutput("\nRAW mode detected.\r\n\nLoading driver");  // CR LF split across chunks
  form3->Label2.caption = "00:01";
  view.sync();
  // The unfinished line shows in the live line, not as a line of its own.
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.", "",
                             "Elapsed time: 00:01  Loading driver"}));
  view.toolOutput(" to SRAM.");
  for (int i = 0; i < 100; ++i) view.toolOutput(".");
  form3->Label2.caption = "00:02";
  view.sync();
  Lines s = screen();
  ASSERT_EQ(s.size(), 4u);
  // The live line shows the tail of the long unfinished line only.
  EXPECT_EQ(s[3], "Elapsed time: 00:02  " + std::string(ConsoleView::kLiveToolTail, '.'));
  view.toolOutput("Done!\nBurning");
  view.toolEnded();  // the unfinished last line is printed whole
  form3->visible = false;
  view.sync();
  form2.StatusBar1.simpleText = "Download complete.";
  view.sync();
  EXPECT_EQ(screen(), (Lines{"Serial port opened...", "RAW mode detected.", "",
                             "Loading driver to SRAM." + std::string(100, '.') + "Done!",
                             "Burning", "Elapsed time: 00:02", "Download complete."}));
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
