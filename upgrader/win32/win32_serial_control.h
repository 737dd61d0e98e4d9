#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/win32/win32_serial.h"
#include "upgrader/common/host.h"
#include "upgrader/win32/win32_event_loop.h"

namespace upg::win32 {

// The serial-port control on \\.\COM<n> (serial/win32/win32_serial.h):
// 38400 8N1, no flow control.
// Receive events come from a 10 ms timer that asks ClearCommError how many
// bytes wait, so they arrive on the window thread like every other event.
// A device that has gone (reads and line-state queries failing, a write
// failing or not done in its time) closes the port, as a hang-up does on
// Linux: the next command finds it closed and opens it anew, which fails
// while the adapter is out. So does the system's word that the open port's
// device was removed (WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE for its
// handle, registered with RegisterDeviceNotification on the timer window).
// A hang-up is told through onHangUp. The line errors ClearCommError
// reports on the way are counted (serial::win32::ErrorCounters).
class Win32SerialControl : public SerialControl {
 public:
  explicit Win32SerialControl(TimerWindow& timers);
  ~Win32SerialControl() override;

  void setCommPort(int16_t n) override { port_ = n; }
  int16_t commPort() const override { return port_; }
  std::string devicePath() const override { return "\\\\.\\COM" + std::to_string(port_); }
  bool portOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void setPortOpen(bool open) override;
  void output(const std::string& text) override;
  void outputBytes(const std::vector<uint8_t>& bytes) override;
  std::string input() override;
  void discardInput() override;
  void setInputMode(int mode) override { mode_ = mode; }
  int inputMode() const override { return mode_; }
  bool dtrEnable() const override { return dtr_; }
  void setDtrEnable(bool on) override;
  int commEvent() const override { return event_; }
  // The device the last failed opening tried, and why it failed.
  std::string openFailure() const override { return openFailure_; }
  std::optional<LineErrors> lineErrors() const override;
  void resetLineErrors() override;
  // ClearCommError's cbOutQue (no model here: the writes are bounded by
  // their time-out); nothing when the line state cannot be read.
  TransmitBacklog transmitBacklog() override;
  // The system's WM_DEVICECHANGE: a removal of the open port's device
  // closes the port as a hang-up.
  void deviceChanged(WPARAM event, LPARAM data);
  // The open port's handle; INVALID_HANDLE_VALUE while closed.
  HANDLE handle() const { return handle_; }

  // The projector's command line rate.
  static constexpr DWORD kBaud = kProjectorBaud;

 private:
  void requireOpen() const;
  void write(const char* data, size_t len);
  DWORD waiting();
  void poll();
  void hangUp();
  void judged(serial::win32::ReadVerdict verdict);

  TimerWindow& timers_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  UINT_PTR timer_ = 0;
  int16_t port_ = 3;
  std::string openFailure_;
  int mode_ = 0;
  bool dtr_ = false;
  int event_ = 0;
  bool inEvent_ = false;
  serial::win32::HangUpWatch watch_;
  HDEVNOTIFY removal_ = nullptr;  // the open handle's device notification
  // Line errors of the closed openings since the reset, and the open one's.
  LineErrorTally tally_;
  serial::win32::ErrorCounters counters_;
};

// The serial control's time-outs at `baud`: reads return at once with what
// is waiting; a write may take twice its bytes' time on the line (10 bits
// each, rounded up to whole milliseconds) plus kWriteSlackMs, which covers
// a full output queue ahead of it and the adapter's USB latency. A stalled
// driver so holds the window thread for about a second, never for ever.
COMMTIMEOUTS ControlTimeouts(DWORD baud);
constexpr DWORD kWriteSlackMs = 1000;

}  // namespace upg::win32
