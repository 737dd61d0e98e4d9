/*
 * Carries stop signals out of the handler through a non-blocking pipe, one byte each, for take()
 * to count. The handler finds the pipe through a single process-wide descriptor, so two objects
 * cannot receive signals side by side.
 */
#include "upgrader/fleet/fleet_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace upg::fleet {
namespace {

volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signo) {
  // write may change errno under the code the signal interrupted.
  const int saved = errno;
  if (gWriteFd >= 0) {
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(gWriteFd, &b, 1);  // a full pipe already holds a stop
  }
  errno = saved;
}

}  // namespace

FleetSignals::FleetSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  // Set before the handlers go in, so the first signal already finds the pipe.
  gWriteFd = writeFd_;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
  ::sigaction(SIGHUP, &sa, &oldHup_);  // a closed terminal stops every run as SIGTERM does
}

FleetSignals::~FleetSignals() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  ::sigaction(SIGHUP, &oldHup_, nullptr);
  // Withdrawn before the close, so no handler writes to a closed or reused descriptor.
  gWriteFd = -1;
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

int FleetSignals::take() {
  int count = 0;
  unsigned char buf[64];
  ssize_t n;
  // Reads until the pipe is empty: 70 waiting bytes come as 64 and 6.
  while (readFd_ >= 0 && ((n = ::read(readFd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) count += static_cast<int>(n);
  return count;
}

}  // namespace upg::fleet
