// The shipped program's console front end as a process: --console is
// dispatched before any window exists, so it runs with no display at all,
// here against the emulated projector on a pty.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <QJsonDocument>
#include <QJsonObject>

#include "sim/projector/pty_projector.h"
#include "tests/support/temp_folder.h"
#include "upgrader/console/console_main.h"
#include "upgrader/console/tests/console_screen.h"
#include "upgrader/package/tests/list_fixture.h"
#include "upgrader/common/messages.h"

namespace upg::console {
namespace {

namespace fs = std::filesystem;
using testing::Screen;

constexpr const char* kQuestion =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM "
    "and DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?";

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ConsoleProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder + "/ports");
    projector = std::make_unique<sim::PtyProjector>();
    fs::create_symlink(projector->slavePath, folder + "/ports/COM3");
  }
  void TearDown() override { projector.reset(); }
  // A valid list in folder/lists whose uP image is named for model 2640.
  std::string MakeList() {
    const std::string dir = folder + "/lists";
    fs::create_directories(dir);
    testfix::WriteImage(dir + "/up_2640.bin", 262144, std::vector<uint8_t>(32, 0xFF));
    testfix::WriteImage(dir + "/scaler.bin", 2500000, std::vector<uint8_t>(32, 0xFF));
    const std::string list = dir + "/upgrade.txt";
    testfix::WriteText(list, "[uP]up_2640.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]1FE0\r\n[CHECKSUM2]1fe0\r\n");
    return list;
  }

  // Runs a copy of the shipped program in the folder (its folder is the
  // program folder) with folder/stdin.txt as its input and `env` added to
  // its environment, through `launcher` (setpriv and its options) when one
  // is given; its status.
  int run(std::vector<std::string> args, const std::string& outPath,
          std::vector<std::string> env = {}, std::vector<std::string> launcher = {}) {
    const std::string program = folder + "/upgrader";
    if (!fs::exists(program)) fs::copy_file(UPGRADER_PROGRAM, program);
    // Everything the child needs is made before the fork: the projector's
    // thread may hold a lock that the child would wait for forever.
    launcher.push_back(program);
    args.insert(args.begin(), launcher.begin() + 1, launcher.end());
    std::string name = launcher.front(), inPath = folder + "/stdin.txt";
    std::vector<char*> argv{name.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.
    env.insert(env.begin(), "PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int in = ::open(inPath.c_str(), O_RDONLY);
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(name.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  testsupport::TempFolder temp{"console_program_test"};
  std::string folder = temp.path().string();
  std::unique_ptr<sim::PtyProjector> projector;
};

TEST_F(ConsoleProgramTest, ProgramRunsTheConsoleWithoutADisplay) {
  const std::string list = MakeList();
  testfix::WriteText(folder + "/stdin.txt", "n\n");

  const std::string outPath = folder + "/out.txt";
  EXPECT_EQ(run({"--console", "--port", "3", "--list", list}, outPath), kExitDeclined);
  std::vector<std::string> s = Screen(testfix::ReadText(outPath));
  EXPECT_TRUE(HasLine(s, kQuestion)) << testfix::ReadText(outPath);
  EXPECT_TRUE(HasLine(s, "[y/N] n")) << testfix::ReadText(outPath);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), upg::kUpgradeDeclined);
  EXPECT_EQ(projector->received().find("op dlmy"), std::string::npos);
  EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find("FILE=" + list), std::string::npos);

  EXPECT_EQ(run({"--help"}, outPath), 0);
  const std::string help = testfix::ReadText(outPath);
  for (const char* word : {"--console", "--port N", "--list FILE", "--yes"})
    EXPECT_NE(help.find(word), std::string::npos) << word << "\n" << help;
}

// A command line the program cannot use is told in its one line and where
// the help is, not the whole help text; nothing is sent or written.
TEST_F(ConsoleProgramTest, AUsageErrorIsOneLineAndWhereTheHelpIs) {
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--bogus"}, "upgrader: unknown option '--bogus'"},
      {{"--console", "--port", "x"}, "upgrader: --port: 'x' is no COM port number from 1 to 255"},
      {{"--console", "--ports", "3,4"}, "upgrader: a run over several ports needs --list FILE, --yes and the ports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(run(c.args, outPath), kExitUsage);
    EXPECT_EQ(testfix::ReadText(outPath), c.line + "\nsee upgrader --help\n");
  }
  EXPECT_EQ(projector->received(), "");
  EXPECT_FALSE(fs::exists(folder + "/settings.ini"));
}

