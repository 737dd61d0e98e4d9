// The console front end end to end: RunConsole over the real serial
// control on a pty with the emulated projector behind it, the real process
// host starting a scripted ISP tool, and settings.ini in a temporary
// program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "upgrader/tests/list_fixture.h"
#include "upgrader/console/console_main.h"
#include "upgrader/console/tests/console_screen.h"
#include "sim/projector/pty_projector.h"

namespace upg::console {
namespace {

namespace fs = std::filesystem;
using testing::Contents;
using sim::PtyProjector;
using testing::Screen;

constexpr const char* kComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";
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

struct RunResult {
  int status = -1;
  std::string out, err;
  std::vector<std::string> screen;
};

class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/console_run_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    fs::create_directories(folder + "/ports");
  }
  void TearDown() override {
    projector.reset();
    fs::remove_all(folder);
  }
  void StartProjector(sim::ProjectorOptions options = {}) {
    projector = std::make_unique<PtyProjector>(std::move(options));
    fs::create_symlink(projector->slavePath, folder + "/ports/COM3");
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
  // The ISP tool: says what it was given, writes a partial line, then the
  // mark of a successful run in its log.
  void MakeTool() {
    const std::string tool = folder + "/vt5280isp";
    testfix::WriteText(tool,
              "#!/bin/sh\n"
              "echo \"burning $*\"\n"
              "printf 'Burning flash.'; sleep 0.6; printf '..'; sleep 0.6; printf 'Done!\\n'\n"
              "printf '\\r\\nCommand: 0503 0000 fafd ' > log.txt\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  RunResult RunWith(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string inPath = folder + "/stdin.txt";
    testfix::WriteText(inPath, input);
    const int in = ::open(inPath.c_str(), O_RDONLY);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult r;
    r.status = RunConsole(args, ConsoleIo{in, out, err, folder});
    r.out = Contents(out);
    r.err = Contents(err);
    r.screen = Screen(r.out);
    std::fclose(out);
    std::fclose(err);
    ::close(in);
    return r;
  }

  std::string folder;
  std::unique_ptr<PtyProjector> projector;
};

TEST_F(ConsoleRunTest, UpgradeRunsToTheEndAndRemembersPortAndList) {
  // A projector that never says "Right!" did not take the uP image: the
  // upgrade ends there, without burning the scaler, and is no success.
  struct Case {
    const char* name;
    bool noRight;
    int status;
  } cases[] = {{"complete", false, kExitComplete}, {"no Right!", true, kExitFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    projector.reset();
    fs::remove_all(folder);
    fs::create_directories(folder + "/ports");
    sim::ProjectorOptions options;
    options.noRight = c.noRight;
    StartProjector(options);
    MakeTool();
    const std::string list = MakeList();

    RunResult r = RunWith({"--console", "--port", "3", "--list", list, "--yes"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string>& s = r.screen;
    EXPECT_TRUE(HasLine(s, kQuestion));
    EXPECT_TRUE(HasLine(s, "[y/N] y"));
    EXPECT_TRUE(HasLine(s, "Downloading, please wait ..."));
    EXPECT_TRUE(HasLine(s, "Downloading file 1 of 2"));
    EXPECT_TRUE(HasLine(s, "[##################################################] 100%"));
    // The tool burns the copy of the validated image taken before the uP transfer.
    const bool burned = !c.noRight;
    EXPECT_EQ(HasLine(s, "Downloading file 2 of 2"), burned);
    EXPECT_EQ(HasLine(s, "burning -c 3 -l VT5280_CFI_DRIVER.BIN -d 7 -b 115200 -p " + folder +
                             "/scaler_image.bin"),
              burned);
    EXPECT_EQ(HasLine(s, "Burning flash...Done!"), burned);
    EXPECT_EQ(std::any_of(s.begin(), s.end(), [](const std::string& l) {
      return l.size() == 19 && l.rfind("Elapsed time: 00:0", 0) == 0;
    }), burned);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), c.status == kExitComplete
                            ? std::string(kComplete)
                            : std::string("The upgrade reported an error and is not complete."));
    EXPECT_EQ(Count(r.out, kComplete), burned ? 1u : 0u) << "status and box give one line";
    EXPECT_EQ(HasLine(s, "ERROR: uP software download failed!"), c.noRight);
    // The bar went up in whole percents, each drawn once.
    EXPECT_EQ(Count(r.out, "]  50%"), 1u);
    EXPECT_EQ(Count(r.out, "]  99%"), 1u);

    EXPECT_EQ(projector->imageBytes(), 262144u);
    EXPECT_EQ(projector->inIspMode(), burned);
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
    const std::string before = projector->received();
    RunResult r = RunWith({"--console"}, input);
    EXPECT_EQ(r.status, kExitDeclined) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.screen, kQuestion)) << r.out;
    // Start-up pinged and checked the model; after the question nothing.
    const std::string sent = projector->received().substr(before.size());
    EXPECT_EQ(Count(sent, "ky nop"), 1u) << sent;
    EXPECT_EQ(Count(sent, "op model.name ?"), 1u) << sent;
    EXPECT_EQ(sent.find("op dlmy"), std::string::npos) << sent;
    EXPECT_EQ(projector->imageBytes(), 0u);
  }
}

TEST_F(ConsoleRunTest, ProblemsBeforeTheUpgradeEndWithUpgradeNotAvailable) {
  struct Case {
    const char* name;
    std::string model;
    bool missingPort;
    std::string message;
  } cases[] = {
      {"wrong model", "5480", false, "Text file doesn't match the connected projector."},
      {"missing port", "2640", true, "COM7 is invalid. Please select an available RS232 port."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    projector.reset();
    fs::remove_all(folder);
    fs::create_directories(folder + "/ports");
    sim::ProjectorOptions options;
    options.model = c.model;
    StartProjector(options);
    fs::create_symlink("/nonexistent/ttyQ7", folder + "/ports/COM7");
    const std::string list = MakeList();
    std::vector<std::string> args = {"--console", "--list", list, "--yes"};
    if (c.missingPort) args = {"--console", "--port", "7", "--list", list, "--yes"};

    RunResult r = RunWith(args);
    EXPECT_EQ(r.status, kExitNotReady) << r.out << r.err;
    EXPECT_EQ(Count(r.out, c.message + "\n"), 1u) << r.out;
    EXPECT_TRUE(HasLine(r.screen, "\"Upgrade SW\" is not available: nothing was upgraded."));
    EXPECT_FALSE(HasLine(r.screen, kQuestion));
    EXPECT_EQ(projector->received().find("op dlmy"), std::string::npos);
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

TEST_F(ConsoleRunTest, BadCommandLineIsAUsageErrorAndTouchesNothing) {
  StartProjector();
  RunResult r = RunWith({"--console", "--port", "x"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("--port needs a port number"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Usage: upgrader --console"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(folder + "/settings.ini"));
  EXPECT_EQ(projector->received(), "");
}

#ifdef UPGRADER_PROGRAM
// The shipped program: --console is dispatched before any window exists, so
// it runs with no display at all and reads its answer from standard input.
TEST_F(ConsoleRunTest, ProgramRunsTheConsoleWithoutADisplay) {
  StartProjector();
  const std::string list = MakeList();
  const std::string program = folder + "/upgrader";  // its folder is the program folder
  fs::copy_file(UPGRADER_PROGRAM, program);
  testfix::WriteText(folder + "/stdin.txt", "n\n");

  auto run = [&](std::vector<std::string> args, const std::string& outPath) {
    // Everything the child needs is made before the fork: the projector's
    // thread may hold a lock that the child would wait for forever.
    std::string name = program, inPath = folder + "/stdin.txt";
    std::vector<char*> argv{name.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};  // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
    pid_t pid = fork();
    if (pid == 0) {
      int in = ::open(inPath.c_str(), O_RDONLY);
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(name.c_str(), argv.data(), envp);
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };

  const std::string outPath = folder + "/out.txt";
  EXPECT_EQ(run({"--console", "--port", "3", "--list", list}, outPath), kExitDeclined);
  std::vector<std::string> s = Screen(testfix::ReadText(outPath));
  EXPECT_TRUE(HasLine(s, kQuestion)) << testfix::ReadText(outPath);
  EXPECT_TRUE(HasLine(s, "[y/N] n")) << testfix::ReadText(outPath);
  EXPECT_EQ(projector->received().find("op dlmy"), std::string::npos);
  EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find("FILE=" + list), std::string::npos);

  EXPECT_EQ(run({"--help"}, outPath), 0);
  const std::string help = testfix::ReadText(outPath);
  for (const char* word : {"--console", "--port N", "--list FILE", "--yes"})
    EXPECT_NE(help.find(word), std::string::npos) << word << "\n" << help;
}
#endif

}  // namespace
}  // namespace upg::console
