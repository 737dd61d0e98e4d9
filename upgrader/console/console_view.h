// What the console front end shows of an upgrade: stage texts and message
// boxes as lines, the uP transfer as a percentage bar and the
// scaler burn's phase, percentage, time left and elapsed time as a live
// line redrawn in place with \r, and the ISP tool's own report and error
// lines (not its progress dots) as whole lines above the live line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "upgrader/common/events.h"
#include "upgrader/upgrade/burn_progress.h"

namespace upg::console {

// Output with at most one live line at the bottom. A permanent line first
// wipes the live line, so lines never mix; the live line is drawn again
// by the next show().
class Terminal {
 public:
  // `out` null: a terminal that writes nothing.
  explicit Terminal(std::FILE* out) : out_(out) {}

  // A whole line, below everything printed so far.
  void line(const std::string& text);
  // Draws `text` as the live line; nothing is written when it is already
  // what the live line shows.
  void live(const std::string& text);
  // Leaves the live line on screen as it is and moves below it.
  void keepLive();
  // Text that stays on the current line (a question's prompt).
  void prompt(const std::string& text);
  // Ends a prompt's line with the answer; `alreadyEnded`: the terminal
  // has echoed the answer and its Enter, so nothing is written.
  void endPrompt(const std::string& answer, bool alreadyEnded = false);
  // A byte that takes no place on the line (the bell).
  void bell();

 private:
  void wipeLive();
  void write(const std::string& s);

  std::FILE* out_;
  std::string live_;  // what the live line shows; empty: none shown
  bool promptOpen_ = false;
};

// The percentage bar of a progress value from 0 to 100.
std::string ProgressBarText(double value);

// The live line of a tool run, e.g.
// "Burning flash [########............]  43 %  6:12 left  Elapsed time: 04:40",
// the elapsed time when the report has it.
std::string BurnLineText(const BurnReport& report);

// The human console: renders the upgrade's events (events.h) as lines and
// the live line; reads no caption of the windows.
class ConsoleView : public UpgradeEvents {
 public:
  explicit ConsoleView(Terminal& term) : term_(term) {}

  // A stage's text as a line (none when it has no text).
  void stageEntered(UpgradeStage stage, const std::string& text) override;
  // The uP transfer's percentage bar on the live line.
  void transferProgress(uint64_t sentBytes, uint64_t totalBytes) override;
  // How far the tool's burn has got: its lines print, the rest shows on
  // the live line.
  void burnProgress(const BurnReport& report) override;
  // A message box (a question too): its text as a line, and its detail,
  // when it has one, as an indented line below.
  void messageShown(MessageKind kind, const std::string& text, const std::string& detail) override;
  // The history line could not be written: said as a line of its own.
  void historyNotKept(const std::string& message) override;
  // The upgrade's end: the live line stays as its record; a stop the
  // upgrade recorded says so below it.
  void outcomeRecorded(const UpgradeOutcome& outcome) override;

  // Brings the live line up to date (the elapsed time goes on).
  void sync();
  // A line of the console front end itself.
  void note(const std::string& text);

  // While held (a question waits for its answer), sync() draws nothing.
  void setHeld(bool on) { held_ = on; }

  // Before the program ends: the live line stays and the cursor moves below.
  void finish();

  Terminal& terminal() { return term_; }

 private:
  enum class LiveKind { None, Transfer, Burn };
  // A tool run whose last report came gives the live line up to whatever
  // comes after that report.
  void leaveEndedRun();
  void print(const std::string& text);
  // What the live line should show now, and as what.
  LiveKind wantedLive(std::string& text) const;
  LiveKind wantedLiveKind() const;
  void keepEndedLive();
  void refreshLive();

  Terminal& term_;

  bool held_ = false;
  std::optional<double> transfer_;  // the uP transfer's percentage while it runs
  BurnReport burn_;  // the latest report of the tool run
  // The live line shows the tool run: from its first report until the
  // first event after the report that ended it.
  bool burnShown_ = false;
  LiveKind liveKind_ = LiveKind::None;
  std::string liveText_;  // the live line's last text, drawn or wiped
};

}  // namespace upg::console
