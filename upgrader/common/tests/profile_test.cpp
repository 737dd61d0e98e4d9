#include "upgrader/common/profile.h"
#include "upgrader/common/profile_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace upg {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ProfileTest : public ::testing::Test {
 protected:
  void Put(const std::string& bytes) {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::optional<std::string> Get() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int EntriesInDir() const {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir_)) (void)e, ++n;
    return n;
  }

  testsupport::TempFolder temp_{"profile-test"};
  std::string dir_ = temp_.path().string();
  std::string file_ = dir_ + "/settings.ini";
};

// Writes and what they leave in the file, byte for byte.
TEST_F(ProfileTest, WriteCreatesOrReplacesAndKeepsEverythingElse) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string section, key, value;
    std::string after;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "RS232Set", "COM", "5", "[RS232Set]\r\nCOM=5\r\n"},
      {"empty file", "", "RS232Set", "COM", "5", "[RS232Set]\r\nCOM=5\r\n"},
      {"new section after the others", "[PATH]\r\nFILE=a\r\n", "RS232Set", "COM", "5",
       "[PATH]\r\nFILE=a\r\n\r\n[RS232Set]\r\nCOM=5\r\n"},
      {"new key at the end of its section, before the blank line",
       "[RS232Set]\r\nX=1\r\n\r\n[PATH]\r\nFILE=a\r\n", "RS232Set", "COM", "5",
       "[RS232Set]\r\nX=1\r\nCOM=5\r\n\r\n[PATH]\r\nFILE=a\r\n"},
      {"replace only the value: names in other case, blanks and comments kept",
       "; comment\r\n[rs232set]\r\n  com = 3  \r\nOther=x\r\n[PATH]\r\nFILE=a\r\n", "RS232Set",
       "COM", "12", "; comment\r\n[rs232set]\r\n  com = 12  \r\nOther=x\r\n[PATH]\r\nFILE=a\r\n"},
      {"replace with an empty value", "[PATH]\r\nFILE=/old/list.txt\r\n", "PATH", "FILE", "",
       "[PATH]\r\nFILE=\r\n"},
      {"LF line ends are kept, new lines use them", "[PATH]\nFILE=a\n[RS232Set]\nCOM=1\n", "PATH",
       "NEW", "v", "[PATH]\nFILE=a\nNEW=v\n[RS232Set]\nCOM=1\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[RS232Set]\r\nCOM=1\r\n", "RS232Set", "COM", "7",
       "\xEF\xBB\xBF[RS232Set]\r\nCOM=7\r\n"},
      {"file without any line end", "[RS232Set]", "RS232Set", "COM", "5",
       "[RS232Set]\r\nCOM=5\r\n"},
      {"last line without line end before a new section", "[PATH]\r\nFILE=a", "RS232Set", "COM",
       "5", "[PATH]\r\nFILE=a\r\n\r\n[RS232Set]\r\nCOM=5\r\n"},
      {"binary junk and NUL bytes around the value stay",
       "\x01\x02junk\0\xff\r\n[RS232Set]\r\nCOM=1\r\n\0\0tail"s, "RS232Set", "COM", "9",
       "\x01\x02junk\0\xff\r\n[RS232Set]\r\nCOM=9\r\n\0\0tail"s},
      {"a path value with blanks", "[PATH]\r\nFILE=x\r\n", "PATH", "FILE", "/My Upgrades/list 1.txt",
       "[PATH]\r\nFILE=/My Upgrades/list 1.txt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before)
      Put(*c.before);
    else
      fs::remove(file_);
    EXPECT_TRUE(WriteProfileString(c.section, c.key, c.value, file_));
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(EntriesInDir(), 1) << "no temporary file is left behind";
  }
}

