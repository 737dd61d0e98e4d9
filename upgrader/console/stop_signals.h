// SIGINT, SIGTERM and SIGHUP (the terminal closed) as events of the
// console's Qt event loop. The signal
// handler only writes the signal's number into a pipe (async-signal-safe);
// a socket notifier on the pipe's read end hands it to `onStop` on the main
// thread while events are processed, so stopping the upgrade runs where
// every other handler runs and never inside the signal handler.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace upg::console {

class StopSignals {
 public:
  // Installs the handlers; the previous dispositions come back when the
  // object goes. Only one may exist at a time.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals
  // then keep their previous dispositions).
  bool installed() const { return installed_; }

  // Called once for every signal received, with its number.
  std::function<void(int)> onStop;

  // The first signal received, 0 while none has come.
  int received() const { return first_; }

 private:
  void drain();

  int readFd_ = -1;
  int writeFd_ = -1;
  bool installed_ = false;
  int first_ = 0;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace upg::console
