// One port of a fleet run as the fleet table shows it: the phase of its
// upgrade, read from the lines its console run prints, and, once the run has
// ended, its outcome. The outcome comes from the run's exit status alone: a
// port is upgraded only when its console run ended with status 0.
#pragma once

#include <cstdint>
#include <string>

namespace upg::fleet {

enum class Phase { Checking, Transfer, WaitingForBoot, Burning, Verifying, Done, Failed, Stopped };
enum class Outcome { Running, Upgraded, Failed, Stopped };

// How a console run ended, as waitpid told it.
struct RunEnd {
  bool exited = false;  // ended by itself; false: a signal ended it, or it never started
  int status = -1;      // its exit status when it exited
  int signal = 0;       // the signal that ended it, when one did
};

class PortRow {
 public:
  explicit PortRow(std::string port) : port_(std::move(port)) {}

  // Output of the console run, in chunks as they come; lines end at LF or
  // CR (the console redraws its live line with CR).
  void feed(const std::string& chunk);
  // The run is over; `stopAsked`: the fleet asked it to stop.
  void end(const RunEnd& how, bool stopAsked);
  // The run could not be started at all.
  void notStarted(const std::string& why);

  const std::string& port() const { return port_; }
  Phase phase() const { return phase_; }
  Outcome outcome() const { return outcome_; }
  int percent() const { return percent_; }
  // Starts of the ISP tool seen (each attempt opens the serial port anew).
  // A live line that names the repeated run counts for a second start
  // even where the tool's own start line is not shown.
  int toolStarts() const { return repeatSeen_ && toolStarts_ < 2 ? 2 : toolStarts_; }
  // The scaler download began (the tool's attempts are known from here on).
  bool scalerStarted() const { return scalerStarted_; }
  // The projector passed the checks of its port and model: the upgrade
  // question was reached.
  bool projectorChecked() const { return projectorChecked_; }
  // Why the run failed or stopped; empty while it runs and when upgraded.
  const std::string& reason() const { return reason_; }
  const std::string& firstError() const { return firstError_; }
  int exitStatus() const { return exitStatus_; }

  // The phase as the table says it ("uP transfer  42%", "burning", ...).
  std::string phaseText() const;

 private:
  void line(const std::string& text);

  std::string port_;
  std::string partial_;
  Phase phase_ = Phase::Checking;
  Outcome outcome_ = Outcome::Running;
  int percent_ = 0;
  int toolStarts_ = 0;
  bool repeatSeen_ = false;
  bool scalerStarted_ = false;
  bool projectorChecked_ = false;
  std::string firstError_;  // the first error message the run printed: its verdict
  std::string lastNote_;    // the console's own last word on an unfinished upgrade
  std::string reason_;
  int exitStatus_ = -1;
};

// An error message of the upgrade (as against a progress or tool line).
bool IsErrorMessage(const std::string& line);

// The progress of a percentage bar line "[####....]  42%", or -1.
int BarPercent(const std::string& line);

}  // namespace upg::fleet
