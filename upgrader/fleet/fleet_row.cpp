#include "upgrader/fleet/fleet_row.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "upgrader/common/events.h"
#include "upgrader/common/json.h"
#include "upgrader/common/messages.h"
#include "upgrader/console/console_main.h"

namespace upg::fleet {
namespace {

using json::TextOf;

// The fleet's phase of each stage a run enters; the end of the run, not
// its "done" stage, decides that it is done.
bool PhaseOfStage(UpgradeStage stage, Phase& phase) {
  switch (stage) {
    case UpgradeStage::Checking:
    case UpgradeStage::Preflight: phase = Phase::Checking; return true;
    case UpgradeStage::UpTransfer: phase = Phase::Transfer; return true;
    case UpgradeStage::WaitingForBoot: phase = Phase::WaitingForBoot; return true;
    case UpgradeStage::IspMode:
    case UpgradeStage::DriverLoad:
    case UpgradeStage::Burning: phase = Phase::Burning; return true;
    case UpgradeStage::Verifying: phase = Phase::Verifying; return true;
    case UpgradeStage::Done: break;
  }
  return false;
}

// The percentage of a burn event, when it is of the row's phase: a burn's
// while burning, a verification's while verifying (the driver load and
// the link start before them have percentages of their own).
std::optional<int> BurnPercent(const json::Value& burn, Phase phase) {
  const std::string of = TextOf(burn, "phase");
  const bool ours = (phase == Phase::Burning && of == "burning") || (phase == Phase::Verifying && of == "verifying");
  const std::optional<int64_t> percent = json::IntegerOf(burn, "percent");
  if (!ours || !percent) return std::nullopt;
  return static_cast<int>(std::clamp<int64_t>(*percent, 0, 100));
}

// "burning  42%": a phase's name and its percentage, when known.
std::string WithPercent(const std::string& phase, std::optional<int> percent) {
  if (!percent) return phase;
  char text[16];
  std::snprintf(text, sizeof text, " %3d%%", *percent);
  return phase + text;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Running: return "running";
    case Outcome::Upgraded: return "upgraded";
    case Outcome::Refused: return "refused";
    case Outcome::Failed: return "failed";
    case Outcome::Stopped: return "stopped";
  }
  return "";
}

UpgradeResult HistoryResultOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Upgraded: return UpgradeResult::Completed;
    case Outcome::Refused: return UpgradeResult::Refused;
    case Outcome::Stopped: return UpgradeResult::Stopped;
    case Outcome::Running:
    case Outcome::Failed: break;
  }
  return UpgradeResult::Failed;
}

std::vector<std::string> PortRow::feed(const std::string& chunk) {
  std::vector<std::string> events;
  for (char c : chunk) {
    // partial_ lives on between calls, so a line split over two chunks still reaches line() whole.
    if (c == '\n') {
      std::string event = line(partial_);
      if (!event.empty()) events.push_back(std::move(event));
      partial_.clear();
    } else if (partial_.size() < 1024 * 1024) {
      // Beyond 1 MiB the rest of a line is dropped up to its newline, which bounds the memory; an
      // object cut short does not parse and gives no event.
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
      const std::optional<UpgradeStage> stage = StageOfName(TextOf(o, "stage"));
      if (stage && PhaseOfStage(*stage, phase_) && *stage == UpgradeStage::IspMode) scalerStarted_ = true;
      if (phase_ == Phase::Transfer) percent_ = 0;
      burnPercent_.reset();
    } else if (type == "transfer") {
      const double total = json::NumberOf(o, "total").value_or(0);
      if (total > 0) percent_ = static_cast<int>(json::NumberOf(o, "sent").value_or(0) * 100.0 / total);
      phase_ = Phase::Transfer;
    } else if (type == "burn") {
      toolAttempts_ = std::max(toolAttempts_, static_cast<int>(json::IntegerOf(o, "attempt").value_or(0)));
      burnPercent_ = BurnPercent(o, phase_);
    } else if (type == "message" && TextOf(o, "kind") == "error") {
      if (firstError_.empty()) {
        firstError_ = TextOf(o, "text");
        firstDetail_ = TextOf(o, "detail");
      }
    } else if (type == "model") {
      model_ = TextOf(o, "model");
    } else if (type == "outcome") {
      outcomeError_ = TextOf(o, "error");
      outcomeDetail_ = TextOf(o, "detail");
      recorded_ = ResultOfName(TextOf(o, "result"));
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
  if (how.exited && how.status == console::kExitComplete) {
    outcome_ = Outcome::Upgraded;
    phase_ = Phase::Done;
    return;
  }
  const bool stopped = stopAsked || (how.exited && how.status == console::kExitStopped);
  // A run that was not ready sent nothing: a port held by another
  // program, a projector that failed its checks, an upgrade refused by
  // its preflight. An outcome it recorded as such says the same.
  const bool refused = !stopped && ((how.exited && how.status == console::kExitNotReady) ||
                                    recorded_ == UpgradeResult::Refused);
  outcome_ = stopped ? Outcome::Stopped : refused ? Outcome::Refused : Outcome::Failed;
  phase_ = stopped ? Phase::Stopped : Phase::Failed;
  // The recorded outcome's message first; a run that never reached an
  // upgrade has its first error, or the console's last word.
  if (!outcomeError_.empty()) {
    reason_ = outcomeError_;
    detail_ = outcomeDetail_;
  } else if (!firstError_.empty() && !stopped) {
    reason_ = firstError_;
    detail_ = firstDetail_;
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

std::string PortRow::phaseText(bool withPercent) const {
  switch (phase_) {
    case Phase::Checking: return "checking";
    case Phase::Transfer: return withPercent ? WithPercent("uP transfer", percent_) : "uP transfer";
    case Phase::WaitingForBoot: return "waiting for boot";
    case Phase::Burning: {
      const std::string burning =
          toolAttempts_ > 1 ? "burning (attempt " + std::to_string(toolAttempts_) + ")" : "burning";
      return withPercent ? WithPercent(burning, burnPercent_) : burning;
    }
    case Phase::Verifying: return withPercent ? WithPercent("verifying", burnPercent_) : "verifying";
    case Phase::Done: return "done";
    case Phase::Failed: return outcome_ == Outcome::Refused ? "refused" : "failed";
    case Phase::Stopped: return "stopped";
  }
  return {};
}

}  // namespace upg::fleet
