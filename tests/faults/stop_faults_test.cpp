// Stopping `upgrader --console --port 3 --list FILE --yes --events` with SIGINT,
// SIGTERM or SIGHUP, sent to the upgrader alone (as `kill` does, not a terminal's
// Ctrl-C to the whole group): it must end with status 130 and say the
// upgrade is not complete, claim no success, leave no vt5280isp running
// and the port free. The burn is paced at 115200 baud so it is under way,
// minutes from its end, when the signal comes. The moment of a stop is
// taken from the run's events, and what it said from their texts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <memory>

#include "fault_rig.h"
#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"

namespace faults {
namespace {

using testsupport::ProgramFolderRig;

const std::string kComplete = "Download complete.";
const std::string kStoppedNote = upg::kUpgradeStopped;
const std::string kStoppedEarly = "Stopped before the upgrade began: nothing was upgraded.";
const std::string kQuestion = "Do you want to continue?";
const std::string kMark = "Command: 0503 0000 fafd ";
// Status 130 as WaitUntil reports it (a signed byte).
constexpr int kStatusStopped = static_cast<int8_t>(130);


// True when one of `pid`'s descriptors refers to `folder` itself.
bool HoldsFolder(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(fd.path(), lec) == folder) return true;
  }
  return false;
}

// True while `pid` (our child) has not ended; it is not reaped here.
bool Running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// The port can be taken the way the programs take it.
bool PortFree(const fs::path& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

enum class When {
  StartUp,      // while start-up waits for a projector that never answers
  UpTransfer,   // a few seconds into the uP transfer, before the tool
  Burn,         // while the tool burns
  BurnStalled,  // while the tool burns but cannot act on SIGTERM (stopped)
};

struct StopCase {
  const char* name;
  When when;
  std::vector<int> signals;  // sent one after the other, a second apart
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopFault : public ::testing::TestWithParam<StopCase>, protected ProgramFolderRig {
 protected:
  StopFault() : ProgramFolderRig({.prefix = "faults_stop", .seed = 41}) { WritePackage(); }

  void TearDown() override {
    // Nothing of this case may stay behind, whatever happened.
    for (pid_t pid : ProcessesOf(program_ / "vt5280isp")) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
    }
  }
};

TEST_P(StopFault, EndsWith130AndLeavesNoToolBehind) {
  const StopCase& c = GetParam();
  std::vector<std::string> faults = {"--pace-isp"};
  if (c.when == When::StartUp) faults.push_back("--silent");
  ASSERT_TRUE(StartProjector(faults)) << emulator_->output();

  const fs::path out_path = root_ / "console.out";
  const fs::path tool = program_ / "vt5280isp";
  // Mid-transfer the line is modelled on the pty, so the transfer takes
  // its 68 s and the signal comes well inside it.
  std::vector<std::string> env;
  if (c.when == When::UpTransfer) env.push_back("UPGRADER_PACED_PTY=1");
  const pid_t pid = Spawn({(program_ / "upgrader").string(), "--console", "--port", "3",
                           "--list", list_.string(), "--yes", "--events"},
                          program_, out_path, env);
  ASSERT_GT(pid, 0);

  // Wait for the moment of the case.
  auto until = [&](auto ready, int limit_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(limit_s);
    while (!ready() && Clock::now() < deadline && Running(pid))
      usleep(20'000);
    return ready();
  };
  pid_t toolPid = -1;
  switch (c.when) {
    case When::StartUp: usleep(1'000'000); break;
    case When::UpTransfer:
      ASSERT_TRUE(until([&] { return EnteredStage(Slurp(out_path), "up-transfer"); }, 60))
          << Slurp(out_path);
      usleep(3'000'000);
      break;
    case When::Burn:
    case When::BurnStalled: {
      ASSERT_TRUE(until([&] { return !ProcessesOf(tool).empty(); }, 200)) << Slurp(out_path);
      toolPid = ProcessesOf(tool).front();
      usleep(3'000'000);  // past the driver load, into the burn
      EXPECT_FALSE(HoldsFolder(toolPid, program_)) << "the tool inherited the folder's lock";
      if (c.when == When::BurnStalled) {
        ASSERT_EQ(kill(toolPid, SIGSTOP), 0);
      }
      break;
    }
  }
  ASSERT_TRUE(Running(pid)) << "ended before the signal\n" << Slurp(out_path);

  const auto signalled = Clock::now();
  for (size_t i = 0; i < c.signals.size(); ++i) {
    if (i > 0) usleep(1'000'000);
    kill(pid, c.signals[i]);
  }
  // A tool that cannot act on SIGTERM gets the host's grace period (10 s)
  // before it is killed. The uP transfer looks for a stop only at its
  // first wait after the last block, up to 68 s on.
  const int limit_s = c.when == When::UpTransfer ? 100 : 40;
  const int status = WaitUntil(pid, signalled + std::chrono::seconds(limit_s));
  const auto took = Clock::now() - signalled;
  const std::string out = Slurp(out_path);
  ASSERT_NE(status, kKilled) << "no end within " << limit_s << " s of the signal\n" << out;

  EXPECT_EQ(status, kStatusStopped) << out;
  const bool started = c.when != When::StartUp;
  EXPECT_NE(out.find(started ? kStoppedNote : kStoppedEarly), std::string::npos) << out;
  // Said once: the upgrade's own status line, no repeat from the console.
  if (started) {
    EXPECT_EQ(out.find(kStoppedNote), out.rfind(kStoppedNote)) << out;
  }
  EXPECT_EQ(out.find(kComplete), std::string::npos) << out;
  EXPECT_EQ(out.find("is not available"), std::string::npos) << out;
  if (c.when == When::StartUp) {
    EXPECT_EQ(out.find(kQuestion), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(3)) << "start-up went on after the signal";
  } else if (c.when == When::Burn) {
    EXPECT_LT(took, std::chrono::seconds(8)) << "the stop took the whole grace period or more";
  }

  // No tool left, none ever started before the burn, the port free again,
  // and no log that could pass for a good run.
  EXPECT_TRUE(ProcessesOf(tool).empty());
  if (toolPid > 0) {
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(toolPid)));
  }
  if (c.when == When::StartUp || c.when == When::UpTransfer) {
    EXPECT_FALSE(fs::exists(program_ / "log.txt"));
    EXPECT_FALSE(EnteredStage(out, "isp-mode")) << "went on to the scaler\n" << out;
  }
  EXPECT_TRUE(PortFree(program_ / "ports/COM3"));
  if (fs::is_regular_file(program_ / "log.txt")) {
    EXPECT_FALSE(EndsWith(Slurp(program_ / "log.txt"), kMark));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopFault,
    ::testing::Values(StopCase{"SigtermDuringStartUp", When::StartUp, {SIGTERM}},
                      // The terminal closed: a stop as SIGTERM, not the
                      // default end that would leave the tool burning.
                      StopCase{"SighupDuringStartUp", When::StartUp, {SIGHUP}},
                      StopCase{"SigintDuringUpTransfer", When::UpTransfer, {SIGINT}},
                      StopCase{"SigintDuringBurn", When::Burn, {SIGINT}},
                      StopCase{"SigtermDuringBurn", When::Burn, {SIGTERM}},
                      // More signals come while the upgrader waits for a
                      // tool that does not end (Ctrl-C pressed again): the
                      // upgrader must not die of them, leaving the tool behind.
                      StopCase{"MoreSignalsWhileTheToolIsStopped", When::BurnStalled,
                               {SIGINT, SIGINT, SIGTERM}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
