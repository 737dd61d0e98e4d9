// What the console front end shows of the windows: status and stage texts
// and message boxes as lines, the uP transfer as a percentage bar and the
// scaler burn's phase, percentage, time left and elapsed time as a live
// line redrawn in place with \r, and the ISP tool's own report and error
// lines (not its progress dots) as whole lines above the live line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "upgrader/common/forms.h"
#include "upgrader/upgrade/burn_progress.h"

namespace upg::console {

// Output with at most one live line at the bottom. A permanent line first
// wipes the live line, so lines never mix; the live line is drawn again
// by the next show().
class Terminal {
 public:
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
// "Burning flash [########............]  43 %  6:12 left  Elapsed time: 04:40";
// `elapsed` is the progress window's "Elapsed time:" and its time, or empty.
std::string BurnLineText(const BurnReport& report, const std::string& elapsed);

class ConsoleView {
 public:
  // `progress` gives the progress window, or null while it is not created.
  ConsoleView(Terminal& term, const Form2& form2, std::function<const Form3*()> progress)
      : term_(term), form2_(form2), progress_(std::move(progress)) {}

  // Prints what changed in the windows since the last call.
  void sync();
  // A message box: its text as a line, unless the status text that the
  // error report set just before it has already printed it; its detail,
  // when it has one, as an indented line below.
  void message(const std::string& text, const std::string& detail = {});
  // A line of the console front end itself.
  void note(const std::string& text);

  // While held (a question waits for its answer), sync() prints nothing;
  // the changes show at the next sync() after.
  void setHeld(bool on) { held_ = on; }

  // The uP transfer bar shows only while the upgrade runs.
  void setShowTransfer(bool on) { showTransfer_ = on; }

  // How far the tool's burn has got: its lines print, the rest shows on
  // the live line.
  void burnProgress(const BurnReport& report);

  // Before the program ends: the live line stays and the cursor moves below.
  void finish();

  Terminal& terminal() { return term_; }

 private:
  enum class LiveKind { None, Transfer, Burn };
  void print(const std::string& text);
  // What the live line should show now, and as what.
  LiveKind wantedLive(std::string& text) const;
  void keepEndedLive();
  void refreshLive();

  Terminal& term_;
  const Form2& form2_;
  std::function<const Form3*()> progress_;

  std::string status_;
  std::string stage_;
  std::string statusEcho_;  // a status line that the next message box would repeat
  bool held_ = false;
  bool showTransfer_ = false;
  BurnReport burn_;  // the latest report of the tool run
  LiveKind liveKind_ = LiveKind::None;
  std::string liveText_;  // the live line's last text, drawn or wiped
};

}  // namespace upg::console
