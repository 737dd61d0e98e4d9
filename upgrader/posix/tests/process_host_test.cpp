// The real process host against small programs: /bin/sh scripts written to a
// temporary folder stand in for the ISP tool.
#include "upgrader/posix/process_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using upg::PosixProcessHost;
using upg::StartResult;

namespace {

class ProcessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder with blanks, as a program folder may have.
    work_ = dir_ + "/work dir";
    fs::create_directory(work_);
  }

  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Polls hasEnded the way the upgrader does, with a generous real-time cap.
  static bool waitEnd(PosixProcessHost& host, int capMs = 10000) {
    for (int i = 0; i < capMs / 5; ++i) {
      if (host.hasEnded()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  testsupport::TempFolder temp_{"process_host"};
  std::string dir_ = temp_.path().string();
  std::string work_;
};

TEST_F(ProcessHostTest, ArgumentsArriveVerbatimInTheWorkingDirectory) {
  // The tool writes each argument on its own line (with markers, so empty
  // or blank-edged elements show) and its working directory.
  std::string tool = script("tool", "pwd > args.txt\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\" >> args.txt; done\n");
  std::vector<std::string> args = {"-c", "12", "-p", "/x/my scaler image.bin",
                                   "; rm -rf x", "$(touch pwned)", "`id`", "a\"b'c", "*", ""};
  PosixProcessHost host;
  ASSERT_EQ(host.start(tool, args, work_), StartResult::Started);
  ASSERT_TRUE(waitEnd(host));
  ASSERT_TRUE(WIFEXITED(host.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(host.waitStatus()), 0);

  std::string expect = work_ + "\n";
  for (const auto& a : args) expect += "<" + a + ">\n";
  EXPECT_EQ(slurp(work_ + "/args.txt"), expect);
  EXPECT_FALSE(fs::exists(work_ + "/pwned"));
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
}

TEST_F(ProcessHostTest, StartFailuresAreToldApart) {
  std::string notExec = script("plain", "exit 0\n", /*executable=*/false);
  struct Case {
    std::string program, workDir;
    StartResult expect;
  } cases[] = {
      {dir_ + "/missing_tool", work_, StartResult::FileNotFound},
      {dir_ + "/no_folder/tool", work_, StartResult::FileNotFound},
      {notExec, work_, StartResult::Other},
      {dir_, work_, StartResult::Other},                        // a folder
      {"true", work_, StartResult::Other},                      // never searched on PATH
      {"/bin/true", dir_ + "/missing_work", StartResult::Other},  // working folder missing
  };
  for (const auto& c : cases) {
    PosixProcessHost host;
    EXPECT_EQ(host.start(c.program, {}, c.workDir), c.expect) << c.program << " in " << c.workDir;
    EXPECT_TRUE(host.hasEnded()) << c.program;  // nothing runs after a failed start
  }
}

TEST_F(ProcessHostTest, HasEndedIsFalseWhileRunningThenTrueAndReaped) {
  std::string gate = dir_ + "/gate";
  std::string tool = script("waiter", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done\nexit 3\n");
  PosixProcessHost host;
  EXPECT_TRUE(host.hasEnded());  // nothing started yet
  ASSERT_EQ(host.start(tool, {}, work_), StartResult::Started);
  pid_t pid = host.pid();
  EXPECT_FALSE(host.hasEnded());
  EXPECT_FALSE(host.hasEnded());
  // A second tool is refused while one runs.
  EXPECT_EQ(host.start("/bin/true", {}, work_), StartResult::Other);
  std::ofstream(gate).put('x');
  ASSERT_TRUE(waitEnd(host));
  EXPECT_EQ(WEXITSTATUS(host.waitStatus()), 3);
  EXPECT_TRUE(host.hasEnded());
  // Reaped: no zombie is left under that pid.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The host can start the next run.
  ASSERT_EQ(host.start("/bin/true", {}, work_), StartResult::Started);
  EXPECT_TRUE(waitEnd(host));
}

TEST_F(ProcessHostTest, OutputOfBothStreamsIsCapturedAcrossRuns) {
  std::string tool = script("talker", "echo \"out $1\"\necho \"err $1\" >&2\n");
  PosixProcessHost host;
  int fd = host.outputFd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(host.drainOutput(), "");  // nothing yet, and no blocking

  ASSERT_EQ(host.start(tool, {"one"}, work_), StartResult::Started);
  ASSERT_TRUE(waitEnd(host));
  EXPECT_EQ(host.drainOutput(), "out one\nerr one\n");
  EXPECT_EQ(host.drainOutput(), "");

  // The same descriptor serves the next run.
  ASSERT_EQ(host.start(tool, {"two"}, work_), StartResult::Started);
  ASSERT_TRUE(waitEnd(host));
  EXPECT_EQ(host.outputFd(), fd);
  EXPECT_EQ(host.drainOutput(), "out two\nerr two\n");
}

TEST_F(ProcessHostTest, ChattyToolNeverBlocksOnAFullPipe) {
  // 300 KB of output, far beyond a pipe's capacity, with nobody draining:
  // the polling alone keeps the tool going.
  std::string tool = script("chatty", "i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' $i; i=$((i+1)); done\n");
  PosixProcessHost host;
  ASSERT_EQ(host.start(tool, {}, work_), StartResult::Started);
  ASSERT_TRUE(waitEnd(host, 30000));
  std::string out = host.drainOutput();
  EXPECT_EQ(out.size(), 3000u * 100u);
  EXPECT_EQ(out.substr(out.size() - 100), std::string(95, '0') + "2999\n");
}

TEST_F(ProcessHostTest, ChildGetsOnlyTheThreeStandardDescriptors) {
  // A descriptor of ours without close-on-exec, as a serial port opened by
  // other code might be.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  std::string tool = script("fds", "ls /proc/self/fd > fds.txt\nread x; echo \"stdin:$x:$?\" >> fds.txt\n");
  PosixProcessHost host;
  ASSERT_EQ(host.start(tool, {}, work_), StartResult::Started);
  ASSERT_TRUE(waitEnd(host));
  close(leaky);
  // ls itself opens one descriptor for the listing (/proc/self is ls here),
  // so 0, 1, 2 and that one; standard input reads as empty.
  std::istringstream lines(slurp(work_ + "/fds.txt"));
  std::vector<std::string> fds;
  std::string line, stdinLine;
  while (std::getline(lines, line)) {
    if (line.rfind("stdin:", 0) == 0) stdinLine = line;
    else fds.push_back(line);
  }
  ASSERT_GE(fds.size(), 3u);
  EXPECT_EQ(fds[0], "0");
  EXPECT_EQ(fds[1], "1");
  EXPECT_EQ(fds[2], "2");
  EXPECT_LE(fds.size(), 4u) << "descriptors leaked into the child";
  EXPECT_EQ(stdinLine, "stdin::1");
}

// True once `pid` has ended (gone, or a zombie that its new parent has
// not reaped yet), within `capMs`.
bool EndsWithin(pid_t pid, int capMs) {
  for (int i = 0; i < capMs / 10; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ProcessHostTest, ToolEndsWhenItsUpgraderIsKilled) {
  // A stand-in tool that would burn for minutes; the upgrader that started
  // it is a process of its own using the real host, and is SIGKILLed.
  const std::string pidFile = work_ + "/tool.pid";
  std::string tool = script("burner", "echo $$ > tool.pid.tmp && mv tool.pid.tmp tool.pid\nexec sleep 300\n");
  const pid_t upgrader = fork();
  ASSERT_GE(upgrader, 0);
  if (upgrader == 0) {
    PosixProcessHost host;
    if (host.start(tool, {}, work_) != StartResult::Started) _exit(3);
    for (;;) pause();
  }
  pid_t toolPid = -1;
  for (int i = 0; i < 1000 && toolPid < 0; ++i) {
    std::ifstream in(pidFile);
    if (!(in >> toolPid)) toolPid = -1;
    if (toolPid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(upgrader, SIGKILL);
  int status = 0;
  waitpid(upgrader, &status, 0);
  ASSERT_GT(toolPid, 0) << "the stand-in never ran";
  EXPECT_TRUE(WIFSIGNALED(status));
  const bool ended = EndsWithin(toolPid, 5000);
  if (!ended) kill(toolPid, SIGKILL);
  EXPECT_TRUE(ended) << "the tool burns on without its upgrader";
}

TEST_F(ProcessHostTest, OnlyTheMainThreadStartsTheTool) {
  // The death signal would fire when a starting thread ends, killing the
  // tool under a living upgrader: such a start is refused.
  PosixProcessHost host;
  StartResult fromThread = StartResult::Started;
  std::thread([&] { fromThread = host.start("/bin/true", {}, work_); }).join();
  EXPECT_EQ(fromThread, StartResult::Other);
  EXPECT_EQ(host.start("/bin/true", {}, work_), StartResult::Started);
  EXPECT_TRUE(waitEnd(host));
}

}  // namespace
