// The fuzz targets' choice of the boot loader's faults and of the line's
// damage, read from the input; the line itself is virtual_line.h.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "boot_loader.h"
#include "fuzz/virtual_line.h"

namespace fuzzline {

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
