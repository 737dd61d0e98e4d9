#include "upgrader/win32/win32_serial_control.h"

#include <dbt.h>

#include "serial/win32/win32_serial.h"
#include "upgrader/win32/system_message.h"

namespace upg::win32 {

COMMTIMEOUTS ControlTimeouts(DWORD baud) {
  constexpr DWORD kBitsPerByte = 10;  // start, 8 data, stop
  constexpr DWORD kMargin = 2;
  const DWORD perByteMs = (kMargin * kBitsPerByte * 1000 + baud - 1) / (baud ? baud : 1);
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.WriteTotalTimeoutMultiplier = perByteMs > 0 ? perByteMs : 1;
  t.WriteTotalTimeoutConstant = kWriteSlackMs;
  return t;
}

Win32SerialControl::Win32SerialControl(TimerWindow& timers) : timers_(timers) {
  timers_.onDeviceChange = [this](WPARAM event, LPARAM data) { deviceChanged(event, data); };
}

Win32SerialControl::~Win32SerialControl() {
  timers_.onDeviceChange = nullptr;
  setPortOpen(false);
}

void Win32SerialControl::requireOpen() const {
  if (!portOpen()) throw TrapError(kCommPortClosed, "the port is closed");
}

void Win32SerialControl::setPortOpen(bool open) {
  if (!open) {
    if (timer_) timers_.remove(timer_);
    timer_ = 0;
    if (removal_) UnregisterDeviceNotification(removal_);
    removal_ = nullptr;
    if (portOpen()) {
      serial::win32::ReadLineState(handle_, nullptr, &counters_);
      tally_.add({counters_.framing, counters_.overrun, counters_.parity});
      counters_ = {};
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
    return;
  }
  if (portOpen()) return;
  using serial::win32::OpenStatus;
  const serial::win32::Opening opening = serial::win32::OpenComDevice(port_);
  const std::string device = serial::win32::ComDevice(port_);
  const std::string com = "COM" + std::to_string(port_);
  openFailure_.clear();
  switch (opening.status) {
    case OpenStatus::Ok: break;
    case OpenStatus::BadNumber:
      openFailure_ = com + " is not a port number Windows has.";
      throw TrapError(kCommNoSuchPort, "no such port number");
    case OpenStatus::InUse:
      openFailure_ = com + " is " + device + ": another program holds it.";
      throw TrapError(kCommPortInUse, device + ": in use");
    case OpenStatus::NotOpened:
      openFailure_ = com + " is " + device + ": " +
                     (opening.error == ERROR_FILE_NOT_FOUND ? std::string("the system has no such port")
                      : opening.error == ERROR_ACCESS_DENIED
                          ? std::string("access was denied")
                          : "it could not be opened (error " + std::to_string(opening.error) + ")") +
                     ".";
      throw TrapError(kCommNoSuchPort, device + ": error " + std::to_string(opening.error));
  }
  HANDLE h = opening.handle;
  DWORD modem = 0;
  if (!GetCommModemStatus(h, &modem)) {
    const DWORD err = GetLastError();
    // A line without modem-status lines (a pty under Wine) answers "not
    // supported": that is no fault of the port.
    if (err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) {
      CloseHandle(h);
      throw TrapError(kCommLineState, device + ": line state error " + std::to_string(err));
    }
  }
  // 38400 8N1, no handshake of any kind; DTR as the control says. Reads
  // return at once with whatever is waiting; writes end in their time. A
  // port the system will not set up so is no usable port.
  const COMMTIMEOUTS t = ControlTimeouts(kBaud);
  DWORD err = 0;
  if (!serial::win32::ConfigureLine(h, {kBaud, dtr_}, t, &err)) {
    CloseHandle(h);
    throw TrapError(kCommNoSuchPort, device + ": line settings error " + std::to_string(err));
  }
  SetupComm(h, 1024, 1024);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  handle_ = h;
  watch_.reset();
  counters_ = {};
  tally_.opened(true);
  // The system tells the removal of the device behind this handle (a USB
  // adapter pulled out) to the window that asked.
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = h;
  removal_ = RegisterDeviceNotificationA(timers_.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  timer_ = timers_.add(10, [this] { poll(); });
}

void Win32SerialControl::deviceChanged(WPARAM event, LPARAM data) {
  if (!portOpen() || event != DBT_DEVICEREMOVECOMPLETE || !data) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header->dbch_devicetype != DBT_DEVTYP_HANDLE) return;
  if (reinterpret_cast<const DEV_BROADCAST_HANDLE*>(data)->dbch_handle == handle_) hangUp();
}

std::optional<LineErrors> Win32SerialControl::lineErrors() const {
  LineErrorTally sum = tally_;
  if (portOpen()) sum.add({counters_.framing, counters_.overrun, counters_.parity});
  return sum.count();
}

void Win32SerialControl::resetLineErrors() {
  tally_.reset();
  counters_ = {};
  if (portOpen()) tally_.opened(true);
}

void Win32SerialControl::judged(serial::win32::ReadVerdict verdict) {
  if (verdict == serial::win32::ReadVerdict::HangUp) hangUp();
}

// Bytes waiting; 0 also when the line state cannot be read, which the
// watch counts (the port is closed once it says the device has gone).
DWORD Win32SerialControl::waiting() {
  const serial::win32::PortRead r = serial::win32::WaitingAndJudge(handle_, watch_, &counters_);
  judged(r.verdict);
  return r.got;
}

TransmitBacklog Win32SerialControl::transmitBacklog() {
  TransmitBacklog b;
  if (!portOpen()) return b;
  COMSTAT st{};
  DWORD errors = 0;
  if (!ClearCommError(handle_, &errors, &st)) return b;
  serial::win32::CountErrors(errors, counters_);
  b.queuedBytes = st.cbOutQue;
  return b;
}

void Win32SerialControl::hangUp() {
  const std::string device = serial::win32::ComDevice(port_);
  const std::string text = "COM" + std::to_string(port_) + " (" + device + ") hung up; the port is closed.";
  setPortOpen(false);
  OutputDebugStringA(("upgrader: " + text + "\n").c_str());
  if (onHangUp) onHangUp(device);
}

void Win32SerialControl::poll() {
  if (!portOpen() || inEvent_ || !onComm) return;
  if (waiting() == 0) return;
  inEvent_ = true;
  event_ = kCommEvReceive;
  try {
    onComm();
  } catch (...) {
  }
  inEvent_ = false;
}

void Win32SerialControl::write(const char* data, size_t len) {
  requireOpen();
  while (len > 0) {
    DWORD done = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(len), &done, nullptr)) {
      const DWORD err = GetLastError();
      hangUp();
      throw TrapError(kCommPortClosed, "write failed: " + std::to_string(err));
    }
    // A write that took none of its bytes in its time: the driver has
    // stalled (or the adapter has gone without saying so).
    if (done == 0) {
      hangUp();
      throw TrapError(kCommPortClosed, "write timed out");
    }
    data += done;
    len -= done;
  }
}

void Win32SerialControl::output(const std::string& text) { write(text.data(), text.size()); }

void Win32SerialControl::outputBytes(const std::vector<uint8_t>& bytes) {
  write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Win32SerialControl::input() {
  requireOpen();
  std::string out;
  char buf[1024];
  for (;;) {
    const serial::win32::PortRead r =
        serial::win32::ReadAndJudge(handle_, buf, sizeof buf, watch_, &counters_);
    if (r.verdict == serial::win32::ReadVerdict::Data) {
      out.append(buf, r.got);
      continue;
    }
    // Nothing more, or a failed read: the line state has told a quiet
    // device from a gone one. What has arrived is handed over even when the
    // port closes now.
    judged(r.verdict);
    break;
  }
  return out;
}

void Win32SerialControl::discardInput() {
  requireOpen();
  PurgeComm(handle_, PURGE_RXCLEAR);
  input();
}

void Win32SerialControl::setDtrEnable(bool on) {
  dtr_ = on;
  if (portOpen()) EscapeCommFunction(handle_, on ? SETDTR : CLRDTR);
}

}  // namespace upg::win32
