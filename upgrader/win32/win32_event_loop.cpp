#include "upgrader/win32/win32_event_loop.h"

#include <stdexcept>

namespace upg::win32 {

namespace {
constexpr const char* kTimerClass = "UpgraderTimerWindow";
}

TimerWindow::TimerWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kTimerClass;
  RegisterClassA(&wc);
  hwnd_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          wc.hInstance, nullptr);
  if (!hwnd_) throw std::runtime_error("cannot create the timer window");
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TimerWindow::~TimerWindow() {
  for (auto& t : ticks_) KillTimer(hwnd_, t.first);
  DestroyWindow(hwnd_);
}

UINT_PTR TimerWindow::add(UINT intervalMs, std::function<void()> tick) {
  UINT_PTR id = next_++;
  ticks_[id] = std::move(tick);
  SetTimer(hwnd_, id, intervalMs, nullptr);
  return id;
}

void TimerWindow::remove(UINT_PTR id) {
  KillTimer(hwnd_, id);
  ticks_.erase(id);
}

LRESULT CALLBACK TimerWindow::Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    auto* self = reinterpret_cast<TimerWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self && self->onDeviceChange) self->onDeviceChange(w, l);
    return TRUE;
  }
  if (m == WM_TIMER) {
    auto* self = reinterpret_cast<TimerWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self) {
      auto it = self->ticks_.find(w);
      if (it != self->ticks_.end()) {
        std::function<void()> tick = it->second;  // the tick may remove its timer
        tick();
      }
    }
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

void Win32EventLoop::processEvents(int32_t maxWaitMs) {
  if (onPass) onPass();
  MSG msg;
  if (maxWaitMs > 0 && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(maxWaitMs), QS_ALLINPUT);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      break;
    }
    if (preTranslate && preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (onPass) onPass();
}

void Win32EventLoop::startTimer(int32_t intervalMs, std::function<void()> tick) {
  timers_.add(static_cast<UINT>(intervalMs < 1 ? 1 : intervalMs), [this, tick = std::move(tick)] {
    if (dispatch)
      dispatch(tick);
    else
      tick();
  });
}

}  // namespace upg::win32
