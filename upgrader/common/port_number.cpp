/*
 * Reads the digits from left to right into a running value, so "03" gives 3, and tests the lower
 * bound only at the end.
 */
#include "upgrader/common/port_number.h"

namespace upg {

std::optional<int> PortNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kHighestPort) return std::nullopt;  // no overflow on long texts
  }
  if (!PortInRange(value)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace upg
