// The serial line between vt5280isp and the boot-loader emulator, in
// memory, for the fuzz targets that run the whole tool: a clock that moves
// only when the port reads, and a port whose bytes pass through a few
// chosen damages on their way in either direction.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <deque>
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
        if (Pass(false, received_++, o)) pending_.push_back({readyAt_, o});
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

inline bootloader::DataFault TakeFault(FuzzedDataProvider& in, uint64_t frames) {
  bootloader::DataFault f;
  if (in.ConsumeBool()) {
    f.at = in.ConsumeIntegralInRange<uint64_t>(1, frames);
    f.times = in.ConsumeIntegralInRange<uint64_t>(1, 4);
  }
  return f;
}

// The boot loader's faults for a run of `frames` data frames over an image
// of `imageSize` bytes; a bad flash cell only when `badCell` allows one.
inline bootloader::Faults TakeFaults(FuzzedDataProvider& in, uint64_t frames, size_t imageSize,
                              bool badCell) {
  bootloader::Faults f;
  f.silent = in.ConsumeProbability<float>() < 0.02f;
  f.answer_from_probe = in.ConsumeIntegralInRange<uint64_t>(1, 14);
  f.drop = TakeFault(in, frames);
  f.lose = TakeFault(in, frames);
  f.bad_checksum = TakeFault(in, frames);
  f.wrong_channel = TakeFault(in, frames);
  if (in.ConsumeBool()) {
    f.late_at = in.ConsumeIntegralInRange<uint64_t>(1, frames);
    f.late_ms = in.ConsumeIntegralInRange<uint64_t>(0, 25'000);
  }
  f.refuse_flash_setup = in.ConsumeProbability<float>() < 0.05f;
  if (in.ConsumeBool() && imageSize > 0) {
    f.bad_read_offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(imageSize - 1));
    f.bad_read_times = in.ConsumeIntegralInRange<uint64_t>(1, 4);
  }
  if (in.ConsumeProbability<float>() < 0.05f)
    f.hang_up_at_data_frame = in.ConsumeIntegralInRange<uint64_t>(1, frames);
  if (badCell && in.ConsumeBool() && imageSize > 0)
    f.flip_flash_offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(imageSize - 1));
  return f;
}

// Faults of the run's line beyond TakeFaults: a read answer that arrives
// damaged, an answer to any frame that comes late, frames of any kind
// lost, data frames answered with status 1 and not stored. `frames`
// bounds the data frames, `all` every frame of the run.
inline void TakeLineFaults(FuzzedDataProvider& in, bootloader::Faults& f, uint64_t frames,
                           uint64_t all, size_t imageSize) {
  if (in.ConsumeBool() && imageSize > 0) {
    f.damaged_read_offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(imageSize - 1));
    f.damaged_read_times = in.ConsumeIntegralInRange<uint64_t>(1, 4);
  }
  if (in.ConsumeBool()) {
    f.late_frame_at = in.ConsumeIntegralInRange<uint64_t>(1, all);
    f.late_frame_ms = in.ConsumeIntegralInRange<uint64_t>(0, 25'000);
  }
  f.lost_frame = TakeFault(in, all);
  f.unstored = TakeFault(in, frames);
  // A device that keeps its position on a repeated set-up stays out: every
  // repeat then reads the block after the one asked for, and where blocks
  // repeat (the pattern fill, or the input's own) it compares equal. The
  // unit and process tests run it.
  (void)in.ConsumeProbability<float>();
}

// Up to six damaged bytes, at indexes up to `maxIndex` in their direction.
inline std::vector<Damage> TakeDamage(FuzzedDataProvider& in, uint64_t maxIndex) {
  std::vector<Damage> damage(in.ConsumeIntegralInRange(0, 6));
  for (Damage& d : damage) {
    d.toDevice = in.ConsumeBool();
    d.index = in.ConsumeIntegralInRange<uint64_t>(0, maxIndex);
    d.mask = in.ConsumeIntegral<uint8_t>();
  }
  return damage;
}

}  // namespace fuzzline
