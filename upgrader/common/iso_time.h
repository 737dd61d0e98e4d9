// The times of the upgrader's JSON texts (history.jsonl, --events, the
// fleet's report): ISO 8601 in UTC with milliseconds,
// "2026-12-21T12:14:01.123Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace upg {

// `ms` milliseconds since 1970-01-01 00:00 UTC.
std::string IsoUtc(int64_t ms);
std::string IsoTime(std::chrono::system_clock::time_point t);

// "2026-12-21T12:14:01.123Z" (or with an offset such as "+01:00", and with
// or without the milliseconds) as milliseconds since 1970-01-01 00:00 UTC.
std::optional<int64_t> ParseIsoTime(const std::string& text);

}  // namespace upg
