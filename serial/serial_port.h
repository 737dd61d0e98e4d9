// Serial devices on termios, shared by vt5280isp and the upgrader.
//
// Both programs open a port the way Linux serial tools agree on: an
// exclusive flock() plus TIOCEXCL, so picocom, tio, a running vt5280isp and
// the upgrader all see who holds a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {

enum class OpenStatus {
  Ok,
  NoSuchDevice,      // the path does not exist or names no device
  Busy,              // another program holds the port (lock or EBUSY)
  PermissionDenied,  // not allowed to open the device (not in dialout?)
  NotATerminal,      // the path exists but is no tty
  Failed,            // any other failure
};

struct OpenResult {
  int fd = -1;
  OpenStatus status = OpenStatus::Failed;
  int error = 0;  // errno of the failing call
};

// Opens `device` read/write, non-blocking, without becoming its controlling
// terminal, takes the exclusive lock, sets raw 8N1 at `baud` without flow
// control, drops DTR and RTS (Linux raises both on open) and asks for low
// latency. Modem-line and latency requests that the device refuses (a pty)
// are ignored.
OpenResult OpenExclusive(const std::string& device, unsigned baud);

// Releases the lock and closes. Safe on -1.
void Close(int fd);

// Sets the line speed; false when the rate is not supported.
bool SetBaud(int fd, unsigned baud);

// Sets or clears one modem line (TIOCM_DTR, TIOCM_RTS). False when the
// device has no modem lines (a pty refuses the ioctl).
bool SetModemLine(int fd, int line, bool on);

// Reads the modem-line bits; false when they cannot be read.
bool GetModemLines(int fd, int& bits);

// The line-error counters the driver keeps for the device since it was
// made (TIOCGICOUNT): characters received with a framing or parity fault,
// characters lost to an overrun of the hardware or the driver's buffer.
struct ErrorCounters {
  uint64_t framing = 0;
  uint64_t overrun = 0;
  uint64_t parity = 0;
};
// False where the driver keeps no counters (a pty).
bool GetErrorCounters(int fd, ErrorCounters& counters);

enum class ReadStatus { Data, Timeout, Error, HangUp };

struct ReadResult {
  ReadStatus status = ReadStatus::Timeout;
  size_t count = 0;
  int error = 0;
};

// Bytes waiting: returns them at once. None waiting: returns at the first
// arriving byte(s), or with nothing after `timeout_ms`. Reads at most `cap`.
ReadResult ReadTimed(int fd, uint8_t* buf, size_t cap, int timeout_ms);

// Writes every byte, waiting for transmit space as needed. False on error
// or hang-up.
bool WriteAll(int fd, const uint8_t* data, size_t len);

// Drops everything received and not yet read.
void DiscardInput(int fd);

}  // namespace serial
