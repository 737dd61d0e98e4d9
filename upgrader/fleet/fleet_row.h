// One port of a fleet run as the fleet table shows it: the phase of its
// upgrade, read from the events its console run writes (--events, one JSON
// object a line), and, once the run has ended, its outcome. The outcome
// comes from the run's exit status alone: a port is upgraded only when its
// console run ended with status 0; its error is the message of the outcome
// the run recorded. A run that ended as not ready (status 3) sent nothing:
// it was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/outcome.h"

namespace upg::fleet {

enum class Phase { Checking, Transfer, WaitingForBoot, Burning, Verifying, Done, Failed, Stopped };
enum class Outcome { Running, Upgraded, Refused, Failed, Stopped };
// The one place that names them, as the report and the table say them:
// "running", "upgraded", "refused", "failed", "stopped".
const char* OutcomeName(Outcome outcome);
// The history's result of a port's outcome ("upgraded" is "completed").
UpgradeResult HistoryResultOf(Outcome outcome);

// How a console run ended, as waitpid told it.
struct RunEnd {
  bool exited = false;  // ended by itself; false: a signal ended it, or it never started
  int status = -1;      // its exit status when it exited
  int signal = 0;       // the signal that ended it, when one did (0 on Windows: its job was ended)
};

class PortRow {
 public:
  explicit PortRow(std::string port) : port_(std::move(port)) {}

  // Output of the console run, in chunks as they come. Returns the events
  // completed by this chunk, each as one JSON line with this port's "port"
  // added (for the fleet's own event stream); a line that is no event (a
  // fault the run wrote on its standard error) changes nothing.
  std::vector<std::string> feed(const std::string& chunk);
  // The run is over; `stopAsked`: the fleet asked it to stop.
  void end(const RunEnd& how, bool stopAsked);
  // The run could not be started at all.
  void notStarted(const std::string& why);

  const std::string& port() const { return port_; }
  Phase phase() const { return phase_; }
  Outcome outcome() const { return outcome_; }
  int percent() const { return percent_; }
  // The highest attempt of the ISP tool's runs reported (0: none).
  int toolAttempts() const { return toolAttempts_; }
  // The scaler download began (the tool's attempts are known from here on).
  bool scalerStarted() const { return scalerStarted_; }
  // The model the projector reported; empty while it has not.
  const std::string& model() const { return model_; }
  // Why the run failed or stopped; empty while it runs and when upgraded.
  const std::string& reason() const { return reason_; }
  // What the run showed beside that reason (the console's detail); may be empty.
  const std::string& detail() const { return detail_; }
  int exitStatus() const { return exitStatus_; }

  // The phase as the table says it ("uP transfer  42%", "burning  33%",
  // "burning (attempt 2)", ...); without the percentage when `withPercent`
  // is false.
  std::string phaseText(bool withPercent = true) const;

 private:
  // One line of the run's output; the event with "port" added, or empty.
  std::string line(const std::string& text);

  std::string port_;
  std::string partial_;
  Phase phase_ = Phase::Checking;
  Outcome outcome_ = Outcome::Running;
  int percent_ = 0;
  // Of the burn or the verification, from the tool's run; none while the
  // phase's size is not known.
  std::optional<int> burnPercent_;
  int toolAttempts_ = 0;
  bool scalerStarted_ = false;
  std::string model_;
  std::string firstError_;    // the first error message the run showed
  std::string firstDetail_;   // what it showed beside it
  std::string outcomeError_;  // the message of the outcome the run recorded
  std::string outcomeDetail_;
  std::optional<UpgradeResult> recorded_;  // the result of that outcome
  std::string endNote_;       // the console's own last word on an unfinished upgrade
  std::string reason_;
  std::string detail_;
  int exitStatus_ = -1;
};

}  // namespace upg::fleet
