// The system's wall clock in milliseconds since 1970-01-01 00:00 UTC, as
// the hosts answer ShellHost::utcMilliseconds. The logic itself never
// calls it: it asks its host, so that the simulation can give its own time.
#pragma once

#include <chrono>
#include <cstdint>

namespace upg {

inline int64_t UtcMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace upg
