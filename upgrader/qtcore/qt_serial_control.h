// MSComm1 on a real serial device: serial/serial_port.h for the device,
// a QSocketNotifier for the receive event (QtCore only).
//
// Port number n maps to a device through serial::ResolveCom (the ports/COM<n>
// link of the folder in use, then of the program folder, else
// /dev/ttyS<n-1>). The device is opened
// exclusively, so a port that vt5280isp, picocom or tio holds is refused
// with 8005, and they see ours as busy in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

class QSocketNotifier;

namespace upg::qt {

class QtSerialControl : public SerialControl {
 public:
  // `folderInUse` and `programFolder` are asked at every open (where
  // ports/COM<n> is looked up, in that order); no program folder: the folder
  // in use stands for both.
  explicit QtSerialControl(std::function<std::string()> folderInUse,
                           std::function<std::string()> programFolder = {});
  ~QtSerialControl() override;

  void setCommPort(int16_t n) override;
  int16_t commPort() const override { return port_; }

  bool portOpen() const override { return fd_ >= 0; }
  void setPortOpen(bool open) override;

  void output(const std::string& text) override;
  void outputBytes(const std::vector<uint8_t>& bytes) override;
  std::string input() override;
  void discardInput() override;

  void setInputMode(int mode) override { inputMode_ = mode; }
  int inputMode() const override { return inputMode_; }

  bool dtrEnable() const override { return dtr_; }
  void setDtrEnable(bool on) override;

  int commEvent() const override { return event_; }

  // The device the last failed opening tried, the link that named it and
  // why it failed (access denied: how to be given it), for the message
  // that the port is invalid or busy.
  std::string openFailure() const override { return openFailure_; }

  // The device the current port number resolves to.
  std::string devicePath() const override;
  // realpath() of what the port opened, and of what it resolves to now.
  std::string openedDevice() const override { return openedDevice_; }
  std::string currentDevice() const override;
  // How many times a hang-up closed the port (for diagnostics and tests).
  int hangUps() const { return hangUps_; }
  // The driver's counters (TIOCGICOUNT) since the last reset, over the
  // openings since; nothing where the driver keeps none (a pty).
  std::optional<LineErrors> lineErrors() const override;
  void resetLineErrors() override;
  // The modelled buffer's drain time, and the device's TIOCOUTQ (a pty
  // says 0 whatever it holds).
  TransmitBacklog transmitBacklog() override;

  // Received bytes are held here until input() takes them. Past this much
  // the device is no longer read until input() or discardInput() empties
  // the buffer, so a device that floods a handler that does not read costs
  // memory only up to this bound and loses nothing (the kernel holds the
  // rest).
  static constexpr size_t kReceiveHold = 1 << 20;

  // The control's transmit buffer holds this many characters and drains at
  // the line rate (38400 baud, 10 bits a character). A write that does not
  // fit waits until it does, so what has been written never runs more than
  // one buffer ahead of the line, whatever the device buffers itself (a pty
  // holds some 20 KB, a USB adapter several KB): waits that follow a write,
  // such as the one for "Right!" after the image, start when the bytes are
  // nearly on the wire.
  //
  // A pty has no line: its writes go out as fast as the pty takes them,
  // unless the model is asked for there too (kPacedPtyVariable set to 1,
  // for an emulator that reads at the line rate).
  static constexpr size_t kTransmitBuffer = 1024;
  static constexpr const char* kPacedPtyVariable = "UPGRADER_PACED_PTY";

  // Whether the open device's writes keep pace with the modelled line.
  bool lineModelled() const { return lineModelled_; }
  // Overrides kPacedPtyVariable for the openings from now on.
  void setPacedOnPty(bool on) { pacedOnPty_ = on; }

 private:
  void onReadable();
  // Reads what the device has waiting into rx_; false when it hung up.
  bool drainDevice(size_t budget);
  void hangUp();
  void closeDevice();
  void write(const uint8_t* data, size_t len);
  void waitForTransmitRoom(size_t len);
  // Records why an opening of `path` failed and returns the trap to throw.
  TrapError openFailed(int number, const std::string& path, const std::string& why,
                       const std::string& reason);

  std::function<std::string()> folderInUse_;
  std::function<std::string()> programFolder_;
  int16_t port_ = 3;
  int fd_ = -1;
  std::string openedPath_;
  int inputMode_ = 0;
  bool dtr_ = false;
  int event_ = 0;
  int hangUps_ = 0;
  unsigned openings_ = 0;
  std::string rx_;
  // When the modelled transmit buffer will have drained (steady clock, ns).
  int64_t txDrainedNs_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool pacedOnPty_ = false;
  bool lineModelled_ = true;
  std::string openFailure_;
  std::string openedDevice_;
  // Line errors of the closed openings since the reset, and the driver's
  // counters when the open one was opened (or last reset).
  LineErrorTally tally_;
  std::optional<LineErrors> countersAtOpen_;
  std::optional<LineErrors> sinceOpen() const;
};

// True when `fd` is a pseudo-terminal, whose missing modem lines are no
// error (tests and emulators run over ptys).
bool IsPseudoTerminal(int fd);

}  // namespace upg::qt
