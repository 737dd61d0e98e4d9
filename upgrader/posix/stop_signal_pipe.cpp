#include "upgrader/posix/stop_signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace upg {
namespace {

// The write end of the pipe of the one StopSignalPipe in existence.
volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signo) {
  const int saved = errno;
  const int fd = gWriteFd;
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a stop request: losing this byte is harmless.
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

StopSignalPipe::StopSignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd = writeFd_;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls resume; the stop is handled by the loop.
  sa.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGINT, &sa, &oldInt_) == 0 && ::sigaction(SIGTERM, &sa, &oldTerm_) == 0 &&
               ::sigaction(SIGHUP, &sa, &oldHup_) == 0;
}

StopSignalPipe::~StopSignalPipe() {
  if (readFd_ >= 0) {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
  }
  gWriteFd = -1;
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

std::vector<int> StopSignalPipe::take() {
  std::vector<int> signals;
  unsigned char buf[64];
  for (;;) {
    if (readFd_ < 0) return signals;
    const ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return signals;
    signals.insert(signals.end(), buf, buf + n);
  }
}

}  // namespace upg
