/*
 * Turns line-error counts and the number of repeated frames into one phrase for the user, leaving
 * out zero and unknown counts, and joins detail texts.
 */
#include "upgrader/common/line_errors.h"

#include <vector>

#include "upgrader/common/messages.h"

namespace upg {
namespace {

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // With three items, i = 1 puts a comma first and i = 2, the last, puts " and ".
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string LineTroubleNote(const std::optional<LineErrors>& errors,
                            const std::optional<int>& framesRepeated) {
  std::vector<std::string> items;
  if (errors) {
    if (errors->framing) items.push_back(Counted(errors->framing, "framing error", "framing errors"));
    if (errors->overrun) items.push_back(Counted(errors->overrun, "overrun", "overruns"));
    if (errors->parity) items.push_back(Counted(errors->parity, "parity error", "parity errors"));
  }
  // Testing for above zero also keeps a negative count from turning huge in the unsigned cast.
  if (framesRepeated && *framesRepeated > 0)
    items.push_back(Counted(static_cast<uint64_t>(*framesRepeated), "repeated frame",
                            "repeated frames"));
  // Unknown errors with no repeated frame end here too, so an unknown count alone gives no note.
  if (items.empty()) return {};
  return LineTroubleMessage(Listed(items), !errors.has_value());
}

std::string JoinDetail(const std::string& detail, const std::string& more) {
  if (detail.empty()) return more;
  if (more.empty()) return detail;
  return detail + "\n" + more;
}

}  // namespace upg
