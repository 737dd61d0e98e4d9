#pragma once

#include <windows.h>

#include <functional>
#include <map>

#include "upgrader/common/host.h"

namespace upg::win32 {

// A message-only window whose WM_TIMER messages run registered callbacks.
class TimerWindow {
 public:
  TimerWindow();
  ~TimerWindow();
  // A repeating timer; returns its id.
  UINT_PTR add(UINT intervalMs, std::function<void()> tick);
  void remove(UINT_PTR id);
  HWND hwnd() const { return hwnd_; }
  // Runs for each WM_DEVICECHANGE the window gets (wParam, lParam).
  std::function<void(WPARAM, LPARAM)> onDeviceChange;

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l);
  HWND hwnd_ = nullptr;
  UINT_PTR next_ = 1;
  std::map<UINT_PTR, std::function<void()>> ticks_;
};

// GetTickCount, and a pump on MsgWaitForMultipleObjects: it sleeps until a
// message arrives or the wait is over.
class Win32EventLoop : public EventLoop {
 public:
  explicit Win32EventLoop(TimerWindow& timers) : timers_(timers) {}
  uint32_t tickCount() override { return GetTickCount(); }
  void processEvents(int32_t maxWaitMs) override;
  void startTimer(int32_t intervalMs, std::function<void()> tick) override;
  // Runs before and after each pass (the front end syncs its windows).
  std::function<void()> onPass;
  // Runs a timer tick (the front end traps its errors); null: runs it plainly.
  std::function<void(const std::function<void()>&)> dispatch;
  // Hands a message to a dialog's keyboard handling before dispatching it.
  std::function<bool(MSG&)> preTranslate;

 private:
  TimerWindow& timers_;
};

}  // namespace upg::win32
