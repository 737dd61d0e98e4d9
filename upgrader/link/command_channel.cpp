// The projector command channel: the event-pumping wait, the command
// sender with its character pacing and resends, and the receive handler
// that collects everything the projector sends into the reply buffer.
#include <algorithm>
#include <cctype>

#include "upgrader/common/messages.h"
#include "upgrader/link/link.h"
#include "upgrader/common/text.h"
#include "upgrader/common/stop.h"

namespace upg {

namespace {

// SendCommand's pace: each character, and the CR after the last, 10 ms
// apart; a command whose echo is not in the reply buffer is sent again 2 s
// later, up to five more times.
constexpr int32_t kCharacterGapMs = 10;
constexpr int32_t kResendAfterMs = 2000;
constexpr int kResends = 5;

// What the projector's echo of a command is recognised by: the command
// without its first two and last two characters, trimmed, in upper case.
std::string ReplyKey(const std::string& command) {
  if (command.size() < 4) return {};
  return Upper(TrimSpaces(command.substr(2, command.size() - 4)));
}

// A projector that does not echo commands answers "op dlmy" only with its
// 'y' prompt, and from then on takes what it receives as the dialogue's
// answers: a repeat of the command would answer the prompt in the
// upgrader's place with its own 'y', and the projector and the upgrader
// would no longer be at the same step. So the prompt ends the repeats as
// the echo does.
bool AskedForYes(const std::string& command, const std::string& replies) {
  return command == kUpDownloadCommand && HoldsYesPrompt(replies);
}

// The port errors that the command channel's traps turn into an error
// report; false for any other error, which each trap treats its own way.
bool ReportPortError(ProjectorLink& app, int number) {
  switch (number) {
    case kCommNoSuchPort:
      app.ReportPortInvalid(app.COM_Set_().Combo_Com.text);
      return true;
    case kCommPortInUse:
    case kCommPortClosed:
    case kCommLineState:
      app.ReportError(kCommFailed);
      return true;
    default:
      return false;
  }
}

}  // namespace

void ProjectorLink::Delay(int32_t ms) {
  const uint32_t t0 = host.loop.tickCount();
  for (;;) {
    // A stopped upgrade, or one whose port hung up, unwinds from its next
    // wait; outside an upgrade a stop only cuts the waits short so the
    // program can end.
    if (stopRequested || !portLost.empty()) {
      if (upgradeActive) throw UpgradeStopped{};
      if (stopRequested) return;
    }
    // Ask the loop to sleep until just past the end of the wait; it comes
    // back earlier whenever an event arrives.
    const int32_t elapsed = static_cast<int32_t>(host.loop.tickCount() - t0);
    const int64_t left = static_cast<int64_t>(ms) - elapsed + 1;
    host.loop.processEvents(static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    const uint32_t t = host.loop.tickCount();
    if (static_cast<int32_t>(t - t0) > ms) break;
  }
}

bool ProjectorLink::SendCommand(const std::string& command) {
  try {
    SerialControl& comm = host.comm;
    if (!comm.portOpen()) {
      comm.setPortOpen(true);
      NotePortOpened();
    }
    commandTransmissions = 0;
    const std::string key = ReplyKey(command);
    for (;;) {
      ++commandTransmissions;
      for (char c : command) {
        comm.output(std::string(1, c));
        Delay(kCharacterGapMs);
      }
      Delay(kCharacterGapMs);
      comm.discardInput();
      comm.output("\r");
      if (ContainsIgnoringCase(form2.Text2.text, key) || AskedForYes(command, form2.Text2.text))
        return true;
      if (commandTransmissions > kResends) return true;
      Delay(kResendAfterMs);
      // A prompt that came during the pause ends them before the repeat.
      if (AskedForYes(command, form2.Text2.text)) return true;
    }
  } catch (const TrapError& e) {
    // Any other failure shows the status text in an error box, through the
    // error report like every other, so a running upgrade records it.
    if (!ReportPortError(*this, e.number)) ReportError(form2.StatusBar1.simpleText);
  } catch (const std::exception&) {
    ReportError(form2.StatusBar1.simpleText);
  }
  return false;
}

void ProjectorLink::ReportPortInvalid(const std::string& port) {
  ReportError(PortInvalidMessage(port), MsgIcon::Error, host.comm.openFailure());
  NotePortFailed();
}

void ProjectorLink::ReportPortInUse(const std::string& port) {
  ReportError(PortInUseMessage(port), MsgIcon::Error, host.comm.openFailure());
  NotePortFailed();
}

// The port that was tried, whatever the message calls it.
void ProjectorLink::NotePortFailed() {
  record.portTried = std::to_string(host.comm.commPort());
}

void ProjectorLink::MSComm1_OnHangUp(const std::string& device) {
  const std::string port = PortWithDevice("COM" + std::to_string(host.comm.commPort()), device);
  form2.StatusBar1.simpleText = PortHungUpStatus(port);
  if (upgradeActive && outcome.result == UpgradeResult::Running && portLost.empty())
    portLost = port;
}

void ProjectorLink::MSComm1_OnComm() {
  try {
    SerialControl& comm = host.comm;
    const int event = comm.commEvent();
    if (event == kCommEvReceive) {
      // One character per byte in both modes; only spaces at the chunk's
      // edges are dropped, line ends stay.
      form2.Text2.text += TrimSpaces(comm.input());
      try {
        comm.setDtrEnable(!comm.dtrEnable());
      } catch (const TrapError&) {
        // A line without modem control (a pty, some adapters): the toggle
        // is a courtesy to the projector, not a reason to stop reading.
      }
    } else if (event == kCommEvTransmitFull) {
      comm.setPortOpen(false);
    }
  } catch (const TrapError& e) {
    // Any other error shows nothing here.
    ReportPortError(*this, e.number);
  } catch (const std::exception&) {
  }
}

}  // namespace upg
