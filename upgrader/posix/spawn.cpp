#include "upgrader/posix/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace upg {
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
  int deathSignal;
  bool ownGroup;
  pid_t parent;
};

[[noreturn]] void FailChild(int errorFd, int error) {
  [[maybe_unused]] ssize_t n = ::write(errorFd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void FailChild(int errorFd) { FailChild(errorFd, errno); }

// In the child: tied to the starting thread's life, given standard
// descriptors only, default signals, then replaced by the program.
[[noreturn]] void ExecChild(const ChildPlan& p) {
  if (p.ownGroup && ::setpgid(0, 0) != 0) FailChild(p.errorFd);
  // A child running on without its parent holds the port and its result is
  // never judged. The parent may already have died before the request took
  // hold; then the child is not started at all.
  if (::prctl(PR_SET_PDEATHSIG, p.deathSignal) != 0) FailChild(p.errorFd);
  if (::getppid() != p.parent) FailChild(p.errorFd, ESRCH);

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
  // Nothing of ours beyond 0-2 reaches the child (the serial port above
  // all, which the tool must open itself); the error pipe closes at the
  // exec too.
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

Spawned Spawn(const SpawnPlan& plan) {
  // The death signal fires when the thread that forked ends.
  if (::gettid() != ::getpid()) return {-1, EPERM};
  std::vector<char*> argv;
  argv.reserve(plan.args.size() + 2);
  argv.push_back(const_cast<char*>(plan.program.c_str()));
  for (const std::string& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return {-1, errno};
  const ChildPlan child{plan.program.c_str(), argv.data(),
                        plan.workDir.empty() ? nullptr : plan.workDir.c_str(),
                        plan.outFd, errorPipe[1], plan.deathSignal, plan.ownGroup, ::getpid()};
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(child);
  const int forkError = errno;
  ::close(errorPipe[1]);
  if (pid < 0) {
    ::close(errorPipe[0]);
    return {-1, forkError};
  }
  // Also here, so that a stop sent at once already reaches its group.
  if (plan.ownGroup) ::setpgid(pid, pid);
  const int failed = ExecError(errorPipe[0]);
  ::close(errorPipe[0]);
  if (failed != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, failed};
  }
  return {pid, 0};
}

}  // namespace upg
