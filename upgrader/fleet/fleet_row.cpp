#include "upgrader/fleet/fleet_row.h"

#include <cstdio>

#include "upgrader/common/messages.h"

namespace upg::fleet {
namespace {

bool StartsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }
bool Contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(0, e);
}

// Lines of the console and of the tool that mark a step of the upgrade.
constexpr const char* kQuestionEnd = "Do you want to continue?";
constexpr const char* kFirstFile = "Downloading file 1 of 2";
constexpr const char* kSecondFile = "Downloading file 2 of 2";
constexpr const char* kUpDone = "uP software downloaded ok.";
// Every start of the tool opens the port first, or says it cannot.
constexpr const char* kToolOpened = "Serial port opened...";
constexpr const char* kToolNoPort = "Could not open serial port!";
constexpr const char* kBurning = "Burning flash";
constexpr const char* kVerifying = "Verifying";  // the tool's "Verifying data", the console's "Verifying flash"
constexpr const char* kSecondAttempt = "(second attempt)";
constexpr const char* kChecksumLine = "response[1] = ";
// The console's last word on a run that did not complete.
constexpr const char* kNotComplete = "is not complete.";
constexpr const char* kNothingUpgraded = "nothing was upgraded.";

}  // namespace

bool IsErrorMessage(const std::string& line) {
  if (line == kCommFailed || line == kListNotValid) return true;
  static const char* const kHeads[] = {"ERROR:", "The projector did not ", "The upgrade cannot start",
                                       "The scaler software was not sent", "There is no folder to keep",
                                       "Another upgrader is already running in ",
                                       "Text file doesn't match the connected projector."};
  for (const char* head : kHeads)
    if (StartsWith(line, head)) return true;
  static const char* const kParts[] = {" is invalid. Please select an available RS232 port.",
                                       " is currently being used by another program.",
                                       "Please find the (.bin) binary file(s)"};
  for (const char* part : kParts)
    if (Contains(line, part)) return true;
  return false;
}

int BarPercent(const std::string& line) {
  if (line.size() < 8 || line.front() != '[' || line.back() != '%') return -1;
  const size_t close = line.find("] ");
  if (close == std::string::npos) return -1;
  int value = -1;
  if (std::sscanf(line.c_str() + close + 2, "%d", &value) != 1 || value < 0 || value > 100)
    return -1;
  return value;
}

void PortRow::feed(const std::string& chunk) {
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      line(TrimRight(partial_));
      partial_.clear();
    } else if (partial_.size() < 64 * 1024) {
      partial_ += c;
    }
  }
  // The live line redrawn in place shows the transfer's progress before
  // its next CR ends it.
  if (BarPercent(TrimRight(partial_)) >= 0) line(TrimRight(partial_));
}

void PortRow::line(const std::string& text) {
  if (text.empty() || outcome_ != Outcome::Running) return;
  if (IsErrorMessage(text)) {
    if (firstError_.empty()) firstError_ = text;
    return;
  }
  if (Contains(text, kQuestionEnd)) {
    projectorChecked_ = true;
  } else if (text == kFirstFile) {
    projectorChecked_ = true;
    phase_ = Phase::Transfer;
    percent_ = 0;
  } else if (const int p = BarPercent(text); p >= 0) {
    percent_ = p;
    phase_ = p == 100 ? Phase::WaitingForBoot : Phase::Transfer;
  } else if (StartsWith(text, kUpDone)) {
    phase_ = Phase::WaitingForBoot;
  } else if (text == kSecondFile) {
    scalerStarted_ = true;
    phase_ = Phase::Burning;
  } else if (text == kToolOpened || text == kToolNoPort) {
    ++toolStarts_;
    phase_ = Phase::Burning;
  } else if (Contains(text, kSecondAttempt)) {
    repeatSeen_ = true;
    phase_ = Phase::Burning;
  } else if (Contains(text, kBurning) && phase_ != Phase::Verifying) {
    phase_ = Phase::Burning;
  } else if (StartsWith(text, kVerifying) || StartsWith(text, kChecksumLine)) {
    phase_ = Phase::Verifying;
  } else if (Contains(text, kNotComplete) || Contains(text, kNothingUpgraded)) {
    lastNote_ = text;
  }
}

void PortRow::end(const RunEnd& how, bool stopAsked) {
  if (outcome_ != Outcome::Running) return;
  if (!partial_.empty()) line(TrimRight(partial_));
  partial_.clear();
  exitStatus_ = how.exited ? how.status : -1;
  if (how.exited && how.status == 0) {
    outcome_ = Outcome::Upgraded;
    phase_ = Phase::Done;
    return;
  }
  const bool stopped = stopAsked || (how.exited && how.status == 130);
  outcome_ = stopped ? Outcome::Stopped : Outcome::Failed;
  phase_ = stopped ? Phase::Stopped : Phase::Failed;
  if (!firstError_.empty() && !stopped) {
    reason_ = firstError_;
  } else if (!lastNote_.empty()) {
    reason_ = lastNote_;
  } else if (how.exited) {
    reason_ = "The upgrade ended with status " + std::to_string(how.status) + ".";
  } else {
    reason_ = "The upgrade was ended by signal " + std::to_string(how.signal) + ".";
  }
}

void PortRow::notStarted(const std::string& why) {
  outcome_ = Outcome::Failed;
  phase_ = Phase::Failed;
  reason_ = why;
}

std::string PortRow::phaseText() const {
  switch (phase_) {
    case Phase::Checking: return "checking";
    case Phase::Transfer: {
      char text[32];
      std::snprintf(text, sizeof text, "uP transfer %3d%%", percent_);
      return text;
    }
    case Phase::WaitingForBoot: return "waiting for boot";
    case Phase::Burning:
      return toolStarts() > 1 ? "burning (attempt " + std::to_string(toolStarts()) + ")" : "burning";
    case Phase::Verifying: return "verifying";
    case Phase::Done: return "done";
    case Phase::Failed: return "failed";
    case Phase::Stopped: return "stopped";
  }
  return {};
}

}  // namespace upg::fleet
