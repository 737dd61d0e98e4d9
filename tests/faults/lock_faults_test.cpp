// One upgrader per program folder. The lock itself, across processes: a
// second holder is refused while the first lives, and the folder is free
// again once the first lets go or dies; it needs no write access. Then two
// console upgraders on one folder: the second is refused with its message
// and status 3 before it touches the port, settings.ini or log.txt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "fault_rig.h"
#include "tests/support/program_folder.h"
#include "upgrader/posix/folder_lock.h"

namespace faults {
namespace {

using testsupport::ProgramFolderRig;
using testsupport::TempFolder;
using upg::FolderLock;

// Runs `body` in a child process; its exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return WaitUntil(pid, Clock::now() + std::chrono::seconds(10));
}

int TryLock(const fs::path& folder) {
  FolderLock lock;
  switch (lock.take(folder)) {
    case FolderLock::Result::Locked: return 0;
    case FolderLock::Result::Busy: return 1;
    case FolderLock::Result::Failed: return 2;
  }
  return 3;
}

class FolderLockTest : public ::testing::Test {
 protected:
  // One case takes the folder's write access away.
  void TearDown() override { chmod(folder_.c_str(), 0700); }

  TempFolder temp_{"folder_lock"};
  const fs::path folder_ = temp_.path();
};

TEST_F(FolderLockTest, SecondHolderIsRefusedUntilTheFirstLetsGoOrDies) {
  FolderLock mine;
  ASSERT_EQ(mine.take(folder_), FolderLock::Result::Locked) << mine.error();
  EXPECT_EQ(InChild([&] { return TryLock(folder_); }), 1) << "another process got the lock";
  // Another spelling of the same folder is the same folder.
  EXPECT_EQ(InChild([&] { return TryLock(folder_ / "."); }), 1);
  mine.release();
  EXPECT_EQ(InChild([&] { return TryLock(folder_); }), 0) << "released, yet still refused";

  // A holder that is killed leaves the folder free; nothing is left in it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    FolderLock lock;
    const char c = lock.take(folder_) == FolderLock::Result::Locked ? 'L' : 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(got, 'L');
  EXPECT_EQ(mine.take(folder_), FolderLock::Result::Busy);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(mine.take(folder_), FolderLock::Result::Locked) << mine.error();
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_EQ(FolderLock::BusyMessage(folder_.string()),
            "Another upgrader is already running in " + folder_.string() + ". Close it first.");
}

TEST_F(FolderLockTest, WorksInAFolderThatCannotBeWritten) {
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  // Root ignores permission bits: the check runs as an unprivileged user.
  const int status = InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
    if (access(folder_.c_str(), W_OK) == 0) return 8;  // the folder is writable after all
    return TryLock(folder_);
  });
  EXPECT_EQ(status, 0);
  FolderLock lock;
  EXPECT_EQ(lock.take(folder_ / "missing"), FolderLock::Result::Failed);
  EXPECT_NE(lock.error(), "");
  EXPECT_NE(lock.message((folder_ / "missing").string()).find(lock.error()), std::string::npos);
}

// Two console upgraders on one program folder: the first waits at the
// upgrade question, holding the folder and the port; the second, with its
// own --port and --list, must be refused at once.
class TwoUpgraders : public ::testing::Test, protected ProgramFolderRig {
 protected:
  TwoUpgraders() : ProgramFolderRig({.prefix = "faults_lock", .seed = 50}) { WritePackage(); }

  void TearDown() override {
    if (first_ > 0) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
  }

  // The upgrader with its standard input from a pipe that stays open.
  pid_t SpawnWaiting(const std::vector<std::string>& argv, const fs::path& out, int& stdinWrite) {
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(program_.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(p[0]);
    stdinWrite = p[1];
    return pid;
  }

  pid_t first_ = -1;
};

TEST_F(TwoUpgraders, TheSecondIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(StartProjector()) << emulator_->output();
  const std::string upgrader = (program_ / "upgrader").string();

  int answer = -1;
  const fs::path firstOut = root_ / "first.out";
  first_ = SpawnWaiting({upgrader, "--console", "--port", "3", "--list", list_.string()}, firstOut,
                        answer);
  ASSERT_GT(first_, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Slurp(firstOut).find("[y/N]") == std::string::npos && Clock::now() < deadline)
    usleep(20'000);
  ASSERT_NE(Slurp(firstOut).find("[y/N]"), std::string::npos) << Slurp(firstOut);

  // The second, on another port's number and with --verify: were it to go
  // on, settings.ini would change and the port be tried.
  const std::string iniBefore = Slurp(program_ / "settings.ini");
  struct stat before {};
  ASSERT_EQ(stat((program_ / "settings.ini").c_str(), &before), 0);
  const fs::path secondOut = root_ / "second.out";
  const auto t0 = Clock::now();
  const pid_t second = Spawn({upgrader, "--console", "--port", "4", "--list", list_.string(),
                              "--yes", "--verify"},
                             program_, secondOut);
  const int status = WaitUntil(second, Clock::now() + std::chrono::seconds(20));
  const auto took = Clock::now() - t0;
  const std::string out = Slurp(secondOut);
  EXPECT_EQ(status, 3) << out;
  EXPECT_EQ(out, "Another upgrader is already running in " + program_.string() +
                     ". Close it first.\n");
  EXPECT_LT(took, std::chrono::seconds(2));
  struct stat after {};
  ASSERT_EQ(stat((program_ / "settings.ini").c_str(), &after), 0);
  EXPECT_EQ(Slurp(program_ / "settings.ini"), iniBefore);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino) << "settings.ini was rewritten";
  EXPECT_FALSE(fs::exists(program_ / "log.txt"));

  // The first is unaffected: still at its question. Killed there, it
  // leaves the folder free for the next run.
  EXPECT_EQ(waitpid(first_, nullptr, WNOHANG), 0);
  close(answer);
  kill(first_, SIGKILL);
  waitpid(first_, nullptr, 0);
  first_ = -1;
  const pid_t third = Spawn({upgrader, "--console"}, program_, root_ / "third.out");
  const int thirdStatus = WaitUntil(third, Clock::now() + std::chrono::seconds(60));
  const std::string third_out = Slurp(root_ / "third.out");
  EXPECT_EQ(thirdStatus, 4) << third_out;  // it reached the question; stdin said No
  EXPECT_EQ(third_out.find("Another upgrader"), std::string::npos) << third_out;
}

}  // namespace
}  // namespace faults
