// The facts of an upgrade, each written once, where it becomes known, and
// read by everyone who tells of it: the window, the console, the fleet, the
// event stream, history.jsonl and the fleet's report. None of them works a
// fact out again from a caption, an enabled state or another one's text;
// text is made from these facts only where it is shown or written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace upg {

// How one run of the ISP tool ended, judged from what it left: its exit
// status, the last 24 bytes of its log.txt, and whether it said that the
// device hung up. Only Burned counts as a burn.
enum class ToolVerdict {
  Burned,         // status 0 and the log ends with the closing command
  LogNotClosed,   // status 0, but the log does not end with the closing command
  ToolFailed,     // the tool ended with a status of its own other than 0
  NoStatus,       // the tool gave no exit status (killed, or ended from outside)
  DeviceHungUp,   // the tool said "Serial port closed by the device!"
};

struct ToolRun {
  std::optional<int> status;  // its exit status; none: it gave none
  bool logClosed = false;     // its log.txt ended with the closing command
  bool deviceHungUp = false;  // it said that the device hung up
  ToolVerdict verdict = ToolVerdict::NoStatus;
};

// The verdict of a tool run from what it left.
ToolVerdict JudgeToolRun(std::optional<int> status, bool logClosed, bool deviceHungUp);

// Why "Upgrade SW" is (or is not) available, from the checks that decide
// it: the port's opening, the list's validation and the projector's checks.
enum class Readiness {
  Ready,            // the list is valid and the projector passed its checks
  PortClosed,       // the port did not open
  ProjectorFailed,  // the projector did not answer the ping or the model query as it must
  ModelMismatch,    // the projector's model is not the list's
  NoList,           // no upgrade list was chosen
  ListInvalid,      // the list failed its validation
  NotChecked,       // the projector has not been checked against the list
};

// The facts as they are recorded.
struct UpgradeRecord {
  // The model token of the projector's answer to "op model.name ?": the
  // word that begins with its "QM" ("QM2640-B"); empty while it has not
  // answered with one. Parsed once, where the answer arrives.
  std::string model;
  // The upgrade list that passed its validation last; empty while none has.
  std::string list;
  // The port as it was last opened (by the upgrade itself, once it got that
  // far) and the device that opening led to, taken when it opened: a port
  // link may lead elsewhere later, or be gone.
  int port = 0;
  std::string device;
  // The ISP tool's runs in this upgrade, in order.
  std::vector<ToolRun> toolRuns;

  // Whether "Upgrade SW" is available, and the facts behind a "no": the
  // port that did not open, the list that failed, and what was said then.
  Readiness listState = Readiness::NoList;   // NoList, ListInvalid or Ready
  Readiness projectorState = Readiness::NotChecked;  // NotChecked, ProjectorFailed, ModelMismatch or Ready
  std::string listSaid;       // the message the list's validation ended with
  std::string projectorSaid;  // the message the projector's check ended with
  std::string invalidList;    // the list that failed its validation
  std::string portTried;      // the port ("3") whose opening failed last; empty: none failed
  std::string lastErrorSaid;  // the last error message shown

  // The history line of the upgrade could not be written: why. Empty when
  // it was written (or no upgrade ran).
  std::string historyProblem;

  // The facts of one upgrade begin afresh with it; those that decide
  // whether it may start (the list, the checks, the open port) stay.
  void beginUpgrade() {
    model.clear();
    toolRuns.clear();
    historyProblem.clear();
  }
  bool anyToolHungUp() const {
    for (const ToolRun& r : toolRuns)
      if (r.deviceHungUp) return true;
    return false;
  }
};

// Why "Upgrade SW" is not available, first the port, then a projector
// that failed its check, then the list, then the model check; Ready when
// nothing holds it back. `portOpen`: the port is open now.
Readiness ReadinessOf(const UpgradeRecord& record, bool portOpen);

// The model token in an answer to "op model.name ?": from its first "QM"
// over letters, digits, '-', '_' and '.'; empty when it holds no "QM".
std::string ModelToken(const std::string& answer);

// Text from outside (the projector, the tool, a file, a device's
// description) made safe to print on a terminal: control characters,
// DEL, C1 controls and bytes that are no UTF-8 as \xNN, so that no escape
// sequence in it reaches the terminal. Whole UTF-8 characters pass.
std::string TerminalSafe(const std::string& text);

}  // namespace upg
