// `--events`: the upgrade's events as JSON lines on standard output, one
// object a line, for scripts, a factory's line software and CI. Every
// object has "schema" (kEventSchema), "type" and "time" (ISO 8601, UTC,
// milliseconds); a fleet's stream adds "port". The types and their fields
// are listed in the README and the manual page.
#pragma once

#include <cstdio>
#include <string>

#include "serial/port_list.h"
#include "upgrader/common/events.h"

namespace upg::console {

inline constexpr int kEventSchema = 1;

class EventStream : public UpgradeEvents {
 public:
  explicit EventStream(std::FILE* out) : out_(out) {}

  void stageEntered(UpgradeStage stage, const std::string& text) override;
  void transferProgress(uint64_t sentBytes, uint64_t totalBytes) override;
  void burnProgress(const BurnReport& report) override;
  void messageShown(MessageKind kind, const std::string& text, const std::string& detail) override;
  void modelReported(const std::string& model) override;
  void historyNotKept(const std::string& message) override;
  void outcomeRecorded(const UpgradeOutcome& outcome) override;

  // A line of the console front end itself ("note"), and its last event:
  // the run's exit status and, for a run that did not complete, its own
  // last word on it ("end").
  void note(const std::string& text);
  void end(int status, const std::string& note);
  // One serial port of --list-ports ("port").
  void listedPort(const serial::ListedPort& port);

 private:
  std::FILE* out_;
};

}  // namespace upg::console
