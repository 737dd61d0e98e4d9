#include "upgrader/console/console_stop_win32.h"

#include <atomic>
#include <csignal>

namespace upg::console {
namespace {

// The request the handler recorded: the signal it stands for, 0 while none.
std::atomic<int> gStopRequest{0};
// Set once the run has ended: a closing console waits for it.
HANDLE gRunEnded = nullptr;

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      gStopRequest = SIGINT;
      return TRUE;
    case CTRL_BREAK_EVENT:
      gStopRequest = SIGBREAK;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: the run is given the time to
      // stop the tool and say so first.
      gStopRequest = SIGTERM;
      if (gRunEnded) WaitForSingleObject(gRunEnded, ConsoleStop::kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

ConsoleStop::ConsoleStop(win32::TimerWindow& timers) : timers_(timers) {
  gStopRequest = 0;
  gRunEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  timer_ = timers_.add(kPollMs, [this] { deliver(); });
}

ConsoleStop::~ConsoleStop() {
  timers_.remove(timer_);
  if (gRunEnded) SetEvent(gRunEnded);
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

void ConsoleStop::deliver() {
  const int signal = gStopRequest.exchange(0);
  if (signal != 0 && onStop) onStop(signal);
}

}  // namespace upg::console
