// Win32 communications ports, shared by vt5280isp and the upgrader, as
// serial/serial_port.h serves both on Linux: COM<n> opened exclusively as
// the device \\.\COM<n>, and the line set to raw 8N1 at a given rate with
// no flow control of any kind.
#pragma once

#include <windows.h>

#include <string>

namespace serial::win32 {

// The highest port number Windows gives a COM port.
constexpr int kMaxComPort = 255;

// \\.\COM<n>: the device-namespace name opens every port; the bare "COMn"
// works for COM1 to COM9 only.
std::string ComDevice(int number);

enum class OpenStatus {
  Ok,
  BadNumber,  // not a port number (1-255)
  InUse,      // another program holds the port (access denied, sharing violation)
  NotOpened,  // no such device, or any other failure of CreateFileA
};

struct Opening {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OpenStatus status = OpenStatus::NotOpened;
  DWORD error = 0;  // GetLastError() of the failing call
};

// Opens COM<number> for reading and writing without sharing, so a port
// another program holds is refused. Line settings are not touched yet.
Opening OpenComDevice(int number);

struct LineSettings {
  DWORD baud = 38400;
  bool dtr = false;  // DTR raised (the control's DTREnable); RTS is always off
};

// The DCB of `line`, built from zeros, never from the port's current state:
// binary mode, 8 data bits, no parity, one stop bit, no hardware handshake,
// no XON/XOFF (the XON and XOFF characters keep their usual values, which
// the system requires to differ), no parity check, NULs passed through.
DCB LineDcb(const LineSettings& line);

// Applies LineDcb(line) and `timeouts`. False when the system refused
// either; `error` then holds its GetLastError().
bool ConfigureLine(HANDLE handle, const LineSettings& line, const COMMTIMEOUTS& timeouts,
                   DWORD* error = nullptr);

}  // namespace serial::win32
