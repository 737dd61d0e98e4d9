#include "upgrader/posix/process_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

extern char** environ;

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

StartResult PosixProcessHost::start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir) {
  if (running_ && !hasEnded()) return StartResult::Other;  // one tool at a time
  if (program.empty() || program[0] != '/') return StartResult::Other;

  struct stat st {};
  if (stat(program.c_str(), &st) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? StartResult::FileNotFound
                                                 : StartResult::Other;
  }

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return StartResult::NoResources;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return StartResult::NoResources;
  }

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outWrite_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outWrite_, 1);
    posix_spawn_file_actions_adddup2(&actions, outWrite_, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of ours beyond 0-2 reaches the tool (the serial port above all,
  // which the tool must open itself).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  // The tool starts with no blocked signals and default dispositions, whatever
  // the front end did to its own (ignored SIGPIPE, blocked SIGCHLD, ...).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  if (rc != 0) {
    // The file was there a moment ago; ENOENT now means the working
    // directory or a script's interpreter is missing.
    return (rc == EAGAIN || rc == ENOMEM) ? StartResult::NoResources : StartResult::Other;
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
