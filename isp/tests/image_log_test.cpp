#include "isp/image_log.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "isp/console.h"
#include "isp/isp_context.h"
#include "wire_fixture.h"
#include "test_support.h"

namespace isp {
namespace {

using testing::ReadAll;
using testing::TempDir;
namespace fs = std::filesystem;

// The image buffer is not cleared beforehand: the load zeroes the filler
// after the image that a last short data frame reads, and touches nothing
// beyond it.
TEST(LoadImageTest, ZeroesTheFillerAfterTheImageAndNothingBeyond) {
  TempDir dir;
  testing::FakeClock clock;
  testing::FakePort port(clock);
  StringConsole out;
  IspContext ctx(port, clock, out);
  for (size_t size : {size_t{0}, size_t{33}, size_t{1000}}) {
    SCOPED_TRACE(size);
    const std::string path = dir / "image.bin";
    const std::vector<uint8_t> image = testing::Pattern(size);
    testing::WriteAll(path, image);
    const size_t cap = 4096;
    std::vector<uint8_t> buf(cap + kImageFiller, 0xAA);  // a buffer used before
    ASSERT_EQ(LoadImage(ctx, path, buf.data(), cap), size);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
    EXPECT_EQ(std::count(buf.begin() + size, buf.begin() + size + kImageFiller, 0), kImageFiller);
    EXPECT_EQ(std::count(buf.begin() + size + kImageFiller, buf.end(), 0xAA),
              buf.size() - size - kImageFiller);
  }
}

// The log is written on every frame of a burn; it must reach the disk in
// large blocks, not a write per entry or per few KiB, and still hold every
// byte after Close().
TEST(LogFileTest, BuffersTensOfKibibytesAndKeepsEverythingOnClose) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  LogFile log;
  ASSERT_TRUE(log.Create(path));
  const uint16_t words[18] = {0xf501, 0x1234, 0xabcd};
  std::string expected;
  for (int i = 0; i < 200; ++i) {  // about 20 KiB
    log.WriteWords("\nCommand: ", words, 18, "\n");
    expected += "\r\nCommand: f501 1234 abcd ";
    for (int k = 3; k < 18; ++k) expected += "0000 ";
    expected += "\r\n";
  }
  ASSERT_GT(expected.size(), 16u * 1024);
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "written out before the buffer was full";
  log.Close();
  EXPECT_EQ(ReadAll(path), expected);

  // A second Create() empties the file and buffers again.
  ASSERT_TRUE(log.Create(path));
  log.Write("a\nb");
  log.Close();
  EXPECT_EQ(ReadAll(path), "a\r\nb");
}

// What cannot hold the log is refused with its reason, and left as it was:
// a symbolic link is never followed, whether it points at a file or at
// nothing.
TEST(LogFileTest, RefusesWhatCannotHoldTheLogAndLeavesItUntouched) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  const std::string target = dir / "elsewhere.txt";
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& target);
    const char* reason;
  } cases[] = {
      {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); },
       "Is a directory"},
      {"a link to a file",
       [](const std::string& p, const std::string& t) {
         testing::WriteAll(t, {'k', 'e', 'e', 'p'});
         fs::create_symlink(t, p);
       },
       "it is a symbolic link"},
      {"a link to nothing",
       [](const std::string& p, const std::string& t) { fs::create_symlink(t, p); },
       "it is a symbolic link"},
      {"a link to a folder",
       [](const std::string& p, const std::string& t) {
         fs::create_directory(t);
         fs::create_directory_symlink(t, p);
       },
       "it is a symbolic link"},
      {"a FIFO nobody reads",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    fs::remove_all(target);
    c.make(path, target);
    const fs::file_status before = fs::symlink_status(path);
    const bool target_existed = fs::exists(fs::symlink_status(target));
    LogFile log;
    std::string reason;
    EXPECT_FALSE(log.Create(path, &reason));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(reason, c.reason);
    log.Write("nothing\n");  // skipped while no file is open
    log.Close();
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    EXPECT_EQ(fs::exists(fs::symlink_status(target)), target_existed);
    if (fs::is_regular_file(fs::symlink_status(target))) {
      EXPECT_EQ(ReadAll(target), "keep");
    }
  }
}

TEST(LogFileTest, TakesACharacterDeviceAsItsSink) {
  LogFile log;
  std::string reason;
  EXPECT_TRUE(log.Create("/dev/null", &reason)) << reason;
  log.Write("gone\n");
  log.Close();
}

// Root ignores the permission bits, so as root the attempt is made by a
// child that has become the unprivileged user "nobody" (65534).
TEST(LogFileTest, RefusesAFolderItCannotWriteIn) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);  // may be entered, not written
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    LogFile log;
    std::string reason;
    bool created = log.Create(dir / "log.txt", &reason);
    (void)!write(pipe_fds[1], reason.data(), reason.size());
    _exit(created ? 1 : 0);
  }
  close(pipe_fds[1]);
  std::string reason;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) reason.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the log was created";
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_FALSE(fs::exists(dir / "log.txt"));
}

}  // namespace
}  // namespace isp
