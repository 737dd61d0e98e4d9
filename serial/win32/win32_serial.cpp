/*
 * Opens a COM port, sets up its line and turns each read into a verdict on the device behind it. A
 * caller opens by number, configures the handle, then reads through ReadAndJudge or asks
 * WaitingAndJudge, passing the same HangUpWatch each time because the count of bad reads lives
 * there. Error flags go into the caller's counters, when given, as the line state is read.
 */
#include "serial/win32/win32_serial.h"

namespace serial::win32 {

namespace {

constexpr char kXon = 0x11;   // DC1
constexpr char kXoff = 0x13;  // DC3

}  // namespace

std::string ComDevice(int number) { return "\\\\.\\COM" + std::to_string(number); }

Opening OpenComDevice(int number) {
  Opening r;
  if (number < 1 || number > kMaxComPort) {
    r.status = OpenStatus::BadNumber;
    return r;
  }
  const std::string device = ComDevice(number);
  r.handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (r.handle != INVALID_HANDLE_VALUE) {
    r.status = OpenStatus::Ok;
    return r;
  }
  r.error = GetLastError();
  r.status = r.error == ERROR_ACCESS_DENIED || r.error == ERROR_SHARING_VIOLATION
                 ? OpenStatus::InUse
                 : OpenStatus::NotOpened;
  return r;
}

DCB LineDcb(const LineSettings& line) {
  DCB dcb;
  ZeroMemory(&dcb, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = line.baud;
  dcb.fBinary = TRUE;  // the only mode Windows supports
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fDtrControl = line.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  // Software flow control stays off (fOutX, fInX zero), but SetCommState
  // refuses a DCB whose XON and XOFF characters are the same.
  dcb.XonChar = kXon;
  dcb.XoffChar = kXoff;
  return dcb;
}

bool ConfigureLine(HANDLE handle, const LineSettings& line, const COMMTIMEOUTS& timeouts,
                   DWORD* error) {
  DCB dcb = LineDcb(line);
  COMMTIMEOUTS t = timeouts;
  // The time-outs are tried only once the line settings are accepted, so the error belongs to the
  // call that failed. If the time-outs are refused, the new line settings stay in force.
  if (SetCommState(handle, &dcb) && SetCommTimeouts(handle, &t)) return true;
  if (error) *error = GetLastError();
  return false;
}

void CountErrors(DWORD errors, ErrorCounters& counters) {
  if (errors & CE_FRAME) ++counters.framing;
  if (errors & (CE_OVERRUN | CE_RXOVER)) ++counters.overrun;
  if (errors & CE_RXPARITY) ++counters.parity;
}

bool ReadLineState(HANDLE handle, DWORD* waiting, ErrorCounters* counters) {
  COMSTAT st{};
  DWORD errors = 0;
  if (!ClearCommError(handle, &errors, &st)) return false;
  if (counters) CountErrors(errors, *counters);
  if (waiting) *waiting = st.cbInQue;
  return true;
}

PortRead ReadAndJudge(HANDLE handle, void* buf, DWORD cap, HangUpWatch& watch,
                      ErrorCounters* counters) {
  DWORD got = 0;
  const bool ok = ReadFile(handle, buf, cap, &got, nullptr) != 0;
  if (!ok) got = 0;
  // Bytes received prove that the line works, so its state is read, and its errors counted, only
  // after an empty or failed read.
  const bool stateOk = got > 0 || ReadLineState(handle, nullptr, counters);
  return {watch.judge(ok, got, stateOk), got, ok};
}

PortRead WaitingAndJudge(HANDLE handle, HangUpWatch& watch, ErrorCounters* counters) {
  DWORD waiting = 0;
  const bool ok = ReadLineState(handle, &waiting, counters);
  if (ok && waiting > 0) return {ReadVerdict::Data, waiting, true};
  // An unreadable state is judged as an empty read with stateOk false: with kHangUpAfter at 3 and
  // a fresh watch, two in a row give Nothing and the third HangUp.
  return {watch.judge(true, 0, ok), 0, true};
}

}  // namespace serial::win32
