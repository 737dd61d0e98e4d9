// The ping, the model check and the communication test as one table over
// the simulation host: answers, image paths, buttons and messages.
#include <gtest/gtest.h>

#include "upgrader/package/tests/list_fixture.h"
#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

constexpr const char* kFailed = upg::kCommFailed;
constexpr const char* kMismatch = upg::kModelMismatch;
// The number here is the port text the form holds when no case sets one, not the port that gets
// opened: the missing-port rows leave COM1 present, and opening still fails with this message.
const std::string kNoPort = upg::PortInvalidMessage("1");

// Connection and Model call a check directly and compare its return value; Test goes through the
// button's click handler, where only buttons, messages and buffer can be observed.
enum class Routine { Connection, Model, Test };
// Keep means the routine must leave the button as it found it. A single starting state could not
// tell that from On or Off, which is why each row runs twice.
enum class Btn { Off, On, Keep };

// Rows fill these members by position, so a new member belongs at the end with a default, or all
// rows have to be changed.
struct Case {
  const char* name;
  Routine routine;
  std::function<void(sim::ProjectorOptions&)> projector;
  std::string upFile;      // gUPFile (Connection, Model); the image's name in a valid list (Test)
  // Matters when the path names no model: with false CheckModel succeeds and enables "Upgrade SW",
  // with true it returns false and leaves the button alone, in both cases without a message.
  bool noListFile = false;
  bool portMissing = false;
  bool result = false;     // Connection, Model
  Btn up, open, test;
  // The full texts in the order shown; an empty list means that no box may appear.
  std::vector<std::string> messages;
  MsgIcon lastIcon = MsgIcon::Error;
};

// The default projector answers as a 2640, so rows using it match paths that resolve to that
// model.
auto Normal = [](sim::ProjectorOptions&) {};
auto Model = [](const char* m) { return [m](sim::ProjectorOptions& o) { o.model = m; }; };
// SendCommand ignores case when it looks for the echo, so the command still goes out once; it is
// the checks on the answer that reject lower case.
auto Lower = [](sim::ProjectorOptions& o) { o.lowerCase = true; };
auto Silent = [](sim::ProjectorOptions& o) { o.silent = true; };
// The echo is still recognised, so a single transmission is expected although the ping fails.
auto Garbled = [](sim::ProjectorOptions& o) { o.garbled = true; };