// Reads of files as another editor may have left them.
TEST_F(ProfileTest, ReadFindsValuesLikeTheWindowsFunctions) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    std::string section, key;
    std::string expected;  // default is "dflt"
  };
  const std::string longValue(2000, 'v');
  const Case cases[] = {
      {"missing file", std::nullopt, "PATH", "FILE", "dflt"},
      {"plain", "[RS232Set]\r\nCOM=5\r\n", "RS232Set", "COM", "5"},
      {"blanks around names and value, other case",
       "  [ rs232SET ]  \r\n\t com\t=  12 \t\r\n", "RS232Set", "COM", "12"},
      {"LF only", "[PATH]\nFILE=/a b/c.txt\n[X]\nY=1\n", "PATH", "FILE", "/a b/c.txt"},
      {"lone CR line ends", "[PATH]\rFILE=x\r", "PATH", "FILE", "x"},
      {"byte-order mark before the first section", "\xEF\xBB\xBF[PATH]\r\nFILE=x\r\n", "PATH",
       "FILE", "x"},
      {"key only in another section", "[A]\r\nCOM=1\r\n[RS232Set]\r\nX=2\r\n", "RS232Set", "COM",
       "dflt"},
      {"key before any section", "COM=1\r\n[RS232Set]\r\n", "RS232Set", "COM", "dflt"},
      {"empty value", "[PATH]\r\nFILE=\r\n", "PATH", "FILE", ""},
      {"first of two keys", "[PATH]\r\nFILE=one\r\nfile=two\r\n", "PATH", "FILE", "one"},
      {"key in a repeated section", "[PATH]\r\nA=1\r\n[X]\r\n[path]\r\nFILE=two\r\n", "PATH",
       "FILE", "two"},
      {"value cut at a NUL", "[PATH]\r\nFILE=ab\0cd\r\n"s, "PATH", "FILE", "ab"},
      {"value cut to 1023 characters", "[PATH]\r\nFILE=" + longValue + "\r\n", "PATH", "FILE",
       longValue.substr(0, 1023)},
      {"no line end at all", "[PATH]FILE=x", "PATH", "FILE", "dflt"},
      {"binary junk", "\xff\xfe\0[\0]=\x01\x02\r\n\x80[PATH\r\n=\r\n]]]["s, "PATH", "FILE", "dflt"},
      {"junk before a good section", "\x01\x02\0\xff\r\n[PATH]\r\nFILE=ok\r\n"s, "PATH", "FILE",
       "ok"},
      {"unterminated header is not a section", "[PATH\r\nFILE=x\r\n", "PATH", "FILE", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.content)
      Put(*c.content);
    else
      fs::remove(file_);
    EXPECT_EQ(GetProfileString(c.section, c.key, "dflt", file_), c.expected);
  }
  fs::remove(file_);
  EXPECT_EQ(GetProfileString("PATH", "FILE", std::string(1500, 'd'), file_).size(), 1023u)
      << "a default is cut like a value";
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(WriteProfileString("RS232Set", "COM", " 12 ", file_));
  EXPECT_EQ(GetProfileString("RS232Set", "COM", "", file_), "12") << "blanks are not part of a value";
  ASSERT_TRUE(WriteProfileString("RS232Set", "COM", "12", file_));
  ASSERT_TRUE(WriteProfileString("PATH", "FILE", "/x/list.txt", file_));
  ASSERT_TRUE(WriteProfileString("rs232set", "com", "7", file_));
  EXPECT_EQ(GetProfileString("RS232Set", "COM", "", file_), "7");
  EXPECT_EQ(GetProfileString("PATH", "FILE", "", file_), "/x/list.txt");
  // Only the value between its blanks is replaced.
  EXPECT_EQ(Get(), "[RS232Set]\r\nCOM= 7 \r\n\r\n[PATH]\r\nFILE=/x/list.txt\r\n");
}

TEST_F(ProfileTest, RefusedOrFailedWriteLeavesTheFileIntact) {
  const std::string before = "[RS232Set]\r\nCOM=3\r\n";
  struct Case {
    const char* what;
    std::string section, key, value;
  };
  const Case refused[] = {
      {"value with a line break would add a section", "RS232Set", "COM", "5\r\n[PATH]\r\nFILE=x"},
      {"value with a lone LF", "RS232Set", "COM", "5\nX=1"},
      {"value with NUL", "RS232Set", "COM", "5\0x"s},
      {"key with '='", "RS232Set", "A=B", "1"},
      {"key line that reads as a section header", "RS232Set", "[X]", "1"},
      {"key that a ']' in the value turns into a header", "RS232Set", " [ba", "K]n2"},
      {"section with ']'", "RS]", "COM", "1"},
      {"empty key", "RS232Set", "", "1"},
      {"empty section", " ", "COM", "1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Put(before);
    EXPECT_FALSE(WriteProfileString(c.section, c.key, c.value, file_));
    EXPECT_EQ(Get(), before);
  }

  // The folder does not exist.
  EXPECT_FALSE(WriteProfileString("RS232Set", "COM", "5", dir_ + "/none/settings.ini"));

  // The new file cannot be written completely (as on a full disk): the old
  // one stays as it was and the partial temporary file is removed.
  Put(before + std::string(200, ';'));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = WriteProfileString("RS232Set", "COM", "5", file_);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(Get(), before + std::string(200, ';'));
  EXPECT_EQ(EntriesInDir(), 1);
}

TEST_F(ProfileTest, VeryLargeFileIsReadInPartAndNeverRewritten) {
  // The key comes first, then far more zero bytes than a settings file holds.
  Put("[RS232Set]\r\nCOM=4\r\n");
  fs::resize_file(file_, kProfileFileMax + 10);
  EXPECT_EQ(GetProfileString("RS232Set", "COM", "", file_), "4");
  EXPECT_EQ(GetProfileString("PATH", "FILE", "none", file_), "none");
  EXPECT_FALSE(WriteProfileString("RS232Set", "COM", "5", file_));
  EXPECT_EQ(fs::file_size(file_), kProfileFileMax + 10);
  EXPECT_EQ(GetProfileString("RS232Set", "COM", "", file_), "4");
}

// Runs `step` in a child process and gives its exit status, or -1 when it
// did not end within `seconds` (it is then killed): a read or write that
// waits on a FIFO or a terminal shows as -1 instead of stalling the run.
int StatusWithin(int seconds, const std::function<int()>& step) {
  pid_t pid = fork();
  if (pid == 0) _exit(step());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(10'000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
}

// What a file's path holds, without following a link: its type and, for a
// link, where it points.
std::string Kind(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISCHR(st.st_mode)) return "character device";
  return S_ISREG(st.st_mode) ? "file" : "other";
}

// settings.ini that is no regular file: a FIFO nobody writes to, a folder,
// links to character devices (/dev/null, which reads as empty, and a
// terminal with a line waiting in it, which a read would take or wait on),
// and a link to a FIFO. Every read gives the default at once; every write
// fails at once and leaves the path as it was, and nothing is left beside it.
TEST_F(ProfileTest, AnythingButARegularFileIsAbsentAndNeverWritten) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);  // keeps the pty up
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  const std::string waiting = "[PATH]\r\nFILE=/from/the/terminal\r\n";
  ASSERT_EQ(write(master, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string kind;
  };
  const std::string fifo = dir_ + "/a.fifo";
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0); }, "fifo"},
      {"a folder", [&] { fs::create_directory(file_); }, "folder"},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", file_); },
       "link to /dev/null"},
      {"a link to a terminal", [&] { fs::create_symlink(terminal, file_); },
       "link to " + terminal},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, file_);
       },
       "link to " + fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make();
    ASSERT_EQ(Kind(file_), c.kind);
    const int entries = EntriesInDir();

    EXPECT_EQ(StatusWithin(10, [&] { return GetProfileString("PATH", "FILE", "dflt", file_) == "dflt" ? 0 : 1; }), 0)
        << "the read gives the default at once";
    EXPECT_EQ(StatusWithin(10, [&] { return WriteProfileString("PATH", "FILE", "/x/list.txt", file_) ? 1 : 0; }), 0)
        << "the write fails at once";
    EXPECT_EQ(Kind(file_), c.kind) << "the path is left as it was";
    EXPECT_EQ(EntriesInDir(), entries) << "nothing is left beside it";
  }

  // The line waiting in the terminal was neither read nor consumed.
  std::string left(waiting.size() + 16, '\0');
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  ssize_t n = read(slave, left.data(), left.size());
  EXPECT_EQ(left.substr(0, n > 0 ? static_cast<size_t>(n) : 0), waiting);
  close(slave);
  close(master);
}

