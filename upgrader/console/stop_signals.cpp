/*
 * Watches the stop signals' pipe from Qt's event loop and passes on what arrives there.
 */
#include "upgrader/console/stop_signals.h"

#include <QSocketNotifier>

namespace upg::console {

StopSignals::StopSignals() {
  // Without a pipe there is nothing to watch, and notifier_ stays null.
  if (pipe_.fd() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_.fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
}

// The notifier goes before the pipe it watches.
StopSignals::~StopSignals() { notifier_.reset(); }

void StopSignals::drain() {
  for (const int signal : pipe_.take()) {
    // Set before onStop runs, so a handler that asks received() already gets the number.
    if (first_ == 0) first_ = signal;
    if (onStop) onStop(signal);
  }
}

}  // namespace upg::console
