// The termios port and the monotonic clock of the program.
#pragma once

#include "isp/port.h"

namespace isp {

// "COM<n>" (1-255) is <program folder>/ports/COM<n> when that exists, else
// /dev/ttyS<n-1>; opened exclusively, so a port another program holds is
// refused.
class PosixPort : public Port {
 public:
  ~PosixPort() override { Close(); }
  bool Open(const std::string& name, unsigned baud) override;
  void Close() override;
  void Write(const uint8_t* data, size_t len) override;
  ReadOutcome Read(uint8_t* buf, size_t cap) override;

 private:
  int fd_ = -1;
};

// Makes SIGINT and SIGTERM ask for a stop instead of killing the process:
// the next read answers Stopped (within 20 ms), and the run ends through its
// usual path, writing out the log.
void StopOnSignals();

class MonotonicClock : public Clock {
 public:
  int64_t Now() override;
};

}  // namespace isp
