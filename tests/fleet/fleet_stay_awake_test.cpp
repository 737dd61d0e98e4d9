// A fleet keeps the PC awake with one request to logind for all its ports
// (a stand-in for logind on a private bus the fleet takes for its system
// bus), lets it go however the fleet ends, and goes on without it when
// logind refuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <memory>

#include "tests/support/private_logind.h"
#include "tests/support/program_folder.h"

namespace {

using namespace procrig;
using testsupport::PrivateLogind;
using testsupport::ProgramFolderRig;
using Lines = std::vector<std::string>;

const std::string kRequest =
    "Inhibit sleep:idle|upgrader|A projector's software is being upgraded|block";

class FleetStayAwake : public ::testing::Test, protected ProgramFolderRig {
 protected:
  FleetStayAwake() : ProgramFolderRig({.prefix = "fleet_awake", .seed = 59}) {}

  void StartProjectors(const std::vector<std::string>& faults) {
    projectors_.clear();
    for (const std::string com : {"3", "4"}) {
      std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", program_.string(),
                                       "--com", com};
      argv.insert(argv.end(), faults.begin(), faults.end());
      projectors_[com] = std::make_unique<EmulatorProcess>(argv, root_, root_ / ("emulator" + com + ".out"));
      ASSERT_TRUE(projectors_[com]->ready()) << projectors_[com]->output();
    }
  }
  // The fleet over COM3 and COM4 with `logind` as its system bus.
  // The line is modelled on the ptys, so the uP transfers take their
  // line time and a signal can come while both ports are in them.
  pid_t StartFleet(const PrivateLogind& logind) {
    fs::remove_all(program_ / "fleet");
    return Spawn({(program_ / "upgrader").string(), "--console", "--list", list_.string(), "--yes",
                  "--ports", "3,4"},
                 program_, root_ / "fleet.out",
                 {"DBUS_SYSTEM_BUS_ADDRESS=" + logind.address(), "UPGRADER_PACED_PTY=1"});
  }

  std::map<std::string, std::unique_ptr<EmulatorProcess>> projectors_;
};

// Projectors of another model: both ports fail at their model check, the
// fleet with them. Asked once, let go at the end; refused, said once and
// the ports are still tried.
TEST_F(FleetStayAwake, OneRequestForAllPortsLetGoWhenTheFleetFails) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is needed";
  WritePackage();
  struct Case {
    const char* name;
    bool refuse;
    Lines events;
  } cases[] = {{"granted", false, {kRequest, "released"}}, {"refused", true, {kRequest}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProjectors({"--model", "9999"});
    fs::create_directories(root_ / c.name);
    PrivateLogind logind(root_ / c.name, FAKE_LOGIND_PATH, c.refuse);
    ASSERT_TRUE(logind.ready());
    const pid_t pid = StartFleet(logind);
    const int status = WaitUntil(pid, Clock::now() + std::chrono::seconds(120));
    const std::string out = Slurp(root_ / "fleet.out");
    ASSERT_NE(status, kKilled) << out;
    EXPECT_EQ(status, 5) << out;
    EXPECT_TRUE(PrivateLogind::WaitFor([&] { return logind.Events().size() >= c.events.size(); }));
    EXPECT_EQ(logind.Events(), c.events) << out;
    EXPECT_EQ(Count(out, "The PC is not kept awake during the upgrade (logind refused: "
                         "Permission denied): do not let it sleep until the upgrade has ended.\n"),
              c.refuse ? 1u : 0u)
        << out;
    EXPECT_NE(out.find("0 of 2 projectors upgraded."), std::string::npos) << out;
  }
}

// SIGTERM once both ports take their uP image: the request the fleet made
// at its start is still the only one, held until then, and let go as the
// fleet ends.
TEST_F(FleetStayAwake, HeldWhileThePortsRunAndLetGoWhenTheFleetIsStopped) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is needed";
  WritePackage();
  StartProjectors({});
  PrivateLogind logind(root_, FAKE_LOGIND_PATH);
  ASSERT_TRUE(logind.ready());
  const pid_t pid = StartFleet(logind);
  // Both ports' upgrades under way (their runs would have asked by then).
  auto running = [&] {
    const std::string table = Slurp(root_ / "fleet.out");
    return Count(table, "uP transfer") >= 2;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0 && !running())
    usleep(100'000);
  ASSERT_TRUE(running()) << Slurp(root_ / "fleet.out");
  EXPECT_EQ(logind.Events(), Lines{kRequest});
  kill(pid, SIGTERM);
  const int status = WaitUntil(pid, Clock::now() + std::chrono::seconds(90));
  ASSERT_EQ(status, static_cast<int8_t>(130)) << Slurp(root_ / "fleet.out");
  EXPECT_TRUE(PrivateLogind::WaitFor([&] { return logind.Events().size() >= 2; }));
  EXPECT_EQ(logind.Events(), (Lines{kRequest, "released"}));
  for (auto& [com, emulator] : projectors_) emulator->Stop();
}

}  // namespace
