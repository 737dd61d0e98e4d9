#include "upgrader/fleet/fleet_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "upgrader/fleet/fleet_child.h"
#include "upgrader/posix/safe_file.h"
#include "upgrader/posix/spawn.h"
#include "upgrader/posix/stop_signal_pipe.h"
#include "upgrader/qtcore/core_application.h"
#include "upgrader/qtcore/logind_inhibitor.h"

namespace upg::fleet {
namespace fs = std::filesystem;
namespace {

// A run in a process group of its own (a Ctrl-C on the terminal reaches
// the fleet only, which stops each run itself); it gets SIGTERM should the
// fleet die.
class PosixChildRun : public ChildRun {
 public:
  PosixChildRun(pid_t pid, int outFd) : pid_(pid), outFd_(outFd) {}
  ~PosixChildRun() override {
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (outFd_ >= 0) ::close(outFd_);
  }

  int outFd() const { return outFd_; }

  std::string takeOutput() override {
    std::string out;
    out.swap(pending_);
    char buf[8192];
    while (outFd_ >= 0) {
      const ssize_t n = ::read(outFd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // nothing more for now
      if (n == 0) {      // every writer has gone
        ::close(outFd_);
        outFd_ = -1;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  std::optional<RunEnd> ended() override {
    if (reaped_) return end_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
      return std::nullopt;
    // The run has ended but is not reaped yet, so its process group cannot
    // be another's: whatever it left in it (a tool it could not stop, having
    // been killed itself) goes with it.
    ::kill(-pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    pending_ += takeOutput();  // what it wrote last
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
    end_.exited = WIFEXITED(st);
    end_.status = end_.exited ? WEXITSTATUS(st) : -1;
    end_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return end_;
  }

  void askStop() override {
    if (!reaped_) ::kill(pid_, SIGTERM);
  }
  void kill() override {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int outFd_;
  bool reaped_ = false;
  RunEnd end_;
  std::string pending_;
};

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

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Writes all of `data` to `fd`.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder of `path` ("." for a bare name) and the name in it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* const kPortFolderPrefix = "COM";

std::unique_ptr<ChildRun> StartChild(const std::vector<std::string>& argv, const std::string& folder,
                                     std::string& problem) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    problem = std::string("no pipe for its output: ") + std::strerror(errno);
    return nullptr;
  }
  // SIGTERM should the fleet die: the run stops its tool and records the
  // stop.
  const Spawned child = Spawn({argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), folder,
                               fds[1], SIGTERM, true});
  ::close(fds[1]);
  if (child.error != 0) {
    problem = std::string("it cannot be started: ") + std::strerror(child.error);
    ::close(fds[0]);
    return nullptr;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixChildRun>(child.pid, fds[0]);
}

std::string RunningProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

struct FleetWait::State {
  StopSignalPipe stops;
};

FleetWait::FleetWait() : state_(std::make_unique<State>()) {}
FleetWait::~FleetWait() = default;

bool FleetWait::wait(const std::vector<ChildRun*>& runs, int ms) {
  std::vector<pollfd> fds{{state_->stops.fd(), POLLIN, 0}};
  for (ChildRun* r : runs)
    if (const int fd = static_cast<PosixChildRun*>(r)->outFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), ms);
  return !state_->stops.take().empty();
}

std::string MakeChildFolder(const std::string& inUse, const std::string& name,
                            const std::string& folder, const std::string& port) {
  if (std::string problem = RemoveWorkingFolder(inUse, name); !problem.empty())
    return folder + " cannot be emptied: " + problem;
  if (std::string problem = MakeWorkingFolder(inUse, name); !problem.empty())
    return folder + " cannot be made: " + problem;
  return LinkPort(folder, inUse, port);
}

std::string ReportPathProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : Errno("cannot be looked at");
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  return "it is not a regular file";
}

std::string WriteReport(const std::string& path, const std::string& json) {
  if (std::string problem = ReportPathProblem(path); !problem.empty()) return problem;
  std::string folder, name;
  SplitPath(path, folder, name);
  // mkstemp creates the file with O_EXCL: never an existing file, FIFO,
  // device or link.
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Errno("no new file can be made beside it");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // as any file the user makes, not mkstemp's 0600
  std::string problem;
  if (!WriteAll(fd, json)) problem = Errno("cannot be written");
  else if (::fsync(fd) != 0) problem = Errno("cannot be flushed to the disk");
  if (::close(fd) != 0 && problem.empty()) problem = Errno("cannot be written");
  if (problem.empty() && ::rename(temp.c_str(), path.c_str()) != 0) problem = Errno("cannot be replaced");
  if (!problem.empty()) {
    ::unlink(temp.c_str());
    return problem;
  }
  // The new name itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

struct SystemStayAwake::State {
  std::unique_ptr<QCoreApplication> ownQt = qt::OwnCoreApplication();
  qt::LogindInhibitor inhibitor;
};

SystemStayAwake::SystemStayAwake() : state_(std::make_unique<State>()) {}
SystemStayAwake::~SystemStayAwake() = default;
SleepInhibitor& SystemStayAwake::inhibitor() { return state_->inhibitor; }

bool IsTerminal(std::FILE* out) { return ::isatty(::fileno(out)) != 0; }

int TerminalColumns(std::FILE* out) {
  winsize size {};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace upg::fleet
