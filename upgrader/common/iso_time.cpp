/*
 * Turns a count of milliseconds since 1970 into ISO 8601 text and back. Both directions split the
 * count into whole days and a rest, and a pair of inverse helpers converts days to and from a
 * calendar date by integer arithmetic alone. No state is shared, and text that does not fit the
 * form gives nothing rather than an exception.
 */
#include "upgrader/common/iso_time.h"

#include <cstdio>

namespace upg {
namespace {

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01: with years starting in March, a leap day falls at a year's end. Day
  // 0 of 1970 becomes 719468: era 4, yoe 369, doy 306, mp 10, hence 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// `n` digits at `at` as a number, or -1.
int Digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string IsoUtc(int64_t ms) {
  int64_t days = ms / 86'400'000, rest = ms % 86'400'000;
  // Division truncates toward zero, so times before 1970 need a borrowed day: -1 gives
  // 1969-12-31T23:59:59.999Z.
  if (rest < 0) rest += 86'400'000, --days;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3'600'000),
                static_cast<long long>(rest / 60'000 % 60), static_cast<long long>(rest / 1000 % 60),
                static_cast<long long>(rest % 1000));
  return buf;
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  return IsoUtc(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::optional<int64_t> ParseIsoTime(const std::string& t) {
  const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2), h = Digits(t, 11, 2),
            mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
  // The separators are tested last: the seconds were read only if the text has 19 characters, so
  // these indexes exist.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 59 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  size_t at = 19;
  int ms = 0;
  if (at < t.size() && t[at] == '.') {
    // Exactly three digits; a fourth fails the zone test below.
    if ((ms = Digits(t, at + 1, 3)) < 0) return std::nullopt;
    at += 4;
  }
  int offsetMin = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const int oh = Digits(t, at + 1, 2), om = Digits(t, at + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || t[at + 3] != ':') return std::nullopt;
    offsetMin = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Local time minus its offset is UTC: 13:14+01:00 gives 12:14.
  return ((days * 24 + h) * 60 + mi - offsetMin) * 60'000 + static_cast<int64_t>(s) * 1000 + ms;
}

}  // namespace upg
