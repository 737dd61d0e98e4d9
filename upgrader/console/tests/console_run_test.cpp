// The console front end end to end in virtual time: RunConsole on the
// simulation host, its serial control joined to the emulated projector at
// the line's own pace, a scripted ISP tool that writes its output the way
// the real one does, and settings.ini in the program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "upgrader/common/messages.h"
#include "upgrader/console/console_main.h"
#include "upgrader/console/tests/console_screen.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/testing/sim_process.h"
#include "upgrader/package/tests/list_fixture.h"

namespace upg::console {
namespace {

namespace fs = std::filesystem;
using testing::Contents;
using testing::Screen;

constexpr const char* kComplete = upg::kDownloadComplete;
constexpr const char* kQuestion =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM "
    "and DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?";

// An image of `size` bytes whose first 32 bytes are 0xFF (byte sum 0x1FE0).
void WriteImage(const std::string& path, size_t size) {
  testfix::WriteImage(path, size, std::vector<uint8_t>(32, 0xFF));
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The scripted tool with the console output of the real one, read as the
// scaler download reads it: what it was given, a burn whose dots come
// while it runs, and "Done!" as it ends.
class TalkingTool : public ProcessHost {
 public:
  explicit TalkingTool(SimProcessHost& inner) : inner_(inner) {}
  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override {
    const StartResult r = inner_.start(program, args, workDir);
    if (r != StartResult::Started) return r;
    std::string line = "burning";
    for (const std::string& a : args) line += " " + a;
    running_ = true;
    polls_ = 0;
    said_ += line + "\n" + "Burning flash.";
    if (started) started();
    return r;
  }
  bool hasEnded() override {
    const bool ended = inner_.hasEnded();
    if (running_ && !ended && ++polls_ == 2) said_ += "..";
    if (running_ && ended) {
      said_ += "Done!\n";
      running_ = false;
    }
    return ended;
  }
  std::optional<int> exitStatus() override { return inner_.exitStatus(); }
  void stop() override {
    inner_.stop();
    running_ = false;
  }
  std::string takeOutput() override {
    std::string out;
    out.swap(said_);
    return out;
  }
  std::function<void()> started;  // the burn has just begun

 private:
  SimProcessHost& inner_;
  std::string said_;
  bool running_ = false;
  int polls_ = 0;
};

// One program folder with the emulated projector on COM3 and the tool.
struct World {
  explicit World(sim::ProjectorOptions options = {})
      : sim(std::move(options)), tool(sim.loop), talking(tool) {
    // Each run burns with success: the log ends with the closing command.
    for (int i = 0; i < 2; ++i)
      tool.add(SimToolRun{StartResult::Started, 1500, false, SimToolRun::SuccessLog(), 0});
    testfix::WriteText(folder() + "/vt5280isp", "");
  }
  const std::string& folder() const { return sim.folder(); }
  ConsoleHosts hosts() {
    return ConsoleHosts{sim.serial, sim.loop, talking, sim.host.fs,
                        [this](const ConsoleEvents* e) { events = e; }};
  }

  simhost::SimHost sim;
  SimProcessHost tool;
  const ConsoleEvents* events = nullptr;
  TalkingTool talking;
};

struct RunResult {
  int status = -1;
  std::string out, err;
  std::vector<std::string> screen;
};

class ConsoleRunTest : public ::testing::Test {
 protected:
  void StartProjector(sim::ProjectorOptions options = {}) {
    world = std::make_unique<World>(std::move(options));
    folder = world->folder();
  }
  // A valid list in folder/lists whose uP image is named for model 2640.
  std::string MakeList() {
    const std::string dir = folder + "/lists";
    fs::create_directories(dir);
    WriteImage(dir + "/up_2640.bin", 262144);
    WriteImage(dir + "/scaler.bin", 2500000);
    const std::string list = dir + "/upgrade.txt";
    testfix::WriteText(list, "[uP]up_2640.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]1FE0\r\n[CHECKSUM2]1fe0\r\n");
    return list;
  }
  RunResult RunWith(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string inPath = folder + "/stdin.txt";
    testfix::WriteText(inPath, input);
    const int in = ::open(inPath.c_str(), O_RDONLY);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult r;
    ConsoleHosts hosts = world->hosts();
    hosts.awake = awake;
    r.status = RunConsole(args, hosts, ConsoleIo{in, out, err, folder});
    r.out = Contents(out);
    r.err = Contents(err);
    r.screen = Screen(r.out);
    std::fclose(out);
    std::fclose(err);
    ::close(in);
    return r;
  }
  sim::Projector& projector() { return world->sim.projector; }

  std::string folder;
  std::unique_ptr<World> world;
  SleepInhibitor* awake = nullptr;  // lent to each run's hosts
};

TEST_F(ConsoleRunTest, UpgradeRunsToTheEndAndRemembersPortAndList) {
  // A projector that never says "Right!" did not confirm the uP image: the
  // run still goes on to the scaler burn, and ends saying that the upgrade
  // is not complete; no success.
  struct Case {
    const char* name;
    bool noRight;
    int status;
  } cases[] = {{"complete", false, kExitComplete}, {"no Right!", true, kExitFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions options;
    options.noRight = c.noRight;
    StartProjector(options);
    const std::string list = MakeList();

    RunResult r = RunWith({"--console", "--port", "3", "--list", list, "--yes"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string>& s = r.screen;
    EXPECT_TRUE(HasLine(s, kQuestion));
    EXPECT_TRUE(HasLine(s, "[y/N] y"));
    EXPECT_TRUE(HasLine(s, upg::kDownloadingWait));
    EXPECT_TRUE(HasLine(s, "Downloading file 1 of 2"));
    EXPECT_TRUE(HasLine(s, "[##################################################] 100%"));
    // The tool burns the copy of the validated image taken before the uP transfer.
    const bool burned = true;
    EXPECT_EQ(HasLine(s, "Downloading file 2 of 2"), burned);
    const std::regex burnLine(
        "burning -c 3 -l VT5280_CFI_DRIVER\\.BIN -d 7 -b 115200 -p upgrader-run-[A-Za-z0-9]{6}/scaler_image\\.bin");
    EXPECT_EQ(std::any_of(s.begin(), s.end(), [&](const std::string& l) { return std::regex_match(l, burnLine); }),
              burned);
    // The burn shows as its live line, kept at its end; its dots stay
    // off the screen and go to isp-output.txt as the tool wrote them.
    EXPECT_EQ(std::any_of(s.begin(), s.end(), [](const std::string& l) {
      return l.rfind("Burning flash [####################] 100 %  0:00 left  Elapsed time: 00:0", 0) == 0;
    }), burned);
    EXPECT_EQ(r.out.find("Burning flash."), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(folder + "/isp-output.txt"), burned);
    if (burned) {
      EXPECT_NE(testfix::ReadText(folder + "/isp-output.txt").find("\nBurning flash...Done!\n"),
                std::string::npos);
    }
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), c.status == kExitComplete
                            ? std::string(kComplete)
                            : std::string("The upgrade reported an error and is not complete."));
    EXPECT_EQ(Count(r.out, kComplete), c.noRight ? 0u : 1u) << "status and box give one line";
    EXPECT_EQ(HasLine(s, upg::kUpDownloadFailed), c.noRight);
    EXPECT_EQ(HasLine(s, "The scaler software was burned, but the uP software was not confirmed: "
                         "the upgrade is not complete."),
              c.noRight);
    // The bar went up in whole percents, each drawn once.
    EXPECT_EQ(Count(r.out, "]  50%"), 1u);
    EXPECT_EQ(Count(r.out, "]  99%"), 1u);

    EXPECT_EQ(projector().receivedImage().size(), 262144u);
    EXPECT_EQ(projector().inIspMode(), burned);
    const std::string ini = testfix::ReadText(folder + "/settings.ini");
    EXPECT_NE(ini.find("COM=3"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FILE=" + list), std::string::npos) << ini;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ConsoleRunTest, AnythingButYesToTheQuestionSendsNothingMore) {
  StartProjector();
  // The remembered settings apply when no option names a port or a list.
  const std::string list = MakeList();
  testfix::WriteText(folder + "/settings.ini", "[RS232Set]\r\nCOM=3\r\n[PATH]\r\nFILE=" + list + "\r\n");
  for (const char* input : {"n\n", "", "maybe\n", "  \n"}) {
    SCOPED_TRACE(std::string("input '") + input + "'");
    const std::string before = projector().receivedText();
    RunResult r = RunWith({"--console"}, input);
    EXPECT_EQ(r.status, kExitDeclined) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.screen, kQuestion)) << r.out;
    // The run says why it ended rather than stopping at the prompt.
    ASSERT_FALSE(r.screen.empty());
    EXPECT_EQ(r.screen.back(), upg::kUpgradeDeclined);
    // Start-up pinged and checked the model; after the question nothing.
    const std::string sent = projector().receivedText().substr(before.size());
    EXPECT_EQ(Count(sent, "ky nop"), 1u) << sent;
    EXPECT_EQ(Count(sent, "op model.name ?"), 1u) << sent;
    EXPECT_EQ(sent.find("op dlmy"), std::string::npos) << sent;
    EXPECT_EQ(projector().receivedImage().size(), 0u);
  }
}

TEST_F(ConsoleRunTest, AnUpgradeRefusedBeforeSendingEndsWithStatusThree) {
  // The question was answered Yes, then a check before the first byte
  // refused: status 3, the message names the check, and the projector
  // never heard "op dlmy".
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> fault;  // returns the message
  } cases[] = {
      {"the flash driver missing",
       [](const std::string& folder) {
         fs::remove(folder + "/VT5280_CFI_DRIVER.BIN");
         return "The upgrade cannot start: the flash driver " + folder +
                "/VT5280_CFI_DRIVER.BIN cannot be read (No such file or directory). Nothing was "
                "sent to the projector.";
       }},
      {"the tool not executable",
       [](const std::string& folder) {
         fs::permissions(folder + "/vt5280isp", fs::perms::owner_read | fs::perms::owner_write);
         return "The upgrade cannot start: the scaler tool " + folder +
                "/vt5280isp cannot be run (Permission denied). Nothing was sent to the projector.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProjector();
    const std::string list = MakeList();
    const std::string message = c.fault(folder);
    RunResult r = RunWith({"--console", "--port", "3", "--list", list, "--yes"});
    EXPECT_EQ(r.status, kExitNotReady) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.screen, kQuestion)) << r.out;
    EXPECT_TRUE(HasLine(r.screen, message)) << r.out;
    EXPECT_EQ(projector().receivedText().find("op dlmy"), std::string::npos);
    EXPECT_EQ(projector().receivedImage().size(), 0u);
    EXPECT_TRUE(world->tool.starts().empty());
  }
}

TEST_F(ConsoleRunTest, ProblemsBeforeTheUpgradeEndWithUpgradeNotAvailable) {
  struct Case {
    const char* name;
    std::string model;
    bool missingPort;
    std::string message;
    std::string why;     // what the last line says kept "Upgrade SW" off
    std::string detail;  // the indented line below the message ("<list>": the list's path)
  } cases[] = {
      {"wrong model", "5480", false, upg::kModelMismatch,
       "the projector check on COM3 failed: Text file doesn't match the connected projector.",
       "The projector reports \"QM5480\"; the list is for model 2640 (its uP image <list>)."},
      {"missing port", "2640", true, upg::PortInvalidMessage("7"),
       "the port COM7 did not open", "COM7 (simulated): no such port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions options;
    options.model = c.model;
    StartProjector(options);
    world->sim.serial.presentPorts.erase(7);  // COM7 names no device
    const std::string list = MakeList();
    std::vector<std::string> args = {"--console", "--list", list, "--yes"};
    if (c.missingPort) args = {"--console", "--port", "7", "--list", list, "--yes"};

    RunResult r = RunWith(args);
    EXPECT_EQ(r.status, kExitNotReady) << r.out << r.err;
    EXPECT_EQ(Count(r.out, c.message + "\n"), 1u) << r.out;
    std::string detail = c.detail;
    if (const size_t at = detail.find("<list>"); at != std::string::npos)
      detail.replace(at, 6, folder + "/lists/up_2640.bin");
    EXPECT_EQ(Count(r.out, c.message + "\n  " + detail + "\n"), 1u) << r.out;
    EXPECT_TRUE(HasLine(r.screen, "\"Upgrade SW\" is not available (" + c.why +
                                      "): nothing was upgraded."))
        << r.out;
    EXPECT_FALSE(HasLine(r.screen, kQuestion));
    EXPECT_EQ(projector().receivedText().find("op dlmy"), std::string::npos);
    const std::string ini = testfix::ReadText(folder + "/settings.ini");
    EXPECT_EQ(ini.find("COM=7"), std::string::npos) << "a port that failed is not remembered";
    if (c.missingPort) {
      // "Open File" is off after the failed port: the list was not taken.
      EXPECT_TRUE(HasLine(r.screen, "\"Open File\" is not available; " + list + " was not opened."));
      EXPECT_EQ(ini.find("FILE="), std::string::npos) << ini;
    } else {
      EXPECT_NE(ini.find("FILE=" + list), std::string::npos) << ini;
    }
  }
}

// The last line names the check that kept "Upgrade SW" off when it was
// the list: none given, or one that failed its validation.
TEST_F(ConsoleRunTest, UpgradeNotAvailableSaysWhenTheListIsTheCulprit) {
  const struct {
    const char* name;
    bool badList;
    std::string why;  // "<list>": the list's path
  } cases[] = {
      {"no list", false, "no upgrade list was chosen; give one with --list"},
      {"list not valid", true,
       "the list <list> did not pass its check: Selected text file is not valid. Please select a "
       "valid file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartProjector();
    const std::string list = MakeList();
    if (c.badList)
      testfix::WriteText(list, "[uP]up_2640.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]0000\r\n"
                               "[CHECKSUM2]1fe0\r\n");
    std::vector<std::string> args = {"--console", "--yes"};
    if (c.badList) args = {"--console", "--list", list, "--yes"};
    RunResult r = RunWith(args);
    EXPECT_EQ(r.status, kExitNotReady) << r.out;
    std::string why = c.why;
    if (const size_t at = why.find("<list>"); at != std::string::npos) why.replace(at, 6, list);
    EXPECT_TRUE(HasLine(r.screen, "\"Upgrade SW\" is not available (" + why +
                                      "): nothing was upgraded."))
        << r.out;
    EXPECT_EQ(projector().receivedText().find("op dlmy"), std::string::npos);
  }
}

TEST_F(ConsoleRunTest, PortGivenIsTheOneStartUpOpensAndIsRememberedOnlyWhenItOpens) {
  // settings.ini remembers COM4, which names no device any more.
  struct Case {
    const char* name;
    const char* port;
    int status;
    std::string message;  // what the port dialog would say of it
    const char* remembered;
  } cases[] = {
      {"present port", "3", kExitComplete, "", "COM=3"},
      {"missing port", "9", kExitNotReady, upg::PortInvalidMessage("9"),
       "COM=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProjector();
    world->sim.serial.presentPorts.erase(4);
    world->sim.serial.presentPorts.erase(9);
    const std::string list = MakeList();
    testfix::WriteText(folder + "/settings.ini", "[RS232Set]\r\nCOM=4\r\n");

    RunResult r = RunWith({"--console", "--port", c.port, "--list", list, "--yes"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.find("COM4"), std::string::npos) << "the stale port is never tried\n" << r.out;
    if (!c.message.empty()) {
      EXPECT_EQ(Count(r.out, c.message + "\n"), 1u) << r.out;
    }
    const std::string ini = testfix::ReadText(folder + "/settings.ini");
    EXPECT_NE(ini.find(c.remembered), std::string::npos) << ini;
  }
}

// The verify options choose the tool's check and are remembered; a burn
// the check fails twice ends with the system's message and, indented below
// it, what the tool said.
TEST_F(ConsoleRunTest, VerifyOptionChoosesTheCheckAndAFailedCheckIsNamedBelowTheMessage) {
  struct Case {
    const char* option;
    const char* toolOption;
    const char* remembered;
    int status;  // both runs end with it
    const char* detail;
  } cases[] = {
      {"--verify", "-v", "VERIFY=data", 5,
       "  vt5280isp ended with status 5: data verification failed (the flash differs from the image)."},
      {"--verify-checksum", "-x", "VERIFY=checksum", 6,
       "  vt5280isp ended with status 6: checksum verification failed (the flash differs from the "
       "image)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    StartProjector();
    world->tool.script({{StartResult::Started, 1500, false, SimToolRun::FailureLog(), c.status},
                        {StartResult::Started, 1500, false, SimToolRun::FailureLog(), c.status}});
    const std::string list = MakeList();

    RunResult r = RunWith({"--console", "--port", "3", "--list", list, "--yes", c.option});
    EXPECT_EQ(r.status, kExitFailed) << r.out << r.err;
    ASSERT_EQ(world->tool.starts().size(), 2u);
    const std::vector<std::string>& args = world->tool.starts()[0].args;
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], c.toolOption);
    const auto failed = std::find(r.screen.begin(), r.screen.end(), upg::kCommFailed);
    ASSERT_NE(failed, r.screen.end()) << r.out;
    ASSERT_NE(failed + 1, r.screen.end());
    EXPECT_EQ(failed[1], c.detail);
    EXPECT_EQ(Count(r.out, upg::kCommFailed), 1u) << r.out;
    EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find(c.remembered), std::string::npos);
  }
}

// A stop (Ctrl-C) in the middle of the upgrade: the console says once that
// it is not complete, whichever half was running, and ends with 130.
TEST_F(ConsoleRunTest, StopSaysOnceThatTheUpgradeIsNotComplete) {
  struct Case {
    const char* name;
    bool duringBurn;  // else during the uP transfer
  } cases[] = {{"uP transfer", false}, {"burn", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProjector();
    const std::string list = MakeList();
    bool asked = false;
    world->sim.loop.startTimer(100, [&] {
      const bool now = c.duringBurn ? !world->tool.starts().empty()
                                    : projector().receivedImage().size() >= 100000;
      if (now && !asked && world->events) {
        asked = true;
        world->events->stopRequested(2);
      }
    });

    RunResult r = RunWith({"--console", "--port", "3", "--list", list, "--yes"});
    EXPECT_TRUE(asked);
    EXPECT_EQ(r.status, kExitStopped) << r.out;
    EXPECT_EQ(Count(r.out, upg::kUpgradeStopped), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "Download complete."), 0u) << r.out;
    EXPECT_EQ(projector().receivedImage().size() == 262144u, c.duringBurn);
    EXPECT_EQ(HasLine(r.screen, "Downloading file 2 of 2"), c.duringBurn);
    // The live line stays above the stop's line, as it last was, and is
    // not drawn again below it.
    ASSERT_GE(r.screen.size(), 2u) << r.out;
    EXPECT_EQ(r.screen.back(), upg::kUpgradeStopped) << r.out;
    const std::string& live = r.screen[r.screen.size() - 2];
    EXPECT_EQ(live.rfind(c.duringBurn ? "Connecting" : "[#", 0), 0u) << r.out;
  }
}

TEST_F(ConsoleRunTest, BadCommandLineIsAUsageErrorAndTouchesNothing) {
  StartProjector();
  RunResult r = RunWith({"--console", "--port", "x"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.err, "upgrader: --port: 'x' is no COM port number from 1 to 255\nsee upgrader --help\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(folder + "/settings.ini"));
  EXPECT_EQ(projector().receivedText(), "");
}

// A system that keeps the PC awake when asked, or refuses with `refusal`,
// and what it was asked.
class FakeSleepInhibitor : public SleepInhibitor {
 public:
  std::string refusal;
  int asked = 0, releases = 0;
  std::string why;

 protected:
  std::string acquire(const std::string& reason) override {
    ++asked;
    why = reason;
    return refusal;
  }
  void letGo() override { ++releases; }
};

TEST_F(ConsoleRunTest, PcStaysAwakeForTheWholeUpgradeAndIsLetGoAtEveryEnd) {
  const std::string refusedLine = StayAwakeRefusedMessage("logind refused: not on a seat");
  struct Case {
    const char* name;
    bool noRight = false;        // the uP half fails
    bool stopAtBurn = false;     // SIGINT as the burn begins
    bool stayAwake = true;       // no --no-stay-awake
    bool withList = true;        // no list: "Upgrade SW" never becomes available
    const char* refusal = "";
    int status;
    int asked, releases;
    bool heldAtBurn;
  } cases[] = {
      {"complete", false, false, true, true, "", kExitComplete, 1, 1, true},
      // The uP half not confirmed: the scaler is still burned, awake.
      {"uP half failed", true, false, true, true, "", kExitFailed, 1, 1, true},
      {"stopped during the burn", false, true, true, true, "", kExitStopped, 1, 1, true},
      {"--no-stay-awake", false, false, false, true, "", kExitComplete, 0, 0, false},
      {"not ready", false, false, true, false, "", kExitNotReady, 0, 0, false},
      {"refused", false, false, true, true, "logind refused: not on a seat", kExitComplete, 1, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions options;
    options.noRight = c.noRight;
    StartProjector(options);
    FakeSleepInhibitor inhibitor;
    inhibitor.refusal = c.refusal;
    awake = &inhibitor;
    bool heldAtBurn = false;
    world->talking.started = [&] {
      heldAtBurn = inhibitor.held();
      if (c.stopAtBurn && world->events) world->events->stopRequested(SIGINT);
    };
    std::vector<std::string> args = {"--console", "--port", "3", "--yes"};
    if (c.withList) args.insert(args.end(), {"--list", MakeList()});
    if (!c.stayAwake) args.push_back("--no-stay-awake");

    RunResult r = RunWith(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(inhibitor.asked, c.asked);
    EXPECT_EQ(inhibitor.releases, c.releases);
    EXPECT_FALSE(inhibitor.held()) << "still held after the run";
    EXPECT_EQ(heldAtBurn, c.heldAtBurn);
    if (c.asked > 0) {
      EXPECT_EQ(inhibitor.why, kStayAwakeWhy);
    }
    // A refusal is said once, on a line of its own, and the upgrade goes on.
    EXPECT_EQ(std::count(r.screen.begin(), r.screen.end(), refusedLine), *c.refusal ? 1 : 0)
        << r.out;
    EXPECT_EQ(projector().receivedImage().size(), c.withList ? 262144u : 0u);
  }
  awake = nullptr;
}

}  // namespace
}  // namespace upg::console
