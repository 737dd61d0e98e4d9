// How an upgrade ended, as the upgrade itself records it. Front ends read
// this record to choose what they show and their exit status; none of them
// decides success by comparing message texts.
#pragma once

#include <string>
#include <utility>

namespace upg {

enum class UpgradeResult {
  NotStarted,  // "Upgrade SW" was never clicked
  Declined,    // the upgrade question was answered No
  Running,     // the downloads are under way
  Completed,   // both images reached the projector and the burn was judged good
  Refused,     // a check before the first byte failed: nothing was sent; `error` says which
  Failed,      // ended early or with an error; `error` says which
  Stopped,     // the user (or a signal) ended it while it ran
};

struct UpgradeOutcome {
  UpgradeOutcome(UpgradeResult result = UpgradeResult::NotStarted, std::string error = {},
                 std::string detail = {})
      : result(result), error(std::move(error)), detail(std::move(detail)) {}

  UpgradeResult result = UpgradeResult::NotStarted;
  std::string error;  // the message shown for a failure; empty when none was shown
  std::string detail;  // what was shown beside that message (the ISP tool's failure); may be empty

  bool completed() const { return result == UpgradeResult::Completed; }
};

}  // namespace upg
