// SIGINT, SIGTERM and SIGHUP (the terminal closed) as stop requests, for
// the console's event loop and the fleet's poll loop alike. The handler
// only writes the signal's number into a pipe (async-signal-safe); the
// loop watches the pipe's read end and takes the numbers where every other
// handler runs, never inside the signal handler. A closed terminal stops
// a run as SIGTERM does: left to its default, SIGHUP would end the upgrader
// with the tool still burning.
#pragma once

#include <csignal>
#include <vector>

namespace upg {

class StopSignalPipe {
 public:
  // Installs the handlers; the previous dispositions come back when the
  // object goes. Only one may exist at a time.
  StopSignalPipe();
  ~StopSignalPipe();
  StopSignalPipe(const StopSignalPipe&) = delete;
  StopSignalPipe& operator=(const StopSignalPipe&) = delete;

  // False when the pipe or the handlers could not be set up (the signals
  // then keep their previous dispositions).
  bool installed() const { return installed_; }
  // Readable when a signal came (non-blocking, close-on-exec); -1 when
  // there is no pipe.
  int fd() const { return readFd_; }
  // The signals received since the last call, oldest first.
  std::vector<int> take();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  bool installed_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

}  // namespace upg
