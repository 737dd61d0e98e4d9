// Line timing of an asynchronous serial line: each byte takes ten bit times
// (start bit, eight data bits, stop bit). Times are nanoseconds on any
// monotonic scale; the pacer holds no clock, so tests drive it with virtual
// time.
#pragma once

#include <algorithm>
#include <cstdint>

namespace bootloader {

class LinePacer {
 public:
  // baud 0: no pacing, every byte takes no time.
  explicit LinePacer(unsigned baud = 0) : baud_(baud) {}

  bool paced() const { return baud_ != 0; }
  unsigned baud() const { return baud_; }

  // Line time of `bytes` bytes, rounded down to whole nanoseconds.
  int64_t LineTime(uint64_t bytes) const {
    return baud_ == 0 ? 0 : static_cast<int64_t>(bytes * 10'000'000'000ull / baud_);
  }

  // A byte that the host handed over at `t` has been received completely at
  // the returned time: after its own ten bits, and after the bytes before it.
  int64_t Arrival(int64_t t) { return rx_.Next(t, *this); }
  // A byte the device has ready at `t` has left the line completely at the
  // returned time; the device writes it then.
  int64_t Departure(int64_t t) { return tx_.Next(t, *this); }
  // The device's line stays busy until `t`: later bytes leave after it.
  void TxBusyUntil(int64_t t) { tx_.BusyUntil(t); }

 private:
  // Bytes back to back from `epoch` on are counted rather than summed, so
  // the fractional bit times do not drift over a long transfer.
  struct Direction {
    int64_t epoch = 0;
    uint64_t count = 0;
    int64_t free_at = INT64_MIN;
    int64_t Next(int64_t t, const LinePacer& p) {
      if (t >= free_at) {
        epoch = t;
        count = 0;
      }
      ++count;
      free_at = epoch + p.LineTime(count);
      return free_at;
    }
    void BusyUntil(int64_t t) {
      if (t <= free_at) return;
      epoch = free_at = t;
      count = 0;
    }
  };
  unsigned baud_;
  Direction rx_, tx_;
};

}  // namespace bootloader
