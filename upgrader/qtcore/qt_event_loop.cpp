#include "upgrader/qtcore/qt_event_loop.h"

#include <QEventLoop>
#include <QTimer>

namespace upg::qt {

QtEventLoop::QtEventLoop() { clock_.start(); }

QtEventLoop::~QtEventLoop() = default;

uint32_t QtEventLoop::tickCount() {
  return static_cast<uint32_t>(static_cast<uint64_t>(clock_.elapsed()));
}

void QtEventLoop::processEvents(int32_t maxWaitMs) {
  if (onPass) onPass();
  QEventLoop loop;
  if (maxWaitMs <= 0) {
    loop.processEvents(QEventLoop::AllEvents);
  } else {
    // The guard's timer event wakes the dispatcher at the deadline when
    // nothing else arrives first; until then the thread sleeps in poll().
    QTimer guard;
    guard.setSingleShot(true);
    guard.setTimerType(Qt::PreciseTimer);
    guard.start(maxWaitMs);
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (onPass) onPass();
}

void QtEventLoop::startTimer(int32_t intervalMs, std::function<void()> tick) {
  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(intervalMs < 0 ? 0 : intervalMs);
  QObject::connect(timer.get(), &QTimer::timeout, [this, tick = std::move(tick)] {
    if (dispatch)
      dispatch(tick);
    else
      tick();
  });
  timer->start();
  timers_.push_back(std::move(timer));
}

}  // namespace upg::qt
