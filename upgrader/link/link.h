// The projector link: the command channel over the main window's serial
// port (the event-pumping wait, the command sender, the receive handler
// that fills the reply buffer Text2) and the projector checks built on it.
#pragma once

#include <cstdint>
#include <string>

#include "upgrader/common/app_state.h"
#include "upgrader/common/text.h"

namespace upg {

// The model number that an uP image's path names: the first of the models
// the checks know (2640, 2660, 5480, tried in that order) that occurs
// anywhere in it, folders included; empty when none does.
std::string ListModelOf(const std::string& upImagePath);

// The command that starts the uP download, and the projector's prompt that
// answers it: "'y'" spelled exactly, in the untrimmed reply buffer.
inline constexpr const char* kUpDownloadCommand = "op dlmy";
inline bool HoldsYesPrompt(const std::string& replies) { return HoldsExactly(replies, "'y'"); }

class ProjectorLink : public AppState {
 public:
  using AppState::AppState;

  // Waits `ms` milliseconds while window events (serial data, timer ticks)
  // keep being processed. During an upgrade that was asked to stop it
  // throws UpgradeStopped instead of waiting.
  void Delay(int32_t ms);
  // Waits, as Delay does, until what was written is on its way down the
  // line: the serial control's modelled buffer drained and its device
  // reporting nothing queued. Bounded by the longer of the model's time
  // and the queued bytes' line time plus 1 s, as first reported; returns
  // at once when neither holds anything.
  void WaitForTransmitDrain();
  // Sends one projector command character by character, then CR, and waits
  // for its echo; resends a few times, "op dlmy" only until the projector
  // has asked for its 'y'. False when the port failed (the user has been
  // told).
  bool SendCommand(const std::string& command);
  // How many times the last SendCommand sent its command.
  int commandTransmissions = 0;
  // The serial receive event: appends what arrived to Text2.
  void MSComm1_OnComm();
  // The port's device went away (the host has closed the port): the status
  // text says so, and a running upgrade unwinds at its next wait, ending
  // with a message that names the adapter.
  void MSComm1_OnHangUp(const std::string& device);
  // Reports "COM<port> is invalid...", with what the serial control tells
  // of the device it tried beside it.
  void ReportPortInvalid(const std::string& port);
  // Reports "COM<port> is currently being used by another program...",
  // likewise.
  void ReportPortInUse(const std::string& port);
  // The port whose opening was just reported as failed, as the record keeps it.
  void NotePortFailed();

  // The ping ("ky nop" answered with "NOP").
  bool CheckConnection();
  // "op model.name ?" against the model number in the uP image's path;
  // enables "Upgrade SW" on a match. Run at start-up, after "Open File",
  // by the communication test, and by "Upgrade SW" itself after its ping.
  bool CheckModel();

 protected:
  // One exchange: empty the reply buffer, send, wait 200 ms, take the
  // buffer and empty it.
  struct Answer {
    std::string text;  // what the reply buffer held 200 ms after the command
    bool sent;         // SendCommand's result
  };
  Answer QueryExchange(const std::string& command);
  // The projector's check ended in `state`, with `said` (the message shown
  // for it, if any) as its reason; FailProjectorCheck also reports it.
  void NoteProjectorCheck(Readiness state, const std::string& said);
  void FailProjectorCheck(Readiness state, const std::string& message,
                          const std::string& detail = {});
};

}  // namespace upg
