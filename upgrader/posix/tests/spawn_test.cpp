// The POSIX child start that the ISP tool and a fleet's port runs share,
// against /bin/sh scripts in a temporary folder.
#include "upgrader/posix/spawn.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace upg {
namespace {

class SpawnTest : public ::testing::Test {
 protected:

  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), mode);
    return path;
  }

  // The text of `path` once it holds a whole line, within five seconds.
  static std::string lineOf(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      std::string line;
      if (std::getline(in, line) && in.good()) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  testsupport::TempFolder folder_{"spawn_test"};
  const std::string dir_ = folder_.path().string();
};

// The process group of `pid`, from /proc.
pid_t GroupOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0, group = 0;
  rest >> state >> parent >> group;
  return group;
}

// A parent that starts the child and is then SIGKILLed: the child gets the
// death signal its starter chose (a run's SIGTERM lets it stop its tool
// and record the stop; the tool's SIGKILL cannot be caught), and a child
// asked for a group of its own leads one.
TEST_F(SpawnTest, TheChildGetsItsStartersDeathSignalAndItsOwnGroupWhenAsked) {
  struct Case {
    int signal;
    bool ownGroup;
    const char* heard;  // what the child's trap wrote, if anything
  };
  for (const Case& c : {Case{SIGTERM, true, "TERM"}, Case{SIGKILL, false, ""}}) {
    SCOPED_TRACE(c.signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    const std::string pidFile = dir_ + "/child.pid", heardFile = dir_ + "/heard.txt";
    fs::remove(pidFile);
    fs::remove(heardFile);
    const std::string child = script("child", "trap 'echo TERM > heard.txt; exit 0' TERM\n"
                                              "echo $$ > child.pid.tmp && mv child.pid.tmp child.pid\n"
                                              "while :; do sleep 0.05; done\n");
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      const Spawned s = Spawn({child, {}, dir_, -1, c.signal, c.ownGroup});
      if (s.error != 0) _exit(3);
      for (;;) pause();
    }
    const std::string pidText = lineOf(pidFile);
    const pid_t childPid = pidText.empty() ? -1 : std::stoi(pidText);
    ASSERT_GT(childPid, 0) << "the child never ran";
    EXPECT_EQ(GroupOf(childPid) == childPid, c.ownGroup);
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
      // Gone, or a zombie its new parent has not reaped yet.
      std::ifstream stat("/proc/" + std::to_string(childPid) + "/stat");
      std::string text;
      ended = !std::getline(stat, text) || text[text.rfind(')') + 2] == 'Z';
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) kill(childPid, SIGKILL);
    EXPECT_TRUE(ended) << "the child runs on without its parent";
    if (*c.heard)
      EXPECT_EQ(lineOf(heardFile), c.heard);
    else
      EXPECT_FALSE(fs::exists(heardFile));
  }
}

// A start that fails in the child is told by the errno of its step, never
// as a child that started: a missing working folder, a program that cannot
// be run, a start from a thread that may end before the child.
TEST_F(SpawnTest, AFailedStartIsToldWithTheErrnoOfItsStep) {
  const std::string runs = script("runs", "exit 0\n"), plain = script("plain", "exit 0\n", 0644);
  struct Case {
    const char* what;
    SpawnPlan plan;
    int error;
  };
  for (const Case& c : {Case{"no working folder", {runs, {}, dir_ + "/missing", -1, SIGKILL, false}, ENOENT},
                        Case{"not executable", {plain, {}, dir_, -1, SIGKILL, false}, EACCES},
                        Case{"no such program", {dir_ + "/none", {}, dir_, -1, SIGTERM, true}, ENOENT}}) {
    SCOPED_TRACE(c.what);
    const Spawned s = Spawn(c.plan);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.pid, -1);
  }
  Spawned fromThread;
  std::thread([&] { fromThread = Spawn({runs, {}, dir_, -1, SIGKILL, false}); }).join();
  EXPECT_EQ(fromThread.error, EPERM);
  const Spawned fromMain = Spawn({runs, {}, dir_, -1, SIGKILL, false});
  ASSERT_EQ(fromMain.error, 0);
  int status = -1;
  waitpid(fromMain.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace upg
