// The one place that turns a port text into a COM port number. The ISP
// tool takes COM port numbers 1 to 255 (-c), so a port outside that range
// could open here, take the uP image and then leave the scaler unburned:
// every place a port is given refuses it before anything is sent.
#pragma once

#include <optional>
#include <string>

namespace upg {

inline constexpr int kLowestPort = 1;
inline constexpr int kHighestPort = 255;

// The port number of `text`: decimal digits only, leading zeros allowed
// ("03" is COM3), 1 to 255. Nothing for an empty text, a sign, a blank,
// any other character, 0, or a number above 255.
std::optional<int> PortNumber(const std::string& text);

// True for a number the ISP tool can be given.
inline bool PortInRange(long number) { return number >= kLowestPort && number <= kHighestPort; }

}  // namespace upg
