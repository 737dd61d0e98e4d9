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

// What one read of a port says about the device behind it.
enum class ReadVerdict {
  Data,     // bytes arrived
  Nothing,  // no bytes, nothing wrong (or not yet known to be)
  Failed,   // the read failed while the line still answers: a passing fault
  HangUp,   // the device has gone (adapter pulled out, line dropped)
};

// Windows tells no end of file when a USB serial adapter is pulled out:
// every ReadFile on the handle fails from then on, and so does
// ClearCommError, the call that reads the line's state (under Wine a
// dropped pty reads as empty while its state can no longer be read). One
// such read can be a passing fault; kHangUpAfter of them in a row are the
// device gone. A failed read whose line state still reads is a read error;
// one whose line state does not is not reported before the count decides,
// so a pulled adapter is told once, as the hang-up. Once hung up, the
// verdict stays so until reset() (the port is opened anew).
class HangUpWatch {
 public:
  static constexpr int kHangUpAfter = 3;

  // readOk: ReadFile's result; got: the bytes it delivered; stateOk:
  // ClearCommError's result, asked after any read that delivered nothing.
  ReadVerdict judge(bool readOk, unsigned long got, bool stateOk) {
    if (run_ >= kHangUpAfter) return ReadVerdict::HangUp;
    if (readOk && got > 0) {
      run_ = 0;
      return ReadVerdict::Data;
    }
    if (readOk && stateOk) {
      run_ = 0;
      return ReadVerdict::Nothing;
    }
    if (++run_ >= kHangUpAfter) return ReadVerdict::HangUp;
    return !readOk && stateOk ? ReadVerdict::Failed : ReadVerdict::Nothing;
  }
  void reset() { run_ = 0; }
  bool hungUp() const { return run_ >= kHangUpAfter; }

 private:
  int run_ = 0;  // reads in a row that failed or found the line state unreadable
};

// The line errors ClearCommError reported, one for each report of each
// kind (it tells that errors happened since the last call, not how many).
struct ErrorCounters {
  unsigned long long framing = 0;
  unsigned long long overrun = 0;  // hardware overrun or input buffer overflow
  unsigned long long parity = 0;
};

// The CE_ flags of one ClearCommError call, added to `counters`.
void CountErrors(DWORD errors, ErrorCounters& counters);

// The line's state (ClearCommError, which also clears an error state that
// stops reads): the bytes waiting, and its errors added to `counters` when
// given. False when the state cannot be read.
bool ReadLineState(HANDLE handle, DWORD* waiting, ErrorCounters* counters);

struct PortRead {
  ReadVerdict verdict = ReadVerdict::Nothing;
  DWORD got = 0;        // bytes read into the buffer
  bool readOk = true;  // ReadFile succeeded
};

// One read of `handle` into `buf` (at most `cap` bytes), judged by `watch`:
// after a read that delivered nothing the line's state tells a quiet
// device from a gone one. The line errors seen go to `counters`.
PortRead ReadAndJudge(HANDLE handle, void* buf, DWORD cap, HangUpWatch& watch,
                      ErrorCounters* counters = nullptr);

// The bytes waiting on `handle`, judged by `watch` as a read that found
// nothing when none are (or the state cannot be read): HangUp once the
// device has gone.
PortRead WaitingAndJudge(HANDLE handle, HangUpWatch& watch, ErrorCounters* counters = nullptr);

}  // namespace serial::win32
