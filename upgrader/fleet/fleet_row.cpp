#include "upgrader/fleet/fleet_row.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "upgrader/common/json.h"
#include "upgrader/common/messages.h"

namespace upg::fleet {
namespace {

using json::TextOf;

// The fleet's phase of each stage a run enters.
bool PhaseOfStage(const std::string& stage, Phase& phase) {
  static const std::map<std::string, Phase> kPhases = {
      {"checking", Phase::Checking},         {"preflight", Phase::Checking},
      {"up-transfer", Phase::Transfer},      {"waiting-for-boot", Phase::WaitingForBoot},
      {"isp-mode", Phase::Burning},          {"driver-load", Phase::Burning},
      {"burning", Phase::Burning},           {"verifying", Phase::Verifying},
  };
  const auto it = kPhases.find(stage);
  if (it == kPhases.end()) return false;
  phase = it->second;
  return true;
}

}  // namespace

std::vector<std::string> PortRow::feed(const std::string& chunk) {
  std::vector<std::string> events;
  for (char c : chunk) {
    if (c == '\n') {
      std::string event = line(partial_);
      if (!event.empty()) events.push_back(std::move(event));
      partial_.clear();
    } else if (partial_.size() < 1024 * 1024) {
      partial_ += c;
    }
  }
  return events;
}

std::string PortRow::line(const std::string& text) {
  std::optional<json::Value> doc = json::Parse(text);
  if (!doc || !doc->is_object()) return {};
  json::Value& o = *doc;
  if (outcome_ == Outcome::Running) {
    const std::string type = TextOf(o, "type");
    if (type == "stage") {
      const std::string stage = TextOf(o, "stage");
      if (PhaseOfStage(stage, phase_) && stage == "isp-mode") scalerStarted_ = true;
      if (phase_ == Phase::Transfer) percent_ = 0;
    } else if (type == "transfer") {
      const double total = json::NumberOf(o, "total").value_or(0);
      if (total > 0) percent_ = static_cast<int>(json::NumberOf(o, "sent").value_or(0) * 100.0 / total);
      phase_ = Phase::Transfer;
    } else if (type == "burn") {
      toolAttempts_ = std::max(toolAttempts_, static_cast<int>(json::IntegerOf(o, "attempt").value_or(0)));
    } else if (type == "message" && TextOf(o, "kind") == "error") {
      if (firstError_.empty()) firstError_ = TextOf(o, "text");
    } else if (type == "model") {
      model_ = TextOf(o, "model");
    } else if (type == "outcome") {
      outcomeError_ = TextOf(o, "error");
    } else if (type == "end") {
      endNote_ = TextOf(o, "note");
    }
  }
  o["port"] = port_;
  return json::Line(o);
}

void PortRow::end(const RunEnd& how, bool stopAsked) {
  if (outcome_ != Outcome::Running) return;
  partial_.clear();  // a line the run never ended is no event
  exitStatus_ = how.exited ? how.status : -1;
  if (how.exited && how.status == 0) {
    outcome_ = Outcome::Upgraded;
    phase_ = Phase::Done;
    return;
  }
  const bool stopped = stopAsked || (how.exited && how.status == 130);
  outcome_ = stopped ? Outcome::Stopped : Outcome::Failed;
  phase_ = stopped ? Phase::Stopped : Phase::Failed;
  // The recorded outcome's message first; a run that never reached an
  // upgrade has its first error, or the console's last word.
  if (!outcomeError_.empty()) {
    reason_ = outcomeError_;
  } else if (!firstError_.empty() && !stopped) {
    reason_ = firstError_;
  } else if (!endNote_.empty()) {
    reason_ = endNote_;
  } else if (how.exited) {
    reason_ = "The upgrade ended with status " + std::to_string(how.status) + ".";
  } else if (how.signal) {
    reason_ = "The upgrade was ended by signal " + std::to_string(how.signal) + ".";
  } else {
    reason_ = kFleetRunEnded;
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
      return toolAttempts_ > 1 ? "burning (attempt " + std::to_string(toolAttempts_) + ")" : "burning";
    case Phase::Verifying: return "verifying";
    case Phase::Done: return "done";
    case Phase::Failed: return "failed";
    case Phase::Stopped: return "stopped";
  }
  return {};
}

}  // namespace upg::fleet
