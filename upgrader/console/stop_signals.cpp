#include "upgrader/console/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace upg::console {
namespace {

// The write end of the pipe of the one StopSignals in existence.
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

StopSignals::StopSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd = writeFd_;

  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls resume; the stop is handled by the event loop.
  sa.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) stops the upgrade as SIGTERM does; left to
  // its default it would end the upgrader with the tool still burning.
  installed_ = ::sigaction(SIGINT, &sa, &oldInt_) == 0 && ::sigaction(SIGTERM, &sa, &oldTerm_) == 0 &&
               ::sigaction(SIGHUP, &sa, &oldHup_) == 0;
}

StopSignals::~StopSignals() {
  if (installed_) {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
  }
  gWriteFd = -1;
  notifier_.reset();
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void StopSignals::drain() {
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (first_ == 0) first_ = buf[i];
      if (onStop) onStop(buf[i]);
    }
  }
}

}  // namespace upg::console
