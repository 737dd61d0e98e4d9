#include "upgrader/upgrade/burn_progress.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "isp/tool_output.h"

namespace upg {
namespace {

using isp::output::kBurnHeading;
using isp::output::kCheckHeading;
using isp::output::kCheckPassed;
using isp::output::kConnectionClosed;
using isp::output::kDriverLoadHeading;
using isp::output::kPhaseDone;
using isp::output::kVerifyHeading;
using isp::output::kVerifyPassed;
constexpr uint64_t kDotBytes = isp::output::kBytesPerDot;
constexpr uint64_t kDriverSkipped = isp::output::kDriverSkip;
constexpr size_t kPositionDigits = isp::output::kPositionDigits;
constexpr size_t kMaxLine = 64 * 1024;
// The output is read on each pass of the watch loop, so a dot can be seen
// up to a pass late; a pace measured over a shorter time than this would
// make the estimate jump.
constexpr uint32_t kMinPaceMs = 3000;

// Five percent a mark: "[########............]".
std::string BarText(double percent) {
  constexpr int kWidth = 20;
  // 43 percent gives 8.6, so eight marks. The percentage must lie in 0 to 100, or one of the two
  // lengths would wrap to a huge size; BurnLineText clamps it first.
  const int filled = static_cast<int>(std::floor(percent * kWidth / 100.0));
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kWidth - filled), '.') + "]";
}

// The phases that show their progress as a position every KiB.
bool ShowsPositions(BurnPhase phase) { return phase == BurnPhase::Verifying || phase == BurnPhase::Checking; }

bool IsPosition(const std::string& s) {
  return s.size() == kPositionDigits &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string BurnPhaseText(BurnPhase phase) {
  switch (phase) {
    case BurnPhase::Connecting: return "Connecting to the scaler";
    case BurnPhase::DriverLoad: return "Loading driver";
    case BurnPhase::Burning: return "Burning flash";
    case BurnPhase::Checking: return "Checking the burn";
    case BurnPhase::Verifying: return "Verifying flash";
    case BurnPhase::Finishing: return "Finishing";
  }
  return {};
}

std::string BurnLineText(const BurnReport& report, BurnLineStyle style) {
  std::string text = BurnPhaseText(report.phase);
  if (report.attempt > 1) text += " (second attempt)";
  char part[48];
  if (report.percent) {
    const double v = std::isfinite(*report.percent) ? std::clamp(*report.percent, 0.0, 100.0) : 0.0;
    if (style == BurnLineStyle::WithBar) text += " " + BarText(v);
    // Rounded down, so 99.9 shows as 99 and 100 appears only at the full amount.
    std::snprintf(part, sizeof part, " %3d %%", static_cast<int>(std::floor(v)));
    text += part;
  }
  if (report.secondsLeft) {
    std::snprintf(part, sizeof part, "  %u:%02u left", *report.secondsLeft / 60, *report.secondsLeft % 60);
    text += part;
  }
  return text;
}

namespace {

// A count in the number format "0#": at least two digits.
std::string TwoDigits(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, n < 0 ? "-%02lld" : "%02lld",
                static_cast<long long>(n < 0 ? -n : n));
  return buf;
}

}  // namespace

std::string ElapsedTimeText(int64_t s) {
  // For -61 s, -((61 + 59) / 60) is -2 minutes, and -61 + 120 leaves 59 seconds, so the text is
  // -02:59. The seconds thus stay in 0 to 59.
  const int64_t minutes = s >= 0 ? s / 60 : -((-s + 59) / 60);  // rounded down
  return TwoDigits(minutes) + ":" + TwoDigits(s - minutes * 60);
}

BurnProgress::BurnProgress(uint64_t driverBytes, uint64_t imageBytes)
    : driverBytes_(driverBytes), imageBytes_(imageBytes) {}

void BurnProgress::startRun(int attempt, uint32_t nowMs) {
  report_ = BurnReport{};
  report_.running = true;
  report_.attempt = attempt;
  line_.clear();
  counting_ = false;
  tail_.clear();
  startPhase(BurnPhase::Connecting, nowMs);
}

void BurnProgress::endRun() {
  if (!line_.empty()) endLine(lastMs_);
  report_.running = false;
  changed_ = true;
}

void BurnProgress::feed(const std::string& text, uint32_t nowMs) {
  for (char c : text) takeChar(c, nowMs);
}

