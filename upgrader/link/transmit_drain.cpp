// The wait until what was written has left for the line.
#include <algorithm>
#include <cstdint>

#include "upgrader/link/link.h"

namespace upg {
namespace {

// How often the device's queue is asked while it still holds bytes.
constexpr int32_t kPollMs = 20;
constexpr int64_t kBaud = kProjectorBaud;
constexpr int64_t kQueueSlackMs = 1000;

bool Drained(const TransmitBacklog& b) {
  return b.modelMs <= 0 && (!b.queuedBytes || *b.queuedBytes == 0);
}

// The longest the wait may last for `b`: the model's own time, or the
// queued bytes' line time plus a second for a device that says it is
// still sending.
int64_t LimitMs(const TransmitBacklog& b) {
  const int64_t lineMs = b.queuedBytes ? (static_cast<int64_t>(*b.queuedBytes) * 10'000 + kBaud - 1) / kBaud : 0;
  const int64_t queued = b.queuedBytes ? lineMs + kQueueSlackMs : 0;
  return std::max<int64_t>(b.modelMs, queued);
}

}  // namespace

void ProjectorLink::WaitForTransmitDrain() {
  TransmitBacklog b = host.comm.transmitBacklog();
  const int64_t limit = LimitMs(b);
  const uint32_t t0 = host.loop.tickCount();
  while (!Drained(b) && !stopRequested) {
    const int64_t elapsed = static_cast<uint32_t>(host.loop.tickCount() - t0);
    if (elapsed >= limit) return;
    // The model's time is known: wait it out; the device's queue is asked
    // again every kPollMs.
    int64_t step = b.modelMs > 0 ? b.modelMs : kPollMs;
    if (b.queuedBytes && *b.queuedBytes > 0) step = std::min<int64_t>(step, kPollMs);
    Delay(static_cast<int32_t>(std::min(step, limit - elapsed)));
    b = host.comm.transmitBacklog();
  }
}

}  // namespace upg
