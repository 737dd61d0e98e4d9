// Ctrl+C, Ctrl+Break and the console window closed (or the session
// ending) as the console run's stop requests on Windows, as SIGINT, SIGTERM
// and SIGHUP are on Linux. The system calls the control handler on a
// thread of its own: it only records the request, and a timer of the
// run's event loop hands it to `onStop` on the run's thread, where every
// other handler runs.
#pragma once

#include <windows.h>

#include <functional>

#include "upgrader/win32/win32_event_loop.h"

namespace upg::console {

class ConsoleStop {
 public:
  // Installs the control handler; it goes with the object. Only one may
  // exist at a time.
  explicit ConsoleStop(win32::TimerWindow& timers);
  ~ConsoleStop();
  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

  // Called on the run's thread with SIGINT (Ctrl+C), SIGBREAK (Ctrl+Break)
  // or SIGTERM (the console closed, a log-off, a shutdown).
  std::function<void(int)> onStop;

  // How often the run's thread looks for a request.
  static constexpr UINT kPollMs = 50;
  // How long a closing console waits for the run to end (the tool stopped,
  // the last word printed); the system ends the process a little after 5 s.
  static constexpr DWORD kCloseWaitMs = 4000;

 private:
  void deliver();

  win32::TimerWindow& timers_;
  UINT_PTR timer_ = 0;
};

// The handler SetConsoleCtrlHandler is given: TRUE for the events above,
// each recorded for the ConsoleStop in existence.
BOOL WINAPI OnConsoleControl(DWORD type);

}  // namespace upg::console
