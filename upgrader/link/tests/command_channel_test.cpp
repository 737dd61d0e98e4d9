// The command channel over the simulation host: pacing of a command,
// resends, port errors, and what the receive handler keeps.
#include <gtest/gtest.h>

#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using simhost::SimHost;

struct Rig {
  explicit Rig(sim::ProjectorOptions o = {}) : sim(o), app(sim.host) { sim.attach(app); }
  SimHost sim;
  App app;
};

TEST(SendCommand, PausesMoreThan10msAfterEachCharacterThenSendsCR) {
  Rig r;
  ASSERT_TRUE(r.app.SendCommand("ky nop"));
  const auto& w = r.sim.serial.written();
  ASSERT_EQ(r.sim.serial.writtenText(), "ky nop\r");  // the echo ends the attempts at once
  // Six characters, seven pauses: one after each character and one more
  // before the CR, each a little over 10 ms.
  for (size_t i = 1; i < w.size(); ++i) {
    const int pauses = i + 1 == w.size() ? 2 : 1;
    EXPECT_GT(w[i].writeUs - w[i - 1].writeUs, pauses * 10'000) << "before byte " << i;
    EXPECT_LT(w[i].writeUs - w[i - 1].writeUs, pauses * 12'000) << "before byte " << i;
  }
  // The echo arrived one character per chunk: its blank is lost.
  EXPECT_EQ(r.app.form2.Text2.text, "kynop");
  EXPECT_TRUE(r.sim.serial.portOpen());  // opened by SendCommand
}

TEST(SendCommand, SilentProjectorGetsTheCommandSixTimesTwoSecondsApart) {
  sim::ProjectorOptions o;
  o.silent = true;
  Rig r(o);
  ASSERT_TRUE(r.app.SendCommand("ky nop"));
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "ky nop\r";
  ASSERT_EQ(r.sim.serial.writtenText(), expected);
  const auto& w = r.sim.serial.written();
  for (size_t k = 1; k < 6; ++k) {
    const int64_t gap = w[k * 7].writeUs - w[k * 7 - 1].writeUs;  // CR to next first character
    EXPECT_GT(gap, 2'000'000) << k;
    EXPECT_LT(gap, 2'002'000) << k;
  }
  EXPECT_EQ(r.app.form2.Text2.text, "");
}

TEST(SendCommand, PortErrorsAreReportedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set;
    std::string message;
  };
  const Case cases[] = {
      {"missing port, no port text", [](Rig& r) { r.sim.serial.presentPorts = {1}; },
       upg::PortInvalidMessage("1")},
      {"missing port, remembered port text",
       [](Rig& r) {
         r.sim.serial.presentPorts = {1};
         r.app.COM_Set_().Combo_Com.text = "7";
       },
       upg::PortInvalidMessage("7")},
      {"held port", [](Rig& r) { r.sim.serial.heldPorts = {3}; },
       upg::kCommFailed},
      {"line state", [](Rig& r) { r.sim.serial.lineStateFails = {3}; },
       upg::kCommFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.set(r);
    EXPECT_FALSE(r.app.SendCommand("ky nop"));
    EXPECT_TRUE(r.sim.serial.written().empty());
    ASSERT_EQ(r.sim.messages.shown.size(), 1u);
    const auto& box = r.sim.messages.shown[0];
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.title, "Firmware Upgrade Tool");
    EXPECT_EQ(box.icon, MsgIcon::Error);
    EXPECT_EQ(r.app.form2.StatusBar1.simpleText, c.message);
  }
}

TEST(SendCommand, AKeyAlreadyInTheReplyBufferEndsTheAttempts) {
  sim::ProjectorOptions o;
  o.silent = true;
  Rig r(o);
  r.app.form2.Text2.text = "earlier: Model.Name";
  EXPECT_TRUE(r.app.SendCommand("op model.name ?"));
  EXPECT_EQ(r.sim.serial.writtenText(), "op model.name ?\r");
  EXPECT_EQ(r.app.form2.Text2.text, "earlier: Model.Name");  // never cleared here
}

// The projector's 'y' prompt ends the repeats of "op dlmy" as an echo
// would, whether it was in the reply buffer at the check after the CR or
// came in the pause before a repeat; nothing else does.
TEST(SendCommand, TheYesPromptEndsTheRepeatsOfTheDownloadCommandOnly) {
  struct Case {
    const char* name;
    std::string command, buffered;
    bool echo, silent;
    int64_t replyDelayUs;
    int sends;
  };
  const Case cases[] = {
      {"prompt in the buffer", "op dlmy", "press 'y' to continue", true, true, 0, 1},
      {"prompt spelled 'Y'", "op dlmy", "press 'Y' to continue", true, true, 0, 6},
      {"prompt for another command", "op dlgf", "press 'y' to continue", true, true, 0, 6},
      {"prompt in the pause, no echo", "op dlmy", "", false, false, 500'000, 1},
      {"prompt after the pause, no echo", "op dlmy", "", false, false, 2'500'000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions o;
    o.silent = c.silent;
    o.echo = c.echo;
    o.replyDelayUs = c.replyDelayUs;
    Rig r(o);
    r.app.form2.Text2.text = c.buffered;
    EXPECT_TRUE(r.app.SendCommand(c.command));
    std::string expected;
    for (int i = 0; i < c.sends; ++i) expected += c.command + "\r";
    EXPECT_EQ(r.sim.serial.writtenText(), expected);
    EXPECT_EQ(r.app.commandTransmissions, c.sends);
  }
}

TEST(ReceiveHandler, TrimsSpacesAtChunkEdgesAndTogglesDtr) {
  struct Case {
    std::string chunk, appended;
  };
  const Case cases[] = {
      {"  NOP  ", "NOP"},
      {"     ", ""},
      {" a b \r\n ", "a b \r\n"},
      {"\tx\t", "\tx\t"},
  };
  for (bool dtrFails : {false, true}) {
    for (const auto& c : cases) {
      sim::ProjectorOptions o;
      o.pacing = false;  // the whole chunk is ready at once
      Rig r(o);
      r.sim.serial.dtrFails = dtrFails;
      r.sim.serial.setPortOpen(true);
      r.app.form2.Text2.text = "old|";
      r.sim.projector.sendRaw(c.chunk, 1000);
      r.sim.loop.processEvents(10);
      EXPECT_EQ(r.app.form2.Text2.text, "old|" + c.appended) << "chunk '" << c.chunk << "'";
      EXPECT_EQ(r.sim.serial.dtrChanges().size(), dtrFails ? 0u : 1u);
      EXPECT_EQ(r.sim.serial.dtrEnable(), !dtrFails);  // inverted from false
      EXPECT_TRUE(r.sim.messages.shown.empty());
    }
  }
}

TEST(ReceiveHandler, TransmitBufferFullClosesThePort) {
  Rig r;
  r.sim.serial.setPortOpen(true);
  r.sim.serial.injectEvent(kCommEvTransmitFull);
  r.app.Delay(0);
  EXPECT_FALSE(r.sim.serial.portOpen());
  EXPECT_TRUE(r.sim.messages.shown.empty());
}

TEST(Delay, WaitsMoreThanTheTimeAndAlwaysProcessesEvents) {
  for (int32_t ms : {0, 1, 10, 2000}) {
    Rig r;
    r.sim.clock.setStartMs(5);
    r.sim.clock.advanceTo(5'300);  // part-way through a millisecond
    const uint32_t t0 = r.sim.loop.tickCount();
    const int calls = r.sim.loop.processCalls();
    r.app.Delay(ms);
    EXPECT_GT(r.sim.loop.processCalls(), calls) << ms;
    EXPECT_EQ(r.sim.loop.tickCount() - t0, static_cast<uint32_t>(ms + 1)) << ms;
  }
  // A negative wait still processes once and returns at once.
  Rig r;
  r.app.Delay(-5);
  EXPECT_EQ(r.sim.loop.processCalls(), 1);
  EXPECT_EQ(r.sim.clock.nowUs(), 0);
}

}  // namespace
}  // namespace upg
