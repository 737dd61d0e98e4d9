/*
 * Checks the routines the windows share: the second counter, switching the controls, reports and
 * questions, and the windows created on first use. Handlers are called directly, without running
 * the event loop, so no simulated time passes. The tests start from a World in which neither form3
 * nor comSet exists yet, since creation on demand is part of what they check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "upgrader/shell/tests/shell_world.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using simhost::SimHost;

using testfix::World;

TEST(ShellWindows, TimerTickShowsMinutesAndSecondsOnForm3) {
  World w;
  EXPECT_EQ(w.app.form3, nullptr);
  struct Case {
    int32_t before;
    const char* shown;
  };
  // The tick adds one before showing: 64 becomes 65, which is 1 * 60 + 5, shown as "01:05".
  // Minutes do not carry into hours, so 6005 seconds read "100:05".
  const Case cases[] = {{0, "00:01"}, {64, "01:05"}, {753, "12:34"}, {59, "01:00"}, {6004, "100:05"}};
  for (const Case& c : cases) {
    w.app.form2.ElapsedSeconds = c.before;
    w.app.Timer1_Timer();
    EXPECT_EQ(w.app.form2.ElapsedSeconds, c.before + 1);
    ASSERT_NE(w.app.form3, nullptr);
    EXPECT_EQ(w.app.form3->Label2.caption, c.shown) << c.before;
    EXPECT_FALSE(w.app.form3->visible) << "created hidden";
  }
  Form3* first = w.app.form3.get();
  w.app.Timer1_Timer();
  EXPECT_EQ(w.app.form3.get(), first) << "created once";

  // The count stops at its largest value instead of overflowing.
  w.app.form2.ElapsedSeconds = INT32_MAX;
  w.app.Timer1_Timer();
  EXPECT_EQ(w.app.form2.ElapsedSeconds, INT32_MAX);
  // 2147483647 = 35791394 * 60 + 7.
  EXPECT_EQ(w.app.form3->Label2.caption, "35791394:07");
}

TEST(ShellWindows, DisableAndEnableSwitchTheFiveControlsAndLeaveExit) {
  World w;
  Form2& f = w.app.form2;
  // Exit is tried in both states, because a routine that forced it on or off would pass with one
  // of them.
  for (bool exitEnabled : {true, false}) {
    f.pExit.enabled = exitEnabled;
    w.app.Disable_object();
    // The casts give the initializer list one element type, whatever the class of each control.
    for (const Control* c : {static_cast<Control*>(&f.cmdUpgradeSW), static_cast<Control*>(&f.cmdOpenFile1),
                             static_cast<Control*>(&f.cmdTest), static_cast<Control*>(&f.RS_232),
                             static_cast<Control*>(&f.Text2)})
      EXPECT_FALSE(c->enabled);
    w.app.Enable_object();
    for (const Control* c : {static_cast<Control*>(&f.cmdUpgradeSW), static_cast<Control*>(&f.cmdOpenFile1),
                             static_cast<Control*>(&f.cmdTest), static_cast<Control*>(&f.RS_232),
                             static_cast<Control*>(&f.Text2)})
      EXPECT_TRUE(c->enabled);
    EXPECT_EQ(f.pExit.enabled, exitEnabled);
  }
}

TEST(ShellWindows, ReportErrorAndAsk) {
  World w;
  w.app.ReportError(upg::kTestFailed);
  w.app.ReportError(upg::kTestOk, MsgIcon::Information);
  EXPECT_EQ(w.app.form2.StatusBar1.simpleText, upg::kTestOk);
  ASSERT_EQ(w.sim.messages.shown.size(), 2u);
  EXPECT_EQ(w.sim.messages.shown[0].text, upg::kTestFailed);
  EXPECT_EQ(w.sim.messages.shown[0].icon, MsgIcon::Error);
  EXPECT_EQ(w.sim.messages.shown[1].icon, MsgIcon::Information);
  for (const auto& b : w.sim.messages.shown) {
    EXPECT_EQ(b.title, "Firmware Upgrade Tool");
    EXPECT_EQ(b.buttons, MsgButtons::Ok);
  }

  // Two answers for three questions: the script runs dry on the third, and the simulated box then
  // answers No.
  w.sim.messages.answers = {MsgResult::Yes, MsgResult::No};
  EXPECT_TRUE(w.app.Ask("Sure?"));
  EXPECT_FALSE(w.app.Ask("Sure?"));
  EXPECT_FALSE(w.app.Ask("Sure?")) << "an unanswered question is No";
  const auto& q = w.sim.messages.shown.back();
  EXPECT_EQ(q.text, "Sure?");
  EXPECT_EQ(q.title, "Firmware Upgrade Tool");
  EXPECT_EQ(q.icon, MsgIcon::Question);
  EXPECT_EQ(q.buttons, MsgButtons::YesNo);
  EXPECT_EQ(w.app.form2.StatusBar1.simpleText, upg::kTestOk) << "a question leaves the status text";
}

TEST(ShellWindows, PortDialogIsCreatedAndLoadedOnFirstUse) {
  World w;
  EXPECT_EQ(w.app.comSet, nullptr);
  COM_Set& d = w.app.COM_Set_();
  EXPECT_FALSE(d.visible);
  EXPECT_EQ(d.Combo_Com.text, "1");
  ASSERT_EQ(d.Combo_Com.items.size(), 255u);
  // Items count from 0 and ports from 1, so port n sits at index n - 1. The last, 255, is the
  // highest port the ISP tool takes.
  for (int n = 1; n <= 255; ++n) EXPECT_EQ(d.Combo_Com.items[n - 1], std::to_string(n));
  EXPECT_EQ(&w.app.COM_Set_(), &d);

  // Values that differ from those of a new dialog, so that a window kept alive by mistake would
  // show.
  d.PreviousPort = 7;
  d.Combo_Com.text = "9";
  // Destroys the window that d refers to; d must not be used from here on.
  w.app.COM_Set_Close();
  EXPECT_EQ(w.app.comSet, nullptr);
  COM_Set& again = w.app.COM_Set_();
  EXPECT_EQ(again.PreviousPort, 0) << "forgotten by the close box";
  EXPECT_EQ(again.Combo_Com.text, "1");
  EXPECT_EQ(again.Combo_Com.items.size(), 255u);
}

}  // namespace
}  // namespace upg
