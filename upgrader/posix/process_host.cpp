#include "upgrader/posix/process_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace upg {

PosixProcessHost::PosixProcessHost() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    outRead_ = fds[0];
    outWrite_ = fds[1];
    fcntl(outRead_, F_SETFL, fcntl(outRead_, F_GETFL) | O_NONBLOCK);
  }
}

PosixProcessHost::~PosixProcessHost() {
  // A tool still running is left alone: it may be in the middle of burning
  // flash. It is reaped here when it has already ended.
  if (running_) waitpid(pid_, nullptr, WNOHANG);
  if (outRead_ >= 0) close(outRead_);
  if (outWrite_ >= 0) close(outWrite_);
}

namespace {

// What the child needs between fork and exec, prepared before the fork:
// after it only async-signal-safe calls are allowed (the front ends run
// threads of their own).
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* workDir;  // null: stay where we are
  int outFd;            // -1: /dev/null
  int errorFd;          // close-on-exec pipe that reports a failed start
  pid_t parent;
};

[[noreturn]] void FailChild(int errorFd) {
  const int e = errno;
  [[maybe_unused]] ssize_t n = ::write(errorFd, &e, sizeof e);
  ::_exit(127);
}

// In the child: tied to the upgrader's life, given standard descriptors
// only, default signals, then replaced by the tool.
[[noreturn]] void ExecTool(const ChildPlan& p) {
  // The tool ends with its upgrader, however the upgrader ends (SIGKILL
  // included): a tool burning on without a parent holds the port and its
  // result is never judged. The upgrader may already have died before the
  // request took hold; then the tool is not started at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailChild(p.errorFd);
  if (::getppid() != p.parent) ::_exit(127);

  // No blocked signals and default dispositions, whatever the front end did
  // to its own (ignored SIGPIPE, blocked SIGCHLD, ...).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = p.outFd >= 0 ? p.outFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
    FailChild(p.errorFd);
  // Nothing of ours beyond 0-2 reaches the tool (the serial port above all,
  // which the tool must open itself); the error pipe closes at the exec too.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (p.workDir && ::chdir(p.workDir) != 0) FailChild(p.errorFd);
  ::execv(p.program, p.argv);
  FailChild(p.errorFd);
}

// Waits for the child's exec: 0 once it has happened (the error pipe closed
// empty), else the errno of the step that failed.
int ExecError(int errorFd) {
  int e = 0;
  for (;;) {
    const ssize_t n = ::read(errorFd, &e, sizeof e);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof e) ? (e != 0 ? e : EIO) : 0;
  }
}

}  // namespace

StartResult PosixProcessHost::start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir) {
  if (running_ && !hasEnded()) return StartResult::Other;  // one tool at a time
  if (program.empty() || program[0] != '/') return StartResult::Other;
  // The tool's death signal fires when the thread that started it ends, so
  // only the main thread, which lives as long as the upgrader, may start it.
  if (::gettid() != ::getpid()) return StartResult::Other;

  struct stat st {};
  if (stat(program.c_str(), &st) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? StartResult::FileNotFound
                                                 : StartResult::Other;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return StartResult::NoResources;
  const ChildPlan plan{program.c_str(), argv.data(), workDir.empty() ? nullptr : workDir.c_str(),
                       outWrite_, errorPipe[1], ::getpid()};
  const pid_t pid = ::fork();
  if (pid == 0) ExecTool(plan);
  ::close(errorPipe[1]);
  if (pid < 0) {
    const int e = errno;
    ::close(errorPipe[0]);
    return (e == EAGAIN || e == ENOMEM) ? StartResult::NoResources : StartResult::Other;
  }
  const int failed = ExecError(errorPipe[0]);
  ::close(errorPipe[0]);
  if (failed != 0) {
    // Reap the child that could not become the tool. The file was there a
    // moment ago; ENOENT now means the working directory or a script's
    // interpreter is missing.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return (failed == EAGAIN || failed == ENOMEM) ? StartResult::NoResources : StartResult::Other;
  }
  pid_ = pid;
  running_ = true;
  waitStatus_ = -1;
  return StartResult::Started;
}

bool PosixProcessHost::hasEnded() {
  pullOutput();
  if (!running_) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0 && errno == EINTR) return false;
  // Reaped now, or already reaped elsewhere (ECHILD): either way it is gone.
  running_ = false;
  waitStatus_ = r == pid_ ? status : -1;
  pullOutput();
  return true;
}

std::optional<int> PosixProcessHost::exitStatus() {
  if (running_ || waitStatus_ < 0 || !WIFEXITED(waitStatus_)) return std::nullopt;
  return WEXITSTATUS(waitStatus_);
}

void PosixProcessHost::stop() {
  if (!running_ || hasEnded()) return;
  ::kill(pid_, SIGTERM);
  const timespec step{0, 20 * 1000 * 1000};
  for (int waited = 0; waited < kStopGraceMs; waited += 20) {
    if (hasEnded()) return;
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  running_ = false;
  waitStatus_ = status;
  pullOutput();
}

void PosixProcessHost::pullOutput() {
  if (outRead_ < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(outRead_, buf, sizeof buf);
    if (n > 0) {
      buffered_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more now (the write end stays open, so no EOF)
  }
  if (buffered_.size() > kMaxBufferedOutput)
    buffered_.erase(0, buffered_.size() - kMaxBufferedOutput);
}

std::string PosixProcessHost::drainOutput() {
  pullOutput();
  std::string out;
  out.swap(buffered_);
  return out;
}

}  // namespace upg
