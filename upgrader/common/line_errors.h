// Faults of the serial line that the device reports: characters received
// with a framing or a parity fault, and characters lost to an overrun. The
// serial controls count them over the openings of one upgrade; a device
// that keeps no count (a pty) makes the whole count unknown, never zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace upg {

struct LineErrors {
  uint64_t framing = 0;
  uint64_t overrun = 0;
  uint64_t parity = 0;
  bool any() const { return framing || overrun || parity; }
};

// The count a serial control keeps from one reset to the next, over every
// opening in between. Known only when there was an opening and each one
// could be counted.
class LineErrorTally {
 public:
  void reset() { *this = LineErrorTally(); }
  // A new opening; `counted`: the device reports its line errors.
  void opened(bool counted) {
    ++openings_;
    if (!counted) uncounted_ = true;
  }
  // An opening whose count was lost on the way (the device went before
  // its counters could be read).
  void lost() { uncounted_ = true; }
  void add(const LineErrors& e) {
    total_.framing += e.framing;
    total_.overrun += e.overrun;
    total_.parity += e.parity;
  }
  std::optional<LineErrors> count() const {
    if (openings_ == 0 || uncounted_) return std::nullopt;
    return total_;
  }

 private:
  LineErrors total_;
  int openings_ = 0;
  bool uncounted_ = false;
};

// What the line went through in a failed upgrade, as a detail beside the
// message that ended it ("the line had 12 framing errors and 40 repeated
// frames: check the cable"); empty when there is nothing to tell: no line
// error counted and no frame repeated. A count that is not known is left
// out, and said to be unknown, never given as zero.
std::string LineTroubleNote(const std::optional<LineErrors>& errors,
                            const std::optional<int>& framesRepeated);

// `detail` with `more` after it on a line of its own; either may be empty.
std::string JoinDetail(const std::string& detail, const std::string& more);

}  // namespace upg