// --list-ports over a device tree of the test's own: the COM numbers that
// resolve (the program folder's ports/COM3 is the projector's pty), then
// the adapter that has none, with the line that gives it one in the
// folder in use. Nothing is opened or written.
TEST_F(ConsoleProgramTest, ListPortsNamesEveryPortAndTheLinkLineOfAnAdapterWithoutOne) {
  const std::string dev = folder + "/dev", state = folder + "/state";
  fs::create_directories(dev + "/serial/by-id");
  fs::create_directories(state);
  for (const char* d : {"ttyS0", "ttyUSB0"}) testfix::WriteText(dev + "/" + d, "");
  fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  const std::string byId = dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
  struct Case {
    std::vector<std::string> args;
    std::string linkLine;
  } cases[] = {
      {{"--console", "--list-ports"}, "    ln -s " + byId + " " + folder + "/ports/COM2"},
      {{"--console", "--list-ports", "--folder", state},
       "    mkdir -p " + state + "/ports && ln -s " + byId + " " + state + "/ports/COM2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ASSERT_EQ(run(c.args, outPath, {"UPGRADER_DEV_FOLDER=" + dev}), 0) << testfix::ReadText(outPath);
    const std::vector<std::string> expected = {
        "COM1   " + dev + "/ttyS0",
        "COM3   " + folder + "/ports/COM3 -> " + projector->slavePath,
        "Serial devices with no COM number yet:",
        "  " + dev + "/ttyUSB0 (usb-FTDI_FT232R_A1-if00-port0)",
        c.linkLine,
    };
    EXPECT_EQ(Screen(testfix::ReadText(outPath)), expected);
  }
  EXPECT_EQ(projector->received(), "");
  EXPECT_FALSE(fs::exists(folder + "/settings.ini"));
  EXPECT_FALSE(fs::exists(state + "/ports"));
}

// An adapter's name comes from the adapter itself (udev's by-id link is
// made of its USB strings): --list-ports prints it with its control
// characters escaped, so that nothing in it acts on the terminal.
TEST_F(ConsoleProgramTest, ListPortsEscapesControlCharactersInADescription) {
  const std::string dev = folder + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  testfix::WriteText(dev + "/ttyUSB0", "");
  fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-Evil\x1b[2J\x1b]0;x\x07-if00-port0");
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  ASSERT_EQ(run({"--console", "--list-ports"}, outPath, {"UPGRADER_DEV_FOLDER=" + dev}), 0)
      << testfix::ReadText(outPath);
  const std::string out = testfix::ReadText(outPath);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_NE(out.find("  " + dev + "/ttyUSB0 (usb-Evil\\x1b[2J\\x1b]0;x\\x07-if00-port0)"), std::string::npos)
      << out;
}

// --list-ports as a user who may write neither the program folder nor the
// devices: it only looks, so the user's own folder is named in the link
// line but not made, and each device this user cannot open says so, with
// the group that can where its group may.
TEST_F(ConsoleProgramTest, ListPortsWritesNothingAndMarksWhatThisUserCannotOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the upgrader as nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to run as nobody";
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  const group* dialout = getgrnam("dialout");
  ASSERT_TRUE(nobody && nogroup && dialout);
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nogroupGid = nogroup->gr_gid, dialoutGid = dialout->gr_gid;

  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);  // the program folder: root's
  const std::string dev = folder + "/dev", home = folder + "/home";
  fs::create_directories(dev);
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), nobodyUid, nogroupGid), 0);
  const struct {
    const char* name;
    mode_t mode;
    gid_t group;
  } devices[] = {{"ttyS0", 0600, 0}, {"ttyS1", 0660, dialoutGid}, {"ttyS3", 0666, 0}, {"ttyUSB0", 0660, dialoutGid}};
  for (const auto& d : devices) {
    const std::string path = dev + "/" + d.name;
    testfix::WriteText(path, "");
    ASSERT_EQ(chown(path.c_str(), 0, d.group), 0);
    ASSERT_EQ(chmod(path.c_str(), d.mode), 0);
  }
  ASSERT_EQ(chmod(projector->slavePath.c_str(), 0600), 0);
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  testfix::WriteText(outPath, "");
  fs::copy_file(UPGRADER_PROGRAM, folder + "/upgrader");
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(folder)) before.insert(e.path().filename());

  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                             "--clear-groups"};
  ASSERT_EQ(run({"--console", "--list-ports"}, outPath,
                {"UPGRADER_DEV_FOLDER=" + dev, "HOME=" + home}, asNobody),
            0)
      << testfix::ReadText(outPath);
  const std::string denied = " (this user cannot open it: Permission denied)";
  const std::string forDialout = " (this user cannot open it: Permission denied; members of the group dialout can)";
  const std::string mine = home + "/.local/state/projector-upgrade";
  const std::vector<std::string> expected = {
      "COM1   " + dev + "/ttyS0" + denied,
      "COM2   " + dev + "/ttyS1" + forDialout,
      "COM3   " + folder + "/ports/COM3 -> " + projector->slavePath + denied,
      "COM4   " + dev + "/ttyS3",
      "Serial devices with no COM number yet:",
      "  " + dev + "/ttyUSB0" + forDialout,
      "    mkdir -p " + mine + "/ports && ln -s " + dev + "/ttyUSB0 " + mine + "/ports/COM5",
  };
  EXPECT_EQ(Screen(testfix::ReadText(outPath)), expected);

  ASSERT_EQ(run({"--console", "--list-ports", "--events"}, outPath,
                {"UPGRADER_DEV_FOLDER=" + dev, "HOME=" + home}, asNobody),
            0);
  std::vector<std::string> problems;
  std::istringstream lines(testfix::ReadText(outPath));
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    problems.push_back(o["open_problem"].isNull() ? "-" : o["open_problem"].toString().toStdString());
  }
  EXPECT_EQ(problems, (std::vector<std::string>{"Permission denied",
                                                "Permission denied; members of the group dialout can",
                                                "Permission denied", "-",
                                                "Permission denied; members of the group dialout can"}));

  // Nothing made in the user's home, nothing left in the program folder.
  EXPECT_TRUE(fs::is_empty(home));
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(folder)) after.insert(e.path().filename());
  EXPECT_EQ(after, before);
  EXPECT_EQ(projector->received(), "");
}

