// SIGINT, SIGTERM and SIGHUP (the terminal closed) as events of the
// console's Qt event loop: a socket notifier on the read end of the stop
// signals' pipe (posix/stop_signal_pipe.h) hands each to `onStop` on the
// main thread while events are processed, so stopping the upgrade runs
// where every other handler runs and never inside the signal handler.
#pragma once

#include <functional>
#include <memory>

#include "upgrader/posix/stop_signal_pipe.h"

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
  bool installed() const { return pipe_.installed(); }

  // Called once for every signal received, with its number.
  std::function<void(int)> onStop;

  // The first signal received, 0 while none has come.
  int received() const { return first_; }

 private:
  void drain();

  StopSignalPipe pipe_;
  int first_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace upg::console
