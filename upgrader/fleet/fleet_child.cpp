#include "upgrader/fleet/fleet_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/posix/safe_file.h"

namespace upg::fleet {
namespace fs = std::filesystem;

std::string ChildFolderName(const std::string& port) { return "fleet/COM" + port; }

std::string ChildFolder(const std::string& inUse, const std::string& port) {
  return inUse + "/" + ChildFolderName(port);
}

namespace {

// The parent's ports/COM<n> as the child's: a link to the same device.
std::string LinkPort(const std::string& folder, const std::string& inUse, const std::string& port) {
  const fs::path own = fs::path(inUse) / "ports" / ("COM" + port);
  std::error_code ec;
  if (!fs::is_symlink(own, ec) && !fs::exists(own, ec)) return {};
  fs::path device = fs::canonical(own, ec);
  if (ec) {  // a link to nothing: the child finds nothing there either
    device = fs::read_symlink(own, ec);
    if (ec) return {};
    if (device.is_relative()) device = own.parent_path() / device;
  }
  const std::string problem =
      MakeWorkingLink(inUse, ChildFolderName(port) + "/ports/COM" + port, device.string());
  return problem.empty() ? std::string()
                         : "ports/COM" + port + " cannot be linked in " + folder + ": " + problem;
}

}  // namespace

std::string PrepareChildFolder(const std::string& folder, const std::string& inUse,
                               const std::string& port, const std::string& list,
                               std::optional<VerifyMode> verify) {
  const std::string name = ChildFolderName(port);
  if (std::string problem = RemoveWorkingFolder(inUse, name); !problem.empty())
    return folder + " cannot be emptied: " + problem;
  if (std::string problem = MakeWorkingFolder(inUse, name); !problem.empty())
    return folder + " cannot be made: " + problem;
  if (std::string problem = LinkPort(folder, inUse, port); !problem.empty()) return problem;

  const std::string ini = folder + "/" + kSettingsFile;
  std::string verifyValue = verify ? VerifySettingText(*verify)
                                   : GetProfileString(kVerifySection, kVerifyKey, "", inUse + "/" + kSettingsFile);
  bool written = WriteProfileString(kPortSection, kPortKey, port, ini) &&
                 WriteProfileString(kListSection, kListKey, list, ini);
  if (written && !verifyValue.empty()) written = WriteProfileString(kVerifySection, kVerifyKey, verifyValue, ini);
  return written ? std::string() : ini + " cannot be written";
}

std::vector<std::string> ChildArgs(const std::string& program, const std::string& folder,
                                   const std::string& port, const std::string& list,
                                   std::optional<VerifyMode> verify) {
  std::vector<std::string> argv = {program, "--console", "--folder=" + folder, "--port=" + port,
                                   "--list=" + list, "--yes", "--no-stay-awake", "--events"};
  if (verify) argv.push_back(VerifyConsoleOption(*verify));
  return argv;
}

namespace {

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(char* const* argv, const char* folder, int outFd, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0) ::_exit(127);
  if (::chdir(folder) != 0) ::_exit(127);
  ::execv(argv[0], argv);
  static const char kFailed[] = "The upgrader could not be started for this port.\n";
  [[maybe_unused]] ssize_t n = ::write(2, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

}  // namespace

Child StartChild(const std::vector<std::string>& argv, const std::string& folder,
                 std::string& problem) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    problem = std::string("no pipe for its output: ") + std::strerror(errno);
    return {};
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(args.data(), folder.c_str(), fds[1], parent);
  ::close(fds[1]);
  if (pid < 0) {
    problem = std::string("it cannot be started: ") + std::strerror(errno);
    ::close(fds[0]);
    return {};
  }
  ::setpgid(pid, pid);  // also here, so a stop sent at once already reaches its group
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return Child{pid, fds[0]};
}

std::string RunningProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

}  // namespace upg::fleet
