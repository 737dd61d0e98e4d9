// Where the upgrader keeps what it writes: its program folder when the user
// can write there, else a folder of the user's own, made when missing.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"
#include "upgrader/posix/folder_in_use.h"

namespace upg {
namespace {

namespace fs = std::filesystem;

// Set by the test before each fork, so the child sees them through its copy of the parent's
// memory.
std::string gState, gHome;
// Stands in for the process environment. An empty string gives null, as getenv does for an unset
// variable, which is how a case leaves XDG_STATE_HOME or HOME out.
const char* FakeEnv(const char* name) {
  const std::string n = name;
  if (n == "XDG_STATE_HOME") return gState.empty() ? nullptr : gState.c_str();
  if (n == "HOME") return gHome.empty() ? nullptr : gHome.c_str();
  return nullptr;
}

// Runs the choice as the unprivileged user `nobody` (root can write any
// folder), in a child; returns "folder|problem".
std::string ChooseAsNobody(const fs::path& program) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const passwd* pw = getpwnam("nobody");
    // The group goes first: once setuid has given up root, setgid would be refused. Exit code 3
    // becomes "child failed" in the parent.
    if (!pw || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(3);
    FolderInUse f = ChooseFolderInUse(program.string(), FakeEnv);
    std::string out = f.folder + "|" + f.problem;
    (void)!write(fds[1], out.data(), out.size());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file
  // after the child exits.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

TEST(FolderInUse, TheProgramFolderWhenWritableElseTheUsersOwn) {
  if (geteuid() != 0 || !getpwnam("nobody")) GTEST_SKIP() << "needs root to become nobody";
  testsupport::TempFolder temp("folder_in_use");
  const fs::path& root = temp.path();
  const fs::path program = root / "program", home = root / "home", state = root / "state";
  fs::create_directories(program);
  fs::create_directories(home);
  fs::create_directories(state);
  // Lets `nobody` pass through the temporary folder to the three below it.
  chmod(root.c_str(), 0755);
  // The program folder stays root's, so for `nobody` its mode decides: 0777 can be written, 0555
  // cannot.
  for (const fs::path& p : {home, state}) ASSERT_EQ(chown(p.c_str(), getpwnam("nobody")->pw_uid, -1), 0);

  struct Case {
    const char* name;
    mode_t programMode;
    std::string state, home;
    std::string expected;  // "folder|problem" (problem compared by its start)
  } cases[] = {
      {"writable program folder", 0777, state.string(), home.string(), program.string() + "|"},
      {"read-only: XDG_STATE_HOME", 0555, state.string(), home.string(),
       (state / kUserFolderName).string() + "|"},
      {"read-only: ~/.local/state", 0555, "", home.string(),
       (home / ".local/state" / kUserFolderName).string() + "|"},
      {"read-only and no home", 0555, "", "", "|the program folder cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(program.c_str(), c.programMode);
    gState = c.state;
    gHome = c.home;
    const std::string got = ChooseAsNobody(program);
    // An expected "/x/program|" pins the whole folder, since the bar ends it, and leaves the
    // problem text open.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    const std::string folder = got.substr(0, got.find('|'));
    if (!folder.empty()) {
      EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
  }
  chmod(program.c_str(), 0755);
}

}  // namespace
}  // namespace upg
