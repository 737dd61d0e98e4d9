// The window program on a first run from a terminal with no display (an ssh
// session, a text console): the upgrader says so and what to use instead,
// with the usage status, instead of letting Qt abort it. A named platform
// or a display still starts the window program.
#include <gtest/gtest.h>

#include "tests/support/process_rig.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace procrig;

const std::string kNoDisplayLine =
    "No display: the window needs one; use upgrader --console (see --help).\n";

struct Case {
  const char* what;
  std::vector<std::string> env;  // the whole environment besides PATH
};

// Runs a copy of the shipped upgrader in a folder of its own (so a window
// program that does start keeps its files there) with exactly `env`; its
// status, kKilled when it was still running after `limit`.
int RunWithEnvironment(const testsupport::TempFolder& folder, const std::vector<std::string>& env,
                       std::chrono::milliseconds limit) {
  const fs::path program = folder / "upgrader";
  if (!fs::exists(program)) fs::copy_file(UPGRADER_PATH, program);
  std::vector<std::string> argv{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                "HOME=" + folder.path().string()};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(program.string());
  pid_t pid = Spawn(argv, folder.path(), folder / "out.txt");
  return pid > 0 ? WaitUntil(pid, Clock::now() + limit) : -999;
}

TEST(FirstRun, WindowProgramWithoutADisplaySaysToUseTheConsole) {
  const Case cases[] = {
      {"nothing set", {}},
      {"set but empty", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder folder("no_display_test");
    EXPECT_EQ(RunWithEnvironment(folder, c.env, std::chrono::seconds(20)), 2) << c.what;
    EXPECT_EQ(Slurp(folder / "out.txt"), kNoDisplayLine) << c.what;
    // It gave up before the window program's start-up wrote anything.
    EXPECT_FALSE(fs::exists(folder / "settings.ini")) << c.what;
  }
}

TEST(FirstRun, WindowProgramStartsWhereAPlatformIsNamed) {
  testsupport::TempFolder folder("no_display_test");
  const fs::path runtime = folder / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // Still running after two seconds: the window program is up (offscreen)
  // and waits for its user.
  const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen",
                                     "XDG_RUNTIME_DIR=" + runtime.string()};
  EXPECT_EQ(RunWithEnvironment(folder, env, std::chrono::seconds(2)), kKilled)
      << Slurp(folder / "out.txt");
  EXPECT_EQ(Slurp(folder / "out.txt").find("No display"), std::string::npos);
}

}  // namespace
