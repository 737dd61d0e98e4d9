/*
 * Drives the main window's handlers over the simulation host and checks what a user and the serial
 * line would notice: buttons, message boxes, status text, port state and bytes sent. A test
 * prepares a World, calls the App method behind the window event, and reads the outcome from w.sim
 * and w.app. Ports and settings that Load is meant to meet must be in place before Form2_Load,
 * which reads settings.ini and opens the port in one go. Time is simulated, so a timer tick
 * arrives only when the event loop is run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "upgrader/shell/tests/shell_world.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using simhost::SimHost;

// Follows the port name, as in "COM6 is currently being used...". Spelled out here instead of
// taken from PortInUseMessage, so that a changed wording there fails a test.
constexpr const char* kBusy =
    " is currently being used by another program.  Please close that program and try again.";
constexpr const char* kInvalid = " is invalid. Please select an available RS232 port.";

using testfix::World;

// The emulated port starts at number 3, and with nothing remembered Load opens it as it is.
// Upgrade SW stays off because no list has been validated.
TEST(ShellMainWindow, LoadWithoutSettings) {
  World w;
  w.app.Form2_Load();
  EXPECT_EQ(w.app.form2.caption, "Firmware Upgrade Tool 1.1.6");
  EXPECT_TRUE(w.sim.serial.portOpen());
  EXPECT_EQ(w.sim.serial.commPort(), 3);
  EXPECT_EQ(w.Buttons(), "-OT");
  EXPECT_TRUE(w.app.gNoListFile);
  EXPECT_FALSE(w.app.form2.UpgradeRunning);
  EXPECT_TRUE(w.sim.serial.written().empty()) << "no traffic to the projector";
  EXPECT_TRUE(w.sim.messages.shown.empty());

  // Timer1 runs from Load: one tick a second.
  EXPECT_EQ(w.sim.loop.timerCount(), 1u);
  // Ticks fall due 1000, 2000 and 3000 ms after Load; the one exactly at the end of the run is
  // still delivered, hence three.
  w.sim.loop.runFor(3000);
  EXPECT_EQ(w.app.form2.ElapsedSeconds, 3);
  ASSERT_NE(w.app.form3, nullptr);
  EXPECT_EQ(w.app.form3->Label2.caption, "00:03");
}

// Load with a remembered list and port, against projectors and ports in
// different states.
TEST(ShellMainWindow, LoadOutcomes) {
  struct Case {
    const char* what;
    sim::ProjectorOptions projector;
    std::string com;   // "" for none remembered
    bool listValid;
    int missingPort;   // a port taken out of the present ones, 0 for none
    int heldPort;      // a port held by another program, 0 for none
    std::string buttons;
    std::string message;  // "" for none
    bool portOpen;
  };
  sim::ProjectorOptions silent;
  silent.silent = true;
  sim::ProjectorOptions other;
  // The valid list names images for a 2640, so a projector that answers 2660 must be refused for
  // the upgrade.
  other.model = "2660";
  const Case cases[] = {
      {"valid list, matching projector", {}, "", true, 0, 0, "UOT", "", true},
      {"valid list, silent projector", silent, "", true, 0, 0, "---",
       upg::kCommFailed, true},
      {"valid list, other model", other, "", true, 0, 0, "-OT",
       upg::kModelMismatch, true},
      {"remembered port 5", {}, "5", false, 0, 0, "-OT", "", true},
      {"remembered port missing", {}, "20", true, 0, 0, "---", std::string("COM20") + kInvalid, false},
      {"initial port missing: the message names the field's \"1\"", {}, "", false, 3, 0, "---",
       std::string("COM1") + kInvalid, false},
      {"remembered port held", {}, "6", true, 0, 6, "---", std::string("COM6") + kBusy, false},
      {"remembered port outside 16 bits", {}, "99999", false, 0, 0, "---", "", false},
  };
  // A new World for each case keeps ports, boxes and settings of one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.projector);
    if (c.missingPort) w.sim.serial.presentPorts.erase(c.missingPort);
    if (c.heldPort) w.sim.serial.heldPorts.insert(c.heldPort);
    std::string ini;
    if (!c.com.empty()) ini += "[RS232Set]\r\nCOM=" + c.com + "\r\n";
    if (c.listValid) ini += "[PATH]\r\nFILE=" + w.MakeValidList() + "\r\n";
    // With nothing remembered this still creates an empty settings.ini, whereas
    // LoadWithoutSettings runs with no file at all.
    w.WriteIni(ini);

    w.app.Form2_Load();

    EXPECT_EQ(w.app.form2.caption, "Firmware Upgrade Tool 1.1.6");
    EXPECT_EQ(w.Buttons(), c.buttons);
    EXPECT_EQ(w.sim.serial.portOpen(), c.portOpen);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(w.sim.messages.shown.empty()) << w.sim.messages.shown.front().text;
    } else {
      ASSERT_FALSE(w.sim.messages.shown.empty());
      EXPECT_EQ(w.sim.messages.shown.back().text, c.message);
      EXPECT_EQ(w.sim.messages.shown.back().icon, MsgIcon::Error);
      EXPECT_EQ(w.app.form2.StatusBar1.simpleText, c.message);
    }
    // Load talks to the projector only with both a valid list and an open port. The first three
    // cases have both and are therefore exempt from this check.
    if (!c.listValid || !c.portOpen) {
      EXPECT_TRUE(w.sim.serial.written().empty()) << "nothing sent without a valid list";
    }
    EXPECT_EQ(w.sim.loop.timerCount(), 1u) << "the timer runs whatever Load met";
  }
}

// The same click is answered both ways: No must leave the program running, Yes must end it exactly
// once.
TEST(ShellMainWindow, ExitAsksAndEndsOnYes) {
  for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
    World w;
    w.app.Form2_Load();
    w.app.form2.UpgradeRunning = true;  // no extra warning during a download
    w.sim.messages.answers = {answer};
    w.app.pExit_Click();
    ASSERT_EQ(w.sim.messages.shown.size(), 1u);
    const auto& box = w.sim.messages.shown[0];
    EXPECT_EQ(box.text, "Exit this program?");
    EXPECT_EQ(box.title, "Firmware Upgrade Tool");
    EXPECT_EQ(box.icon, MsgIcon::Question);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    EXPECT_EQ(w.sim.shell.endedAt.size(), answer == MsgResult::Yes ? 1u : 0u);
  }
}

// Form2_QueryUnload returns true to cancel the close. Form2_Unload may follow only when it
// returned false, and the test keeps to that order.
TEST(ShellMainWindow, CloseRequest) {
  struct Case {
    bool running;
    std::vector<MsgResult> answers;
    bool cancelled;
    size_t questions;
  };
  const Case cases[] = {
      {true, {MsgResult::No}, true, 1},
      {true, {MsgResult::Yes}, false, 1},
      {false, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running ? "during a download" : "idle");
    World w;
    w.app.Form2_Load();
    ASSERT_TRUE(w.sim.serial.portOpen());
    w.app.form2.UpgradeRunning = c.running;
    // Set to something other than the default so that the check after Unload proves the pointer
    // was reset.
    w.app.form2.mousePointer = MousePointer::Hourglass;
    w.sim.messages.answers.assign(c.answers.begin(), c.answers.end());

    bool cancel = w.app.Form2_QueryUnload();
    EXPECT_EQ(cancel, c.cancelled);
    ASSERT_EQ(w.sim.messages.shown.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(w.sim.messages.shown[0].text, "now, the projector will become damaged. Are you sure?");
      EXPECT_EQ(w.sim.messages.shown[0].icon, MsgIcon::Question);
      EXPECT_EQ(w.sim.messages.shown[0].buttons, MsgButtons::YesNo);
    }
    if (cancel) {
      EXPECT_TRUE(w.sim.serial.portOpen()) << "the download goes on";
      EXPECT_TRUE(w.sim.shell.endedAt.empty());
      continue;
    }
    w.app.Form2_Unload();
    EXPECT_FALSE(w.sim.serial.portOpen());
    EXPECT_EQ(w.app.form2.mousePointer, MousePointer::Default);
    EXPECT_EQ(w.sim.shell.endedAt.size(), 1u);
  }
}

// Load is not run, so the port was never opened; ending the program must not depend on having a
// port to close.
TEST(ShellMainWindow, UnloadWithClosedPortStillEnds) {
  World w;
  w.app.Form2_Unload();
  EXPECT_EQ(w.sim.shell.endedAt.size(), 1u);
}

// The port number can be set only while the port is closed, so reapplying COM=5 closes a port that
// Load had already opened on 5.
TEST(ShellMainWindow, PortMenuShowsDialogAndReappliesSettings) {
  World w;
  w.WriteIni("[RS232Set]\r\nCOM=5\r\n");
  w.app.Form2_Load();
  ASSERT_TRUE(w.sim.serial.portOpen());
  w.app.RS_232_Click();
  ASSERT_NE(w.app.comSet, nullptr);
  EXPECT_TRUE(w.app.comSet->visible) << "shown modeless";
  EXPECT_FALSE(w.sim.serial.portOpen()) << "closed until OK or the next command";
  EXPECT_EQ(w.sim.serial.commPort(), 5);

  // Its close box destroys it; the port stays closed.
  w.app.COM_Set_Close();
  EXPECT_EQ(w.app.comSet, nullptr);
  EXPECT_FALSE(w.sim.serial.portOpen());
}

TEST(ShellMainWindow, PortMenuReportsARefusedRememberedPort) {
  World w;
  w.app.Form2_Load();
  // Written after Load, so that Load opens port 3 normally and the refusal comes from the menu
  // click alone.
  w.WriteIni("[RS232Set]\r\nCOM=99999\r\n");
  // Load_Setting throws for 99999, which does not fit 16 bits. The click handler has to turn that
  // into a message box instead of letting it escape.
  EXPECT_NO_THROW(w.app.RS_232_Click());
  ASSERT_EQ(w.sim.messages.shown.size(), 1u);
  EXPECT_EQ(w.sim.messages.shown[0].text,
            "The port number remembered in settings.ini (99999) cannot be used. Please select an "
            "available RS232 port.");
  EXPECT_EQ(w.sim.messages.shown[0].icon, MsgIcon::Error);
  ASSERT_NE(w.app.comSet, nullptr);
  EXPECT_TRUE(w.app.comSet->visible) << "the dialog is up to choose another port";
  EXPECT_EQ(w.sim.serial.commPort(), 3);

  // Choosing a port there recovers.
  w.app.comSet->Combo_Com.text = "4";
  // RS232_Click is the dialog's OK; RS_232_Click above is the menu item that opens the dialog.
  w.app.RS232_Click();
  EXPECT_TRUE(w.sim.serial.portOpen());
  EXPECT_EQ(w.sim.serial.commPort(), 4);
}

}  // namespace
}  // namespace upg
