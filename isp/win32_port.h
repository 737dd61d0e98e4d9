// The Win32 communications port and the performance-counter clock of the
// Windows program.
#pragma once

#include "isp/port.h"
#include "serial/win32/win32_serial.h"

namespace isp {

// "COM<n>" (1-255) through serial/win32/win32_serial.h: the device \\.\COM<n>,
// opened without sharing, so a port another program holds is refused. A port
// whose line settings or time-outs the system refuses is closed again and
// counts as not opened. Reads that keep failing (a pulled USB adapter) are
// told as a hang-up (serial::win32::HangUpWatch).
class Win32Port : public Port {
 public:
  ~Win32Port() override { Close(); }
  bool Open(const std::string& name, unsigned baud) override;
  void Close() override;
  void Write(const uint8_t* data, size_t len) override;
  ReadOutcome Read(uint8_t* buf, size_t cap) override;

 private:
  void* handle_ = nullptr;  // HANDLE; null while closed
  serial::win32::HangUpWatch watch_;
};

// Makes Ctrl-C and Ctrl-Break ask for a stop instead of killing the process:
// the next read answers Stopped (within 20 ms), and the run ends through its
// usual path, writing out the log.
void StopOnSignals();

// QueryPerformanceCounter in 100-ns units: monotonic, unaffected by changes
// of the wall clock.
class MonotonicClock : public Clock {
 public:
  MonotonicClock();
  int64_t Now() override;

 private:
  int64_t frequency_ = 1;
};

}  // namespace isp
