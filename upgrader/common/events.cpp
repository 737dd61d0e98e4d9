/*
 * Turns the upgrade's enum values into fixed lower-case names and, for stages and results, back
 * again. The reverse lookups hold no spellings of their own: they try each value against the
 * forward function, so a renamed value reads back without a second edit, while text stored under
 * the old name no longer does.
 */
#include "upgrader/common/events.h"

namespace upg {

const char* StageName(UpgradeStage stage) {
  switch (stage) {
    case UpgradeStage::Checking: return "checking";
    case UpgradeStage::Preflight: return "preflight";
    case UpgradeStage::UpTransfer: return "up-transfer";
    case UpgradeStage::WaitingForBoot: return "waiting-for-boot";
    case UpgradeStage::IspMode: return "isp-mode";
    case UpgradeStage::DriverLoad: return "driver-load";
    case UpgradeStage::Burning: return "burning";
    case UpgradeStage::Verifying: return "verifying";
    case UpgradeStage::Done: return "done";
  }
  // Reached only by a value outside the enumerators; the empty string, unlike null, can still be
  // made into a std::string.
  return "";
}

const char* MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return "error";
    case MessageKind::Information: return "information";
    case MessageKind::Question: return "question";
  }
  return "";
}

const char* BurnPhaseName(BurnPhase phase) {
  switch (phase) {
    case BurnPhase::Connecting: return "connecting";
    // Stage and phase names overlap here, so a name alone does not tell which enum it came from;
    // only the phase Checking differs, "burn-check" against the stage's "checking".
    case BurnPhase::DriverLoad: return "driver-load";
    case BurnPhase::Burning: return "burning";
    case BurnPhase::Checking: return "burn-check";
    case BurnPhase::Verifying: return "verifying";
    case BurnPhase::Finishing: return "finishing";
  }
  return "";
}

const char* ResultName(UpgradeResult result) {
  switch (result) {
    case UpgradeResult::NotStarted: return "not-started";
    case UpgradeResult::Declined: return "declined";
    case UpgradeResult::Running: return "running";
    case UpgradeResult::Completed: return "completed";
    case UpgradeResult::Refused: return "refused";
    case UpgradeResult::Failed: return "failed";
    case UpgradeResult::Stopped: return "stopped";
  }
  return "";
}

// The match is exact and case-sensitive: "burning" gives Burning, "Burning" gives nothing. A new
// stage must be added to this list too, or its name is written but never read back.
std::optional<UpgradeStage> StageOfName(const std::string& name) {
  for (UpgradeStage s : {UpgradeStage::Checking, UpgradeStage::Preflight, UpgradeStage::UpTransfer,
                         UpgradeStage::WaitingForBoot, UpgradeStage::IspMode, UpgradeStage::DriverLoad,
                         UpgradeStage::Burning, UpgradeStage::Verifying, UpgradeStage::Done})
    if (name == StageName(s)) return s;
  return std::nullopt;
}

std::optional<UpgradeResult> ResultOfName(const std::string& name) {
  for (UpgradeResult r : {UpgradeResult::NotStarted, UpgradeResult::Declined, UpgradeResult::Running,
                          UpgradeResult::Completed, UpgradeResult::Refused, UpgradeResult::Failed,
                          UpgradeResult::Stopped})
    if (name == ResultName(r)) return r;
  return std::nullopt;
}

}  // namespace upg
