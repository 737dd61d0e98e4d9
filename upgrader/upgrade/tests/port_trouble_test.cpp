// A serial adapter pulled out during an upgrade, and the line's trouble
// told beside the message of a failed one: the line errors the serial
// control counted and the frames the ISP tool had to send again.
#include <string>
#include <vector>

#include "upgrader/common/line_errors.h"
#include "upgrader/common/messages.h"
#include "upgrader/upgrade/tests/download_fixture.h"

namespace upg {
namespace {

using namespace testing_support;

const std::string kPort = "COM3 (sim:COM3)";

TEST(LineTroubleNote, NamesWhatWasCountedAndNeverAnUnknownCountAsZero) {
  struct Case {
    const char* name;
    std::optional<LineErrors> errors;
    std::optional<int> repeated;
    std::string note;
  } cases[] = {
      {"framing errors and repeated frames", LineErrors{12, 0, 0}, 40,
       "the line had 12 framing errors and 40 repeated frames: check the cable"},
      {"every kind, one each", LineErrors{1, 1, 1}, 1,
       "the line had 1 framing error, 1 overrun, 1 parity error and 1 repeated frame: check the "
       "cable"},
      {"overruns only, the tool never ran", LineErrors{0, 3, 0}, std::nullopt,
       "the line had 3 overruns: check the cable"},
      {"repeats on a line that keeps no count", std::nullopt, 2,
       "the line had 2 repeated frames: check the cable (framing, overrun and parity errors were "
       "not counted)"},
      {"a clean line", LineErrors{}, 0, ""},
      {"nothing known", std::nullopt, std::nullopt, ""},
      {"no count, no repeat", std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineTroubleNote(c.errors, c.repeated), c.note);
  }
}

// A log of a failed tool run whose set-up went out three times: two frames
// sent again, no closing command.
std::string RepeatingLog() {
  const std::string setup = "\r\nCommand: 5502 0100 0007 0000 0000 1000 0000 43f6 ";
  return setup + setup + setup + "\r\nResponse: 0501 0000 faff \r\n\r\n";
}

TEST(PortTrouble, APulledAdapterEndsTheUpgradeWithAMessageThatNamesIt) {
  struct Case {
    const char* name;
    bool duringTransfer;  // else while the upgrade waits for the projector's restart
    std::string message;  // the one error box
    std::string detail;   // shown beside it
  } cases[] = {
      // The write that meets the gone device fails; the clean-up's message
      // is the one the transfer always gave, the adapter named beside it.
      {"pulled during the uP transfer", true, upg::kCommFailed, AdapterPulledMessage(kPort)},
      // The wait ends at once with the message that names the adapter.
      {"pulled while the projector restarts", false, AdapterPulledMessage(kPort), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.sim.messages.answers = {MsgResult::Yes};
    t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
    if (c.duringTransfer) {
      t.sim.serial.pullAfterBytes = 100'000;
    } else {
      t.sim.loop.startTimer(100, [&t] {
        if (t.app.form2.StatusBar1.simpleText == kUpDownloadedOk) t.sim.serial.pullAdapter();
      });
    }
    t.app.cmdUpgradeSW_Click();

    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(t.app.outcome.error, c.message);
    EXPECT_EQ(t.app.outcome.detail, c.detail);
    std::vector<simhost::ShownBox> errors;
    for (const simhost::ShownBox& b : t.sim.messages.shown)
      if (b.icon == MsgIcon::Error) errors.push_back(b);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, c.message);
    EXPECT_EQ(errors[0].detail, c.detail);
    EXPECT_EQ(t.app.form2.StatusBar1.simpleText, c.message);
    EXPECT_TRUE(t.tool.starts().empty()) << "nothing burned after the adapter went";
    EXPECT_EQ(t.binaryBytesWritten() < t.upImage.size(), c.duringTransfer);
    EXPECT_TRUE(t.controlsEnabled());
    EXPECT_FALSE(t.app.upgradeActive);
  }
}

TEST(PortTrouble, AHangUpOutsideAnUpgradeIsSaidInTheStatusTextOnly) {
  DownloadFixture t;
  ASSERT_TRUE(t.sim.serial.portOpen());
  t.sim.serial.pullAdapter();
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, PortHungUpStatus(kPort));
  EXPECT_TRUE(t.sim.messages.shown.empty());
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::NotStarted);
  // The next command finds the port gone, as a missing one.
  t.app.form2.Text2.text.clear();
  EXPECT_FALSE(t.app.CheckConnection());
  EXPECT_TRUE(t.app.portLost.empty());
}

TEST(PortTrouble, AFailedUpgradeNamesTheLineErrorsAndRepeatedFramesBesideItsMessage) {
  struct Case {
    const char* name;
    bool counted;        // the port counts its line errors
    bool burnSucceeds;
    std::string trouble;  // the last line of the detail; empty: no such line
  } cases[] = {
      {"counted errors and repeats", true, false,
       "the line had 12 framing errors, 2 overruns and 4 repeated frames: check the cable"},
      {"repeats on a port that keeps no count", false, false,
       "the line had 4 repeated frames: check the cable (framing, overrun and parity errors were "
       "not counted)"},
      {"an upgrade that went through says nothing of its line", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.sim.serial.countsLineErrors = c.counted;
    // Errors counted before the upgrade are not its own.
    t.sim.serial.addLineErrors({500, 500, 500});
    t.sim.messages.answers = {MsgResult::Yes};
    SimToolRun failed{StartResult::Started, 1000, false, RepeatingLog()};
    SimToolRun burned{StartResult::Started, 1000, false, RepeatingLog() + SimToolRun::SuccessLog()};
    t.tool.script({failed, c.burnSucceeds ? burned : failed});
    // Noise half-way through the uP transfer.
    bool added = false;
    t.sim.loop.startTimer(100, [&] {
      if (added || t.binaryBytesWritten() < 131072) return;
      t.sim.serial.addLineErrors({12, 2, 0});
      added = true;
    });
    t.app.cmdUpgradeSW_Click();

    ASSERT_FALSE(t.sim.messages.shown.empty());
    const simhost::ShownBox& last = t.sim.messages.shown.back();
    if (c.burnSucceeds) {
      EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
      EXPECT_EQ(last.detail, "");
      continue;
    }
    EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
    EXPECT_EQ(last.text, upg::kCommFailed);
    EXPECT_EQ(t.app.outcome.detail, last.detail);
    const size_t nl = last.detail.rfind('\n');
    ASSERT_NE(nl, std::string::npos) << last.detail;
    EXPECT_EQ(last.detail.substr(nl + 1), c.trouble);
    // The tool's own failure stays first.
    EXPECT_EQ(last.detail.rfind("vt5280isp ", 0), 0u) << last.detail;
  }
}

}  // namespace
}  // namespace upg
