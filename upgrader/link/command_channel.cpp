// The projector command channel: the event-pumping wait, the command
// sender with its character pacing and resends, and the receive handler
// that collects everything the projector sends into the reply buffer.
#include <algorithm>
#include <cctype>

#include "upgrader/shell/app.h"

namespace upg {

namespace {

std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ContainsIgnoringCase(const std::string& hay, const std::string& needle) {
  auto eq = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), eq) != hay.end();
}

// What the projector's echo of a command is recognised by: the command
// without its first two and last two characters, trimmed, in upper case.
std::string ReplyKey(const std::string& command) {
  if (command.size() < 4) return {};
  return Upper(TrimSpaces(command.substr(2, command.size() - 4)));
}

constexpr const char* kCommFailed = "Communication with projector failed.";

}  // namespace

void App::Delay(int32_t ms) {
  const uint32_t t0 = host.loop.tickCount();
  for (;;) {
    // Ask the loop to sleep until just past the end of the wait; it comes
    // back earlier whenever an event arrives.
    const int32_t elapsed = static_cast<int32_t>(host.loop.tickCount() - t0);
    const int64_t left = static_cast<int64_t>(ms) - elapsed + 1;
    host.loop.processEvents(static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    const uint32_t t = host.loop.tickCount();
    if (static_cast<int32_t>(t - t0) > ms) break;
  }
}

bool App::SendCommand(const std::string& command) {
  try {
    SerialControl& comm = host.comm;
    if (!comm.portOpen()) comm.setPortOpen(true);
    int16_t transmissions = 0;
    const std::string key = ReplyKey(command);
    for (;;) {
      for (char c : command) {
        comm.output(std::string(1, c));
        Delay(10);
      }
      Delay(10);
      comm.discardInput();
      comm.output("\r");
      if (ContainsIgnoringCase(form2.Text2.text, key)) return true;
      if (transmissions >= 5) return true;
      ++transmissions;
      Delay(2000);
    }
  } catch (const TrapError& e) {
    switch (e.number) {
      case kCommNoSuchPort:
        ReportError("COM" + COM_Set_().Combo_Com.text +
                    " is invalid. Please select an available RS232 port.");
        break;
      case kCommPortInUse:
      case kCommPortClosed:
      case kCommLineState:
        ReportError(kCommFailed);
        break;
      default:
        host.messages.show(form2.StatusBar1.simpleText, kTitle, MsgIcon::Error, MsgButtons::Ok);
        break;
    }
  } catch (const std::exception&) {
    host.messages.show(form2.StatusBar1.simpleText, kTitle, MsgIcon::Error, MsgButtons::Ok);
  }
  return false;
}

void App::MSComm1_OnComm() {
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
    switch (e.number) {
      case kCommNoSuchPort:
        ReportError("COM" + COM_Set_().Combo_Com.text +
                    " is invalid. Please select an available RS232 port.");
        break;
      case kCommPortInUse:
      case kCommPortClosed:
      case kCommLineState:
        ReportError(kCommFailed);
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace upg