void BurnProgress::takeChar(char c, uint32_t nowMs) {
  if (c == '\r' || c == '\n') {
    endLine(nowMs);
    return;
  }
  if (c != '\t' && static_cast<unsigned char>(c) < 0x20) return;  // no control bytes on screen
  if (counting_) {
    // Dots right after the header count; "Done!" or an error may follow.
    if (c == isp::output::kProgressDot && tail_.empty()) {
      ++dots_;
      const uint64_t done = (dots_ - 1) * kDotBytes;
      step(std::min(done, phaseBytes()), nowMs);
    } else {
      tail_ += c;
      if (tail_ == kPhaseDone) completePhase();
      if (tail_.size() >= kMaxLine) endLine(nowMs);
    }
    return;
  }
  line_ += c;
  if (line_.size() >= kMaxLine) return endLine(nowMs);  // a line that never ends comes in pieces
  if (line_ == kDriverLoadHeading) {
    startPhase(BurnPhase::DriverLoad, nowMs);
    counting_ = true;
  } else if (line_ == kBurnHeading) {
    startPhase(BurnPhase::Burning, nowMs);
    counting_ = true;
  } else if (ShowsPositions(report_.phase) && IsPosition(line_)) {
    step(std::min<uint64_t>(std::stoull(line_, nullptr, 16), phaseBytes()), nowMs);
  }
}

// A finished line: progress lines are shown as progress, every other line
// of the tool (its reports and errors) is handed on as it is.
void BurnProgress::endLine(uint32_t nowMs) {
  std::string shown;
  if (counting_) {
    if (tail_ != kPhaseDone) shown = tail_;
  } else if (line_ == kVerifyHeading) {
    startPhase(BurnPhase::Verifying, nowMs);
  } else if (line_ == kCheckHeading) {
    startPhase(BurnPhase::Checking, nowMs);
  } else if (line_ == kVerifyPassed || line_ == kCheckPassed) {
    completePhase();
    shown = line_;
  } else if (report_.phase == BurnPhase::Checking && line_ == kPhaseDone) {
    // The burn's "Done!" after its check: progress, not a line.
  } else if (!(ShowsPositions(report_.phase) && IsPosition(line_))) {
    shown = line_;
    if (line_ == kConnectionClosed) startPhase(BurnPhase::Finishing, nowMs);
  }
  if (shown.find_first_not_of(" \t") != std::string::npos) {
    report_.toolLines.push_back(shown);
    changed_ = true;
  }
  line_.clear();
  tail_.clear();
  counting_ = false;
}

void BurnProgress::startPhase(BurnPhase phase, uint32_t nowMs) {
  report_.phase = phase;
  dots_ = 0;
  steps_ = 0;
  firstDone_ = lastDone_ = 0;
  firstMs_ = lastMs_ = nowMs;
  finished_ = false;
  changed_ = true;
}

void BurnProgress::step(uint64_t doneBytes, uint32_t nowMs) {
  // The first step is only the baseline of the pace, so the wait before it does not count as
  // transfer time.
  if (steps_ == 0) {
    firstDone_ = doneBytes;
    firstMs_ = nowMs;
  }
  ++steps_;
  lastDone_ = doneBytes;
  lastMs_ = nowMs;
  changed_ = true;
}

void BurnProgress::completePhase() {
  lastDone_ = phaseBytes();
  steps_ = 0;  // nothing left: no pace needed
  changed_ = true;
  finished_ = true;
}

uint64_t BurnProgress::phaseBytes() const {
  switch (report_.phase) {
    case BurnPhase::DriverLoad:
      return driverBytes_ > kDriverSkipped ? driverBytes_ - kDriverSkipped : 0;
    case BurnPhase::Burning:
    case BurnPhase::Checking:
    case BurnPhase::Verifying: return imageBytes_;
    default: return 0;
  }
}

BurnReport BurnProgress::take(uint32_t nowMs) {
  // Copied before the lines are cleared, so this report carries them and the next does not. The
  // percentage and time left are set on the copy only.
  BurnReport r = report_;
  report_.toolLines.clear();
  changed_ = false;
  const uint64_t total = phaseBytes();
  const bool measured = report_.phase != BurnPhase::Connecting && report_.phase != BurnPhase::Finishing;
  if (!measured) return r;
  // Checked before the size, so a finished phase shows 100 percent even when its size is unknown.
  if (finished_) {
    r.percent = 100.0;
    r.secondsLeft = 0;
    return r;
  }
  if (total == 0) return r;
  r.percent = 100.0 * static_cast<double>(lastDone_) / static_cast<double>(total);
  // Needs two steps that moved forward, which also keeps the divisor below from being zero. The
  // unsigned time difference stays right when the millisecond clock wraps once.
  if (steps_ >= 2 && lastDone_ > firstDone_ && lastMs_ - firstMs_ >= kMinPaceMs) {
    // The pace so far, applied to what is left, less what has passed since
    // the latest step.
    const double msPerByte = static_cast<double>(lastMs_ - firstMs_) / static_cast<double>(lastDone_ - firstDone_);
    // With 102400 of 262144 bytes done in 10000 ms from a first step at 0, the remaining 159744
    // take 15600 ms; asked 600 ms after the latest step, that is 15 seconds.
    const double leftMs = msPerByte * static_cast<double>(total - lastDone_) -
                          static_cast<double>(static_cast<uint32_t>(nowMs - lastMs_));
    r.secondsLeft = static_cast<uint32_t>(std::lround(std::max(0.0, leftMs) / 1000.0));
  }
  return r;
}

}  // namespace upg
