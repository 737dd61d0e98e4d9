// Start-up through the hidden loader: component registration with the
// program folder's short form, then the main window, loaded and shown.
#include <filesystem>

#include "upgrader/upgrade/tests/download_fixture.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using namespace testing_support;

TEST(Startup, LoaderHidesItselfRegistersAndShowsTheLoadedMainWindow) {
  struct Case {
    const char* name;
    std::string subfolder;  // program folder under the simulation folder; empty: the folder itself
    bool create;
    bool expectRegisteredAsFolder;  // else: registered with an empty short form
  } cases[] = {
      {"plain folder", "", true, true},
      {"folder with blanks stays one argument", "/My Upgrade Tool", true, true},
      {"folder whose short form cannot be made", "/gone", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simhost::SimHost sim;
    App app(sim.host);
    sim.attach(app);
    std::string folder = sim.folder() + c.subfolder;
    if (c.create) std::filesystem::create_directories(folder);
    sim.shell.setProgramFolder(folder);
    app.form1.visible = true;

    app.Form1_Load();

    EXPECT_FALSE(app.form1.visible);
    ASSERT_EQ(sim.shell.registered.size(), 1u);
    EXPECT_EQ(sim.shell.registered[0], c.expectRegisteredAsFolder ? folder : "");
    // The main window ran its Load (version caption, timer, port) and shows.
    EXPECT_TRUE(app.form2.visible);
    EXPECT_EQ(app.form2.caption, "Firmware Upgrade Tool 1.1.6");
    EXPECT_EQ(sim.loop.timerCount(), 1u);
    EXPECT_TRUE(sim.serial.portOpen());
    EXPECT_TRUE(sim.shell.endedAt.empty());
  }
}

TEST(Startup, MainWindowLoadFailureStillShowsIt) {
  // The remembered port is missing: Load reports it, and start-up goes on.
  simhost::SimHost sim;
  App app(sim.host);
  sim.attach(app);
  sim.serial.presentPorts.clear();
  app.Form1_Load();
  EXPECT_TRUE(app.form2.visible);
  ASSERT_EQ(sim.messages.shown.size(), 1u);
  EXPECT_EQ(sim.messages.shown[0].text, upg::PortInvalidMessage("1"));
  EXPECT_FALSE(sim.serial.portOpen());
}

}  // namespace
}  // namespace upg
