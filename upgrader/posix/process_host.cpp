#include "upgrader/posix/process_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "upgrader/posix/spawn.h"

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

  // The tool ends with its upgrader, however the upgrader ends (SIGKILL
  // included): a tool burning on without a parent holds the port and its
  // result is never judged.
  const Spawned child = Spawn({program, args, workDir, outWrite_, SIGKILL, false});
  if (child.error != 0) {
    // The file was there a moment ago; ENOENT now means the working
    // directory or a script's interpreter is missing.
    return (child.error == EAGAIN || child.error == ENOMEM) ? StartResult::NoResources
                                                             : StartResult::Other;
  }
  pid_ = child.pid;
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
