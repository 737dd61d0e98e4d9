#include "upgrader/console/console_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "upgrader/common/forms.h"
#include "upgrader/common/record.h"
#include "upgrader/upgrade/burn_progress.h"

namespace upg::console {

// ---------------------------------------------------------------------------
// Terminal

void Terminal::write(const std::string& s) {
  if (s.empty() || !out_) return;
  std::fwrite(s.data(), 1, s.size(), out_);
  // Flushed at once: a live line or a prompt has no newline that would push it out of the buffer.
  std::fflush(out_);
}

void Terminal::wipeLive() {
  if (live_.empty()) return;
  write("\r" + std::string(live_.size(), ' ') + "\r");
  live_.clear();
}

void Terminal::line(const std::string& text) {
  wipeLive();
  if (promptOpen_) {
    write("\n");
    promptOpen_ = false;
  }
  write(text + "\n");
}

void Terminal::live(const std::string& text) {
  // Empty text with no live line drawn returns here too, so it leaves an open prompt alone.
  if (text == live_) return;
  if (promptOpen_) {
    write("\n");
    promptOpen_ = false;
  }
  if (text.empty()) {
    wipeLive();
    return;
  }
  // Blanks over what a longer previous line left behind.
  const size_t pad = live_.size() > text.size() ? live_.size() - text.size() : 0;
  write("\r" + text + std::string(pad, ' '));
  live_ = text;
}

void Terminal::keepLive() {
  if (live_.empty()) return;
  write("\n");
  live_.clear();
}

void Terminal::prompt(const std::string& text) {
  wipeLive();
  write(text);
  promptOpen_ = true;
}

void Terminal::endPrompt(const std::string& answer, bool alreadyEnded) {
  // line() or live() may already have ended the prompt's line; the answer is then not written.
  if (!promptOpen_) return;
  if (!alreadyEnded) write(answer + "\n");
  promptOpen_ = false;
}

void Terminal::bell() { write("\a"); }

// ---------------------------------------------------------------------------
// ConsoleView

std::string ProgressBarText(double value) {
  // Two percent a mark: the bar changes only when the percentage does.
  constexpr int kWidth = 50;
  // NaN and infinities count as 0, and the clamp keeps both string lengths between 0 and 50. A
  // value of 43.7 gives 43%, 21 marks and 29 dots.
  double v = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
  const int percent = static_cast<int>(std::floor(v));
  const int filled = static_cast<int>(std::floor(v * kWidth / 100.0));
  char num[8];
  std::snprintf(num, sizeof num, "%3d%%", percent);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kWidth - filled), '.') + "] " + num;
}

std::string BurnLineText(const BurnReport& report) {
  std::string text = upg::BurnLineText(report, BurnLineStyle::WithBar);
  if (report.elapsedSeconds)
    text += std::string("  ") + kElapsedTimeCaption + " " + ElapsedTimeText(*report.elapsedSeconds);
  return text;
}

void ConsoleView::leaveEndedRun() {
  if (!burn_.running) burnShown_ = false;
}

void ConsoleView::print(const std::string& text) {
  term_.line(text);  // wipes the live line; refreshLive draws it again
}

void ConsoleView::note(const std::string& text) {
  leaveEndedRun();
  print(text);
  refreshLive();
}

void ConsoleView::sync() {
  leaveEndedRun();
  // Drawing while a question is open would make live() end the prompt's line.
  if (!held_) refreshLive();
}

void ConsoleView::stageEntered(UpgradeStage stage, const std::string& text) {
  leaveEndedRun();
  // The transfer bar belongs to its stage; it stays as a record after.
  if (stage != UpgradeStage::UpTransfer) transfer_.reset();
  // Done before the text is printed, so the finished bar stands above the new stage's line; left
  // to refreshLive, it would land below.
  if (wantedLiveKind() != liveKind_) keepEndedLive();
  if (!text.empty()) print(text);
  refreshLive();
}

void ConsoleView::transferProgress(uint64_t sentBytes, uint64_t totalBytes) {
  leaveEndedRun();
  if (totalBytes == 0) return;
  transfer_ = static_cast<double>(sentBytes) / static_cast<double>(totalBytes) * 100.0;
  refreshLive();
}

void ConsoleView::messageShown(MessageKind, const std::string& text, const std::string& detail) {
  leaveEndedRun();
  print(text);
  // The detail indented below the text, each of its lines.
  std::string indented = detail;
  // Each search starts past the newline just handled; print below adds the first line's indent.
  for (size_t at = indented.find('\n'); at != std::string::npos; at = indented.find('\n', at + 1))
    indented.insert(at + 1, "  ");
  if (!detail.empty()) print("  " + indented);
  refreshLive();
}

void ConsoleView::historyNotKept(const std::string& message) { note(message); }

void ConsoleView::outcomeRecorded(const UpgradeOutcome& outcome) {
  // The upgrade is over: its live line (a stopped transfer or tool run
  // sends no last report) stays as it last was, above what follows, and is
  // never drawn again below the outcome's line.
  transfer_.reset();
  burnShown_ = false;
  keepEndedLive();
  if (outcome.result == UpgradeResult::Stopped && !outcome.error.empty()) print(outcome.error);
}

ConsoleView::LiveKind ConsoleView::wantedLiveKind() const {
  std::string text;
  return wantedLive(text);
}

ConsoleView::LiveKind ConsoleView::wantedLive(std::string& text) const {
  text.clear();
  // A burn goes before a transfer percentage that is still held.
  if (burnShown_) {
    text = BurnLineText(burn_);
    return LiveKind::Burn;
  }
  if (transfer_) {
    text = ProgressBarText(*transfer_);
    return LiveKind::Transfer;
  }
  return LiveKind::None;
}

void ConsoleView::keepEndedLive() {
  // A live line that has done its work stays on screen as a record, in its
  // last state, even when a line printed since has wiped it.
  if (liveKind_ == LiveKind::None) return;
  // Writes nothing when the text is still on screen; redraws it when a printed line wiped it.
  term_.live(liveText_);
  term_.keepLive();
  liveKind_ = LiveKind::None;
  liveText_.clear();
}

void ConsoleView::refreshLive() {
  std::string text;
  const LiveKind kind = wantedLive(text);
  if (kind != liveKind_) keepEndedLive();
  liveKind_ = kind;
  liveText_ = text;
  if (kind != LiveKind::None) term_.live(text);
}

void ConsoleView::burnProgress(const BurnReport& report) {
  if (wantedLiveKind() == LiveKind::Transfer) transfer_.reset();
  burn_ = report;
  burnShown_ = true;
  // The tool's own words, as they came: nothing in them reaches the
  // terminal as a control sequence.
  for (const std::string& line : report.toolLines) print(TerminalSafe(line));
  burn_.toolLines.clear();
  refreshLive();
}

void ConsoleView::finish() { keepEndedLive(); }

}  // namespace upg::console
