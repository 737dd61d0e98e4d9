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
  if (SetCommState(handle, &dcb) && SetCommTimeouts(handle, &t)) return true;
  if (error) *error = GetLastError();
  return false;
}

}  // namespace serial::win32
