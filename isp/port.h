// The narrow serial-port and clock interfaces the tool runs on. The program
// uses termios and the monotonic clock; tests use scripted fakes, so waits of
// seconds take microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace isp {

// One read takes at most this many bytes.
constexpr size_t kChunkSize = 1024;

enum class ReadKind {
  Data,     // one or more bytes
  Nothing,  // 20 ms passed without a byte
  Failed,   // the read call failed
  HangUp,   // the device went away (adapter unplugged, pty master closed)
  Stopped,  // the user asked the program to stop (Ctrl-C, SIGTERM)
};

struct ReadOutcome {
  ReadKind kind = ReadKind::Nothing;
  size_t count = 0;
};

class Port {
 public:
  virtual ~Port() = default;
  // Opens the port named "COM<n>" (n 1-255) exclusively, raw 8N1 at `baud`, DTR
  // and RTS off. False when it cannot be opened.
  virtual bool Open(const std::string& name, unsigned baud) = 0;
  virtual void Close() = 0;
  // Writes every byte; returns when all have been accepted.
  virtual void Write(const uint8_t* data, size_t len) = 0;
  // Bytes waiting: returns them at once. None waiting: returns at the first
  // byte, or with nothing after 20 ms. Reads at most `cap` bytes.
  virtual ReadOutcome Read(uint8_t* buf, size_t cap) = 0;
};

// Monotonic time in 100-ns units: a change of the wall clock can neither end
// nor stretch a wait.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;
};

}  // namespace isp
