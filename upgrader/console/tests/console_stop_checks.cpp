// Checks of the console's stop requests on Windows, run under Wine by
// tests/windows/wine_tests.py (Wine delivers no console control event to a
// program whose console is a pipe, so the handler is called as the system
// would call it). Prints one line per failed check and closes with
// "N passed, N failed"; exits 1 when a check failed.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "upgrader/console/console_stop_win32.h"
#include "upgrader/win32/tests/checks.h"
#include "upgrader/win32/win32_event_loop.h"

namespace {

using checks::Check;

// Runs the loop until `got` holds a request or 5 s have passed.
void PumpUntil(upg::win32::Win32EventLoop& loop, const std::vector<int>& got) {
  const DWORD start = GetTickCount();
  while (got.empty() && GetTickCount() - start < 5000) loop.processEvents(100);
}

}  // namespace

int main() {
  using upg::console::ConsoleStop;
  using upg::console::OnConsoleControl;
  {
    upg::win32::TimerWindow timers;
    upg::win32::Win32EventLoop loop(timers);
    ConsoleStop stop(timers);
    std::vector<int> got;
    const DWORD runThread = GetCurrentThreadId();
    bool onRunThread = true;
    stop.onStop = [&](int signal) {
      got.push_back(signal);
      onRunThread = onRunThread && GetCurrentThreadId() == runThread;
    };
    // (event, the signal it stands for)
    const std::pair<DWORD, int> cases[] = {
        {CTRL_C_EVENT, SIGINT}, {CTRL_BREAK_EVENT, SIGBREAK}};
    for (const auto& [event, signal] : cases) {
      got.clear();
      BOOL handled = FALSE;
      // From a thread of its own, as the system calls it.
      std::thread([&] { handled = OnConsoleControl(event); }).join();
      Check(handled, "event " + std::to_string(event) + " is handled");
      Check(got.empty(), "event " + std::to_string(event) + " is not acted on inside the handler");
      PumpUntil(loop, got);
      Check(got == std::vector<int>{signal},
            "event " + std::to_string(event) + " reaches the run as signal " + std::to_string(signal));
    }
    Check(onRunThread, "every stop request runs on the run's thread");
    Check(!OnConsoleControl(0x7fff), "an unknown event is left to the next handler");
  }
  {
    // The console closed: the run gets the request, and the handler waits
    // while the run goes on (the process ends when it returns), until the
    // run has ended.
    upg::win32::TimerWindow timers;
    upg::win32::Win32EventLoop loop(timers);
    auto stop = std::make_unique<ConsoleStop>(timers);
    std::vector<int> got;
    stop->onStop = [&](int signal) { got.push_back(signal); };
    std::atomic<bool> returned{false};
    std::thread closing([&] {
      OnConsoleControl(CTRL_CLOSE_EVENT);
      returned = true;
    });
    PumpUntil(loop, got);
    Check(got == std::vector<int>{SIGTERM}, "a closed console reaches the run as SIGTERM");
    Sleep(300);
    Check(!returned, "a closing console waits while the run goes on");
    const DWORD ending = GetTickCount();
    stop.reset();  // the run has ended
    closing.join();
    Check(GetTickCount() - ending < ConsoleStop::kCloseWaitMs / 2,
          "a closing console goes on once the run has ended");
  }
  return checks::Summary();
}
