// The serial line between vt5280isp and the boot-loader emulator, in
// memory: a clock that moves only when the port reads, and a port whose
// bytes pass through a few chosen damages on their way in either
// direction, answers paced at a baud rate if asked. For the fuzz targets
// that run the whole tool, and for benches that run it in virtual time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "boot_loader.h"
#include "isp/port.h"

namespace fuzzline {

constexpr int64_t kQuietRead = 200'000;  // 20 ms in 100-ns units
constexpr int64_t kIdleReset = 1'000'000;  // the emulator's 100 ms

class LineClock : public isp::Clock {
 public:
  int64_t Now() override { return now; }
  int64_t now = 1'000'000'000;
};

// One damaged byte on the line: the n-th byte (from 0) of its direction is
// dropped (mask 0) or XORed with the mask.
struct Damage {
  bool toDevice;
  uint64_t index;
  uint8_t mask;
};

// The tool's port: what it writes goes byte by byte into the emulator
// (through the damage of that direction); what the emulator answers waits
// until its time and comes back through the damage of the other direction.
class LinePort : public isp::Port {
 public:
  // `byteTime` (100-ns units) spaces the answer's bytes as a line at a
  // baud rate does, so that two answers sent one right after the other do
  // not arrive in one read; 0 hands each answer over at once.
  LinePort(LineClock& clock, bootloader::BootLoader& loader, std::vector<Damage> damage,
           int64_t byteTime = 0)
      : clock_(clock), loader_(loader), damage_(std::move(damage)), byteTime_(byteTime) {}

  // Changes each byte the device sends, after the chosen damage (a bench's
  // random bit errors); none by default.
  std::function<void(uint8_t&)> noise;

  bool Open(const std::string&, unsigned) override { return true; }
  void Close() override {}
  void Write(const uint8_t* data, size_t len) override {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < len; ++i) {
      uint8_t b = data[i];
      if (!Pass(true, sent_++, b)) continue;
      out.clear();
      loader_.Receive(b, out);
      lastRx_ = clock_.now;
      if (out.empty()) continue;
      const int64_t delay = static_cast<int64_t>(loader_.TakeResponseDelayMs()) * 10'000;
      readyAt_ = std::max(readyAt_, clock_.now + delay);
      for (uint8_t o : out) {
        readyAt_ += byteTime_;
        if (!Pass(false, received_++, o)) continue;
        if (noise) noise(o);
        pending_.push_back({readyAt_, o});
      }
    }
  }
  isp::ReadOutcome Read(uint8_t* buf, size_t cap) override {
    if (loader_.hung_up()) {
      clock_.now += 100;
      return {isp::ReadKind::HangUp, 0};
    }
    size_t n = 0;
    while (n < cap && !pending_.empty() && pending_.front().at <= clock_.now) {
      buf[n++] = pending_.front().byte;
      pending_.pop_front();
    }
    if (n > 0) {
      clock_.now += 100;
      return {isp::ReadKind::Data, n};
    }
    // Nothing waiting: the next byte's time, or 20 ms, whichever is first.
    const int64_t wake = clock_.now + kQuietRead;
    if (!pending_.empty() && pending_.front().at < wake) {
      clock_.now = pending_.front().at;
      return Read(buf, cap);
    }
    clock_.now = wake;
    if (loader_.receiving() && clock_.now - lastRx_ >= kIdleReset) loader_.LineIdle();
    return {isp::ReadKind::Nothing, 0};
  }

 private:
  struct Pending {
    int64_t at;
    uint8_t byte;
  };
  bool Pass(bool toDevice, uint64_t index, uint8_t& b) {
    for (const Damage& d : damage_) {
      if (d.toDevice != toDevice || d.index != index) continue;
      if (d.mask == 0) return false;
      b ^= d.mask;
    }
    return true;
  }

  LineClock& clock_;
  bootloader::BootLoader& loader_;
  std::vector<Damage> damage_;
  std::deque<Pending> pending_;
  int64_t readyAt_ = 0;
  int64_t lastRx_ = 0;
  uint64_t sent_ = 0, received_ = 0;
  int64_t byteTime_;
};

}  // namespace fuzzline
