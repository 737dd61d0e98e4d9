// Runs a BootLoader on a file descriptor (a pty master, a pty slave or a
// serial device): reads what the host sends, feeds it to the boot loader and
// writes its responses, optionally paced at a baud rate so that the
// exchange takes the time it takes on a real line.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "boot_loader.h"
#include "line_pacer.h"

namespace bootloader {

struct ServeOptions {
  unsigned baud = 0;           // 0: no pacing
  bool exit_on_close = false;  // end Run() after the host's closing command
  int idle_reset_ms = 100;     // a partial frame is dropped after this quiet time
  // Paced: each response byte is written at the time it has left the line
  // (true), or the whole response at once when its last byte has (false).
  // Either way no byte reaches the host before the line could carry it;
  // writing the response at once spares the host and the pty one wake-up
  // per byte, which on a virtual machine costs tens of microseconds each.
  bool byte_writes = false;
  // Never sleep: poll the line and the clock in a busy loop. Costs a CPU,
  // but the device then answers within microseconds even where a sleeping
  // thread (or an idle virtual CPU) takes a hundred or more to wake; a
  // benchmark then measures the host, not the emulator.
  bool busy_poll = false;
  // Without busy_poll: after a response has gone out, look at the line in a
  // busy loop for this long before going to sleep, because the host's next
  // frame normally follows within a fraction of a millisecond and a
  // sleeping emulator would see it only after its own wake-up.
  int turn_spin_ms = 2;
};

enum class ServeEnd {
  Stopped,   // RequestStop()
  Closed,    // the host's closing command, with exit_on_close
  HungUp,    // the boot loader dropped the line (a fault); the fd is closed
  LineLost,  // the other end has gone
  Error,     // a read, write or poll failure
};

const char* ServeEndName(ServeEnd e);

// One flash burn as the device saw it: from the first byte of the flash
// set-up frame to the last byte of the last response that belongs to it.
struct BurnStats {
  int64_t start_ns = 0;       // first byte of the set-up frame read
  int64_t end_ns = 0;         // last response byte written (paced: its line time)
  int64_t first_data_ns = 0;  // first data frame received completely
  int64_t last_data_ns = 0;   // last data frame received completely
  uint64_t data_frames = 0;
  uint64_t rx_bytes = 0;      // bytes of the frames of the burn
  uint64_t tx_bytes = 0;      // bytes of their responses
  // Where the time beyond the line time goes: the device writing its
  // response bytes later than due, and the host's turn (from the last byte
  // of a response written to the first byte of the next frame read).
  int64_t device_late_ns = 0;   // summed over the last byte of every response:
                                // from its due time to the start of its write
  int64_t device_write_ns = 0;  // time in those writes (the pty's delivery)
  int64_t host_turn_ns = 0;    // summed over every turn
  uint64_t turns = 0;
};

// How long before a due time a sleep must end, so that the last stretch is
// spun and a byte goes out within microseconds of its time. A sleeping
// thread wakes late by a varying amount (on a virtual machine often a
// hundred microseconds or more), so the margin follows the wake-ups seen:
// twice the worst recent lateness plus a little, within [kMinNs, kMaxNs].
// The worst lateness fades by 1/32 with every further wake-up.
class WakeMargin {
 public:
  static constexpr int64_t kMinNs = 60'000;
  static constexpr int64_t kMaxNs = 1'000'000;
  int64_t ns() const { return std::clamp(2 * worst_ns_ + 10'000, kMinNs, kMaxNs); }
  // A timed sleep that should have ended at `due` ended at `woke`.
  void Observe(int64_t due, int64_t woke) {
    worst_ns_ -= worst_ns_ / 32;
    worst_ns_ = std::max(worst_ns_, woke - due);
  }

 private:
  int64_t worst_ns_ = 0;
};

struct WireTotals {
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
  uint64_t dropped_tx_bytes = 0;  // nobody took them (host port not reading)
  int64_t last_tx_ns = 0;         // end of the last write of response bytes (0: none)
};

class LineServer {
 public:
  // `fd` is made non-blocking; `own_fd` closes it when the server ends.
  LineServer(BootLoader& loader, int fd, ServeOptions options, bool own_fd = false);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Serves until one of the ServeEnd reasons. Call once.
  ServeEnd Run();
  // Ends Run() soon; safe from a signal handler or another thread.
  void RequestStop();

  // Read after Run() has returned.
  const std::vector<BurnStats>& burns() const { return burns_; }
  const WireTotals& totals() const { return totals_; }
  int error() const { return error_; }

  // Monotonic clock in nanoseconds (CLOCK_MONOTONIC).
  static int64_t Now();

 private:
  struct RxByte {
    uint8_t byte;
    int64_t read_ns;
    int64_t due_ns;
  };
  struct TxByte {
    uint8_t byte;
    bool burn;  // a response byte of the running flash burn
    int64_t due_ns;
    bool held_end = false;  // last byte of a held-back (late) response
  };

  void Feed(const RxByte& b);
  void WriteDue(int64_t now);
  void WaitUntil(int64_t deadline, bool& readable, bool& stop, bool& hup);
  void CloseFd();

  BootLoader& loader_;
  int fd_;
  bool own_fd_;
  ServeOptions options_;
  LinePacer pacer_;
  int stop_pipe_[2] = {-1, -1};
  std::deque<TxByte> tx_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> wbuf_;
  int64_t frame_start_ns_ = 0;
  uint64_t frame_bytes_ = 0;
  uint64_t seen_flash_sessions_ = 0;
  uint64_t seen_flash_data_ = 0;
  bool in_burn_ = false;
  int64_t last_burn_tx_ns_ = 0;  // 0: no response of the burn written yet
  int64_t last_rx_ns_ = 0;
  int64_t turn_spin_until_ = 0;  // spin rather than sleep until then
  bool recovering_ = false;      // a late response went out; the queue behind it drains
  WakeMargin margin_;
  std::vector<BurnStats> burns_;
  WireTotals totals_;
  int error_ = 0;
};

}  // namespace bootloader