// --list-ports --events: one "port" event a line for each port of the list
// (no --yes needed: nothing is asked), a port's COM number or null, the
// device it opens or null when it leads nowhere, its description and, for
// an adapter with no number, the line that gives it one.
TEST_F(ConsoleProgramTest, ListPortsWithEventsWritesOnePortEventEach) {
  const std::string dev = folder + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  for (const char* d : {"ttyS0", "ttyUSB0"}) testfix::WriteText(dev + "/" + d, "");
  const std::string byId = dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
  fs::create_symlink("../../ttyUSB0", byId);
  fs::create_symlink(folder + "/gone/ttyUSB7", folder + "/ports/COM9");
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  ASSERT_EQ(run({"--console", "--list-ports", "--events"}, outPath, {"UPGRADER_DEV_FOLDER=" + dev}), 0)
      << testfix::ReadText(outPath);

  const QJsonValue null;
  struct Expected {
    QJsonValue com, device;
    std::string description;
    QJsonValue linkCommand;
  } expected[] = {
      {1, QString::fromStdString(dev + "/ttyS0"), dev + "/ttyS0", null},
      {3, QString::fromStdString(fs::canonical(projector->slavePath).string()),
       folder + "/ports/COM3 -> " + projector->slavePath, null},
      {9, null, folder + "/ports/COM9 -> " + folder + "/gone/ttyUSB7 (missing: no such device)", null},
      {null, QString::fromStdString(dev + "/ttyUSB0"), dev + "/ttyUSB0 (usb-FTDI_FT232R_A1-if00-port0)",
       QString::fromStdString("ln -s " + byId + " " + folder + "/ports/COM2")},
  };
  const std::string out = testfix::ReadText(outPath);
  std::istringstream lines(out);
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    SCOPED_TRACE(line);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_LT(i, std::size(expected));
    EXPECT_EQ(o["schema"], 1);
    EXPECT_EQ(o["type"], "port");
    EXPECT_TRUE(std::regex_match(o["time"].toString().toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(o["com"], expected[i].com);
    EXPECT_EQ(o["device"], expected[i].device);
    EXPECT_EQ(o["description"].toString().toStdString(), expected[i].description);
    EXPECT_EQ(o["link_command"], expected[i].linkCommand);
  }
  EXPECT_EQ(i, std::size(expected)) << out;
  EXPECT_EQ(projector->received(), "");
}

// Each upgrade the console starts leaves its line in history.jsonl of the
// folder in use, and --history N prints the last N of them as a table. The
// upgrades here are refused before anything is sent (no ISP tool beside
// the program), so none costs the uP transfer.
TEST_F(ConsoleProgramTest, HistoryKeepsEachUpgradeAndPrintsTheLastOnesAsATable) {
  const std::string list = MakeList();
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt", history = folder + "/history.jsonl";
  const std::vector<std::string> upgrade = {"--console", "--port", "3", "--list", list, "--yes"};
  ASSERT_EQ(run(upgrade, outPath), kExitNotReady) << testfix::ReadText(outPath);
  const std::string first = testfix::ReadText(history);
  ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  for (const std::string& field :
       {std::string("{\"schema\":1,\"start\":\"20"), std::string("\"front_end\":\"console\""),
        "\"port\":3,\"device\":\"" + folder + "/ports/COM3\"", "\"list\":\"" + list + "\"",
        std::string("\"name\":\"up_2640.bin\",\"size\":262144,\"sha256\":\""),
        std::string("\"name\":\"scaler.bin\",\"size\":2500000"),
        std::string("\"tool_attempts\":0"), std::string("\"outcome\":\"refused\"")})
    EXPECT_NE(first.find(field), std::string::npos) << field << "\nnot in\n" << first;

  // A line the program cannot read (another program's, a later schema)
  // is left out and counted; the next upgrade goes after it.
  std::ofstream(history, std::ios::app | std::ios::binary)
      << "not json\n{\"schema\":2,\"outcome\":\"completed\"}\n";
  ASSERT_EQ(run(upgrade, outPath), kExitNotReady);
  const std::string all = testfix::ReadText(history);
  EXPECT_EQ(all.substr(0, first.size()), first);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4);

  const std::string header =
      "End (UTC)            Front end     Port    Model    Verify    Tool  Repeated  Outcome    uP image";
  const std::regex row(
      "20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  console       COM3    -        none      "
      "0     0         refused    up_2640.bin");
  struct Case {
    std::string count;
    size_t rows;
  } cases[] = {{"1", 1}, {"5", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(run({"--console", "--history", c.count}, outPath), 0);
    const std::vector<std::string> s = Screen(testfix::ReadText(outPath));
    ASSERT_EQ(s.size(), 1 + 2 * c.rows + 1) << testfix::ReadText(outPath);
    EXPECT_EQ(s[0], header);
    for (size_t r = 0; r < c.rows; ++r) {
      EXPECT_TRUE(std::regex_match(s[1 + 2 * r], row)) << s[1 + 2 * r];
      EXPECT_EQ(s[2 + 2 * r].rfind("    The upgrade cannot start: the scaler tool ", 0), 0u) << s[2 + 2 * r];
    }
    EXPECT_EQ(s.back(), "2 lines of " + history + " could not be read and are left out.");
  }
  // The history is read, never written.
  EXPECT_EQ(testfix::ReadText(history), all);

  const std::string empty = folder + "/empty";
  fs::create_directories(empty);
  ASSERT_EQ(run({"--console", "--history", "3", "--folder", empty}, outPath), 0);
  EXPECT_EQ(testfix::ReadText(outPath), "No upgrade is recorded in " + empty + "/history.jsonl.\n");

  // A folder named with a control sequence is shown with it escaped, in
  // every message that names the history.
  const std::string odd = folder + "/odd\x1b]0;x\x07";
  const std::string oddShown = folder + "/odd\\x1b]0;x\\x07/history.jsonl";
  fs::create_directories(odd);
  ASSERT_EQ(run({"--console", "--history", "3", "--folder", odd}, outPath), 0);
  EXPECT_EQ(testfix::ReadText(outPath), "No upgrade is recorded in " + oddShown + ".\n");
  testfix::WriteText(odd + "/history.jsonl", "no line of this schema\n");
  ASSERT_EQ(run({"--console", "--history", "3", "--folder", odd}, outPath), 0);
  const std::string said = testfix::ReadText(outPath);
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_NE(said.find("1 line of " + oddShown + " could not be read and is left out."), std::string::npos)
      << said;
}

#ifndef UPGRADER_PROGRAM_HAS_WINDOWS
// A build without the widget front end: the program is the console alone.
TEST_F(ConsoleProgramTest, WithoutTheWindowProgramOnlyTheConsoleRuns) {
  testfix::WriteText(folder + "/stdin.txt", "");
  const std::string outPath = folder + "/out.txt";
  EXPECT_EQ(run({}, outPath), kExitUsage);
  const std::string out = testfix::ReadText(outPath);
  EXPECT_NE(out.find("the window program is not built in"), std::string::npos) << out;
  EXPECT_EQ(projector->received(), "");
  EXPECT_EQ(run({"--version"}, outPath), 0);
  EXPECT_EQ(testfix::ReadText(outPath).rfind("upgrader ", 0), 0u);
}
#endif

}  // namespace
}  // namespace upg::console
