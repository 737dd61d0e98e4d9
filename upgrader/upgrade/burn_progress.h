// How far the scaler burn has got, read from what vt5280isp prints while it
// runs: "Loading driver to SRAM." and "Burning flash." each followed by one
// dot per KiB of the image and "Done!", "Verifying data" followed by the
// position in hexadecimal every KiB, and "Connection closed." at the end;
// after trouble on the line the burn's own check ("Checking the burned
// flash", positions, "Burned flash checked") stands before its "Done!".
// The phrases and counts come from the tool's own isp/tool_output.h.
// Display only: the verdict of a burn is the tool's log, never this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/events.h"

namespace upg {

// "Burning flash", "Loading driver", ...
std::string BurnPhaseText(BurnPhase phase);

enum class BurnLineStyle {
  Plain,    // "Burning flash (second attempt)  43 %  6:12 left"
  WithBar,  // "Burning flash (second attempt) [########............]  43 %  6:12 left"
};

// The burn in one line, as every front end shows it: the phase, the
// attempt when it is the second, the percentage and the time left when
// they are known.
std::string BurnLineText(const BurnReport& report, BurnLineStyle style);

// The progress window's elapsed time: minutes and seconds, at least two
// digits each, minutes rounded down ("04:40", "-01:59").
std::string ElapsedTimeText(int64_t seconds);

class BurnProgress {
 public:
  // Sizes in bytes of the flash driver (sent from byte 2048 on) and of the
  // scaler image; 0 when not known.
  BurnProgress(uint64_t driverBytes, uint64_t imageBytes);

  // A tool run begins (attempt 1 or 2) at `nowMs` on the host's clock.
  void startRun(int attempt, uint32_t nowMs);
  // Text the tool wrote, in chunks of any size.
  void feed(const std::string& text, uint32_t nowMs);
  void endRun();

  // The state now; its tool lines are handed over once.
  BurnReport take(uint32_t nowMs);
  // Whether take() would tell anything new.
  bool changed() const { return changed_; }

 private:
  void takeChar(char c, uint32_t nowMs);
  void endLine(uint32_t nowMs);
  void startPhase(BurnPhase phase, uint32_t nowMs);
  void step(uint64_t doneBytes, uint32_t nowMs);
  void completePhase();
  uint64_t phaseBytes() const;

  uint64_t driverBytes_, imageBytes_;
  BurnReport report_;
  bool changed_ = false;
  std::string line_;         // the tool's current line
  bool counting_ = false;    // the line is a driver load or burn header: dots count
  std::string tail_;         // what followed the dots on that line
  uint64_t dots_ = 0;
  // Pace of the phase: its first and latest steps.
  uint64_t firstDone_ = 0, lastDone_ = 0;
  uint32_t firstMs_ = 0, lastMs_ = 0;
  int steps_ = 0;
  bool finished_ = false;  // the phase said it is through
};

}  // namespace upg
