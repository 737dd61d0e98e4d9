// The upgrader's clock and event pump on Qt's event loop (QtCore only, so a
// console front end can use it as well).
#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "upgrader/common/host.h"

class QTimer;

namespace upg::qt {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  // Milliseconds on a monotonic clock since this loop was made; wraps like
  // GetTickCount after 49.7 days.
  uint32_t tickCount() override;
  // Runs a nested event loop pass that sleeps until the next event or the
  // deadline, whichever comes first.
  void processEvents(int32_t maxWaitMs) override;
  // A repeating QTimer; every tick is handed to `dispatch` when one is set.
  void startTimer(int32_t intervalMs, std::function<void()> tick) override;

  // Called before and after every pass of processEvents, so the views show
  // what the running handler changed (the front end's sync of its windows).
  std::function<void()> onPass;
  // Wraps the delivery of a timer tick (the front end syncs its windows
  // after each handler and keeps exceptions out of Qt).
  std::function<void(const std::function<void()>&)> dispatch;

 private:
  QElapsedTimer clock_;
  std::vector<std::unique_ptr<QTimer>> timers_;
};

}  // namespace upg::qt