TEST(Checks, TableOfAnswersPathsAndButtons) {
  using R = Routine;
  // A path resolves to the first known model found in it, not the leftmost: "/fw/2660/up2640.bin"
  // gives 2640, so a 2640 projector matches and a 2660 one does not. In the Test rows a model
  // mismatch is reported first and the communication test still ends with its success message.
  const Case cases[] = {
      {"ping answered", R::Connection, Normal, "", false, false, true, Btn::Keep, Btn::On, Btn::Keep, {}},
      {"ping answered in lower case", R::Connection, Lower, "", false, false, false, Btn::Off, Btn::Off,
       Btn::Keep, {kFailed}},
      {"ping answered with noise", R::Connection, Garbled, "", false, false, false, Btn::Off, Btn::Off,
       Btn::Keep, {kFailed}},
      {"ping unanswered", R::Connection, Silent, "", false, false, false, Btn::Off, Btn::Off, Btn::Keep,
       {kFailed}},
      {"ping on a missing port", R::Connection, Normal, "", false, true, false, Btn::Keep, Btn::Keep,
       Btn::Keep, {kNoPort}},

      {"model matches", R::Model, Normal, "/fw/2640/up.bin", false, false, true, Btn::On, Btn::On,
       Btn::Keep, {}},
      {"2640 is tried before the folder's 2660", R::Model, Normal, "/fw/2660/up2640.bin", false, false,
       true, Btn::On, Btn::On, Btn::Keep, {}},
      {"a 2660 projector and that path", R::Model, Model("2660"), "/fw/2660/up2640.bin", false, false,
       false, Btn::Off, Btn::On, Btn::Keep, {kMismatch}},
      {"5480 matches", R::Model, Model("5480"), "/fw/5480.bin", false, false, true, Btn::On, Btn::On,
       Btn::Keep, {}},
      {"5480 image, 2640 projector", R::Model, Normal, "/fw/5480.bin", false, false, false, Btn::Off,
       Btn::On, Btn::Keep, {kMismatch}},
      {"prefix and number apart", R::Model, Model("-X5480"), "/fw/5480.bin", false, false, true,
       Btn::On, Btn::On, Btn::Keep, {}},
      {"no model number in the path", R::Model, Normal, "/fw/up.bin", false, false, true, Btn::On,
       Btn::On, Btn::Keep, {}},
      {"no model number and no list", R::Model, Normal, "/fw/up.bin", true, false, false, Btn::Keep,
       Btn::On, Btn::Keep, {}},
      {"prefix only in lower case", R::Model, Lower, "/fw/2640/up.bin", false, false, false, Btn::Off,
       Btn::Off, Btn::Keep, {kFailed}},
      {"model unanswered", R::Model, Silent, "/fw/2640/up.bin", false, false, false, Btn::Off, Btn::Off,
       Btn::Keep, {kFailed}},
      {"model on a missing port", R::Model, Normal, "/fw/2640/up.bin", false, true, false, Btn::Keep,
       Btn::Keep, Btn::Keep, {kNoPort}},

      {"test with a matching list", R::Test, Normal, "up2640.bin", false, false, false, Btn::On,
       Btn::On, Btn::On, {upg::kTestOk}, MsgIcon::Information},
      {"test with a list for another model", R::Test, Model("5480"), "up2640.bin", false, false, false,
       Btn::Off, Btn::On, Btn::On, {kMismatch, upg::kTestOk}, MsgIcon::Information},
      {"test without a list", R::Test, Normal, "", false, false, false, Btn::Off, Btn::On, Btn::On,
       {upg::kTestOk}, MsgIcon::Information},
      {"test answered in lower case", R::Test, Lower, "up2640.bin", false, false, false, Btn::Off,
       Btn::Off, Btn::Off, {upg::kTestFailed}},
      {"test unanswered", R::Test, Silent, "up2640.bin", false, false, false, Btn::Off, Btn::Off,
       Btn::Off, {kFailed}},
      {"test on a missing port", R::Test, Normal, "up2640.bin", false, true, false, Btn::Off, Btn::Off,
       Btn::Off, {kNoPort}},
  };
  for (const auto& c : cases) {
    for (bool initial : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (initial ? " (buttons on before)" : " (buttons off before)"));
      sim::ProjectorOptions o;
      c.projector(o);
      // Declared before the App, which is built on its host and so must be destroyed first.
      simhost::SimHost sim(o);
      App app(sim.host);
      sim.attach(app);
      testfix::TempDir d;
      // Only COM1 exists now, while the link opens a different port, so the opening fails before a
      // byte is written.
      if (c.portMissing) sim.serial.presentPorts = {1};
      app.form2.cmdUpgradeSW.enabled = initial;
      app.form2.cmdOpenFile1.enabled = initial;
      app.form2.cmdTest.enabled = initial;
      app.gNoListFile = c.noListFile;

      bool result = false;
      std::string sent;
      switch (c.routine) {
        case R::Connection:
          result = app.CheckConnection();
          sent = "ky nop\r";
          break;
        case R::Model:
          app.gUPFile = c.upFile;
          result = app.CheckModel();
          sent = "op model.name ?\r";
          break;
        case R::Test:
          // With an empty name the path field stays untouched, which is the "without a list" row.
          if (!c.upFile.empty()) app.form2.txtTxtSourceFilePath.text = testfix::ValidList(d, c.upFile);
          app.cmdTest_Click();
          break;
      }
      if (c.routine != R::Test) {
        EXPECT_EQ(result, c.result);
        // A missing port gets no bytes, and a silent projector gets the command six times, so the
        // single-transmission text holds for neither.
        if (!c.portMissing && !o.silent) {
          EXPECT_EQ(sim.serial.writtenText(), sent);
        }
      }
      // Keep yields the starting state, On true and Off false: with the buttons on before, Keep
      // expects true and Off expects false.
      auto expect = [initial](Btn b) { return b == Btn::Keep ? initial : b == Btn::On; };
      EXPECT_EQ(app.form2.cmdUpgradeSW.enabled, expect(c.up)) << "Upgrade SW";
      EXPECT_EQ(app.form2.cmdOpenFile1.enabled, expect(c.open)) << "Open File";
      EXPECT_EQ(app.form2.cmdTest.enabled, expect(c.test)) << "test button";
      EXPECT_EQ(sim.messages.texts(), c.messages);
      // Calling back() needs a non-empty list, so rows without messages skip these checks, the
      // status text included.
      if (!c.messages.empty()) {
        EXPECT_EQ(sim.messages.shown.back().icon, c.lastIcon);
        EXPECT_EQ(sim.messages.shown.back().title, "Firmware Upgrade Tool");
        EXPECT_EQ(app.form2.StatusBar1.simpleText, c.messages.back());
      }
      EXPECT_EQ(app.form2.Text2.text, "");  // the exchange empties the reply buffer
    }
  }
}

}  // namespace
}  // namespace upg