// A link to a regular file keeps working: reads go through it, and a write
// puts the new file in the link's place, leaving the link's target as it
// was.
TEST_F(ProfileTest, ALinkToARegularFileIsReadAndReplacedByTheNewFile) {
  const std::string target = dir_ + "/shared.ini";
  std::ofstream(target, std::ios::binary) << "[RS232Set]\r\nCOM=3\r\n";
  fs::create_symlink(target, file_);
  EXPECT_EQ(GetProfileString("RS232Set", "COM", "", file_), "3");
  ASSERT_TRUE(WriteProfileString("PATH", "FILE", "/x/list.txt", file_));
  EXPECT_EQ(Kind(file_), "file");
  EXPECT_EQ(Get(), "[RS232Set]\r\nCOM=3\r\n\r\n[PATH]\r\nFILE=/x/list.txt\r\n");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[RS232Set]\r\nCOM=3\r\n");
}

TEST_F(ProfileTest, ReplacedFileKeepsItsPermissions) {
  Put("[RS232Set]\r\nCOM=3\r\n");
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString("RS232Set", "COM", "5", file_));
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The file functions are the text work of profile_text.h around a file:
// a read gives what ProfileValue finds in the file's bytes, and a write
// leaves exactly the text ProfileTextWithValue makes, or the file as it was
// when that refuses.
TEST_F(ProfileTest, TheFileHoldsWhatTheTextWorkMakes) {
  struct Case {
    std::string before, section, key, value;
  };
  const Case cases[] = {
      {"", "RS232Set", "COM", "5"},
      {"\xEF\xBB\xBF; c\r[PATH]\rFILE = a \r", "path", " file ", "b"},
      {"[A]\nX=1\n\n[B]\nY=2\n[a]\nZ=3", "A", "Z", "new"},
      {"[A]\r\nX=1\r\n\0\0"s, "B", "K", std::string(1100, 'v')},
      {"[A]\r\nX=1\r\n", "A", "X", "1\r\n[B]"},
      {"[A]\r\nX=1\r\n", "A", "[X]", "1"},
      {"[A]\r\nX=1\r\n", " ", "X", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    Put(c.before);
    EXPECT_EQ(GetProfileString(c.section, c.key, "def", file_),
              ProfileValue(c.before, c.section, c.key, "def"));
    const std::optional<std::string> text = ProfileTextWithValue(c.before, c.section, c.key, c.value);
    EXPECT_EQ(WriteProfileString(c.section, c.key, c.value, file_), text.has_value());
    EXPECT_EQ(Get(), text.value_or(c.before));
  }
}

}  // namespace
}  // namespace upg
