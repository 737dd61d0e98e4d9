// SIGINT, SIGTERM and SIGHUP (the terminal closed) for the fleet's poll loop: the handler only writes the
// signal's number into a pipe, which the loop polls with the children's
// output.
#pragma once

#include <csignal>

namespace upg::fleet {

class FleetSignals {
 public:
  FleetSignals();  // installs the handlers; the old ones come back when it goes
  ~FleetSignals();
  FleetSignals(const FleetSignals&) = delete;
  FleetSignals& operator=(const FleetSignals&) = delete;

  int fd() const { return readFd_; }  // readable when a signal came
  // Signals received since the last call (0 when none).
  int take();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

}  // namespace upg::fleet
