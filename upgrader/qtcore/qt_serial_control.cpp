#include "upgrader/qtcore/qt_serial_control.h"

#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "serial/com_resolver.h"
#include "serial/serial_port.h"

namespace upg::qt {
namespace {

constexpr unsigned kBaud = kProjectorBaud;
constexpr int64_t kByteNs = 10LL * 1'000'000'000 / kBaud;  // one character on the line

// The device a path reaches with every link followed; empty when it
// reaches nothing.
std::string RealDevice(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// The device the descriptor `fd` opened, as the system names it, rather
// than what `path` leads to a moment later (a link may have been changed
// in between); `path` resolved again where /proc cannot tell.
std::string OpenedDeviceOf(int fd, const std::string& path) {
  const std::string opened = RealDevice("/proc/self/fd/" + std::to_string(fd));
  return opened.empty() ? RealDevice(path) : opened;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string PortName(int n) { return "COM" + std::to_string(n); }

// kPacedPtyVariable is "1": the line model holds on a pty too.
bool PacedPtyAsked() {
  const char* v = std::getenv(QtSerialControl::kPacedPtyVariable);
  return v && std::strcmp(v, "1") == 0;
}

std::optional<LineErrors> Counters(int fd) {
  serial::ErrorCounters c;
  if (fd < 0 || !serial::GetErrorCounters(fd, c)) return std::nullopt;
  return LineErrors{c.framing, c.overrun, c.parity};
}

}  // namespace

bool IsPseudoTerminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned maj = major(st.st_rdev);
  // 136-143: Unix98 pty slaves; 5/2: /dev/ptmx; 2 and 3: legacy BSD ptys.
  return (maj >= 136 && maj <= 143) || (maj == 5 && minor(st.st_rdev) == 2) || maj == 2 ||
         maj == 3;
}

QtSerialControl::QtSerialControl(std::function<std::string()> folderInUse,
                                 std::function<std::string()> programFolder)
    : folderInUse_(std::move(folderInUse)),
      programFolder_(std::move(programFolder)),
      notifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)),
      pacedOnPty_(PacedPtyAsked()) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
}

QtSerialControl::~QtSerialControl() { closeDevice(); }

void QtSerialControl::setCommPort(int16_t n) {
  // Like the control it stands for: the number changes only while closed.
  if (portOpen()) throw TrapError(kCommPortInUse, "port number set while the port is open");
  port_ = n;
}

std::string QtSerialControl::devicePath() const {
  const std::string inUse = folderInUse_ ? folderInUse_() : serial::ProgramFolder();
  return serial::ResolveCom(port_, inUse, programFolder_ ? programFolder_() : inUse);
}

std::string QtSerialControl::currentDevice() const { return RealDevice(devicePath()); }

void QtSerialControl::setPortOpen(bool open) {
  if (!open) {
    closeDevice();
    return;
  }
  if (portOpen()) return;
  openFailure_.clear();
  if (port_ < 1) {
    openFailure_ = PortName(port_) + " is not a port number.";
    throw TrapError(kCommNoSuchPort, "port number " + std::to_string(port_));
  }

  const std::string path = devicePath();
  serial::OpenResult r = serial::OpenExclusive(path, kBaud);
  const std::string why = r.error ? std::string(": ") + std::strerror(r.error) : std::string();
  const std::string reason = r.error ? std::strerror(r.error) : "it is not a serial device";
  switch (r.status) {
    case serial::OpenStatus::Ok: break;
    case serial::OpenStatus::Busy:
      throw openFailed(kCommPortInUse, path, " is held by another program" + why,
                       "another program holds it");
    case serial::OpenStatus::PermissionDenied:
      throw openFailed(kCommNoSuchPort, path, why,
                       "access was denied (serial devices belong to the 'dialout' group: add your "
                       "user to it (sudo usermod -aG dialout $USER), log in again and retry)");
    case serial::OpenStatus::NoSuchDevice:
    case serial::OpenStatus::NotATerminal:
    case serial::OpenStatus::Failed:
      throw openFailed(kCommNoSuchPort, path, why, reason);
  }

  // A serial device whose modem lines cannot be read is unusable; a pty has
  // none at all and is fine.
  int bits = 0;
  if (!serial::GetModemLines(r.fd, bits) && !IsPseudoTerminal(r.fd)) {
    int e = errno;
    serial::Close(r.fd);
    throw openFailed(kCommLineState, path, std::string(": ") + std::strerror(e),
                     std::string("its modem lines cannot be read: ") + std::strerror(e));
  }
  if (dtr_) (void)serial::SetModemLine(r.fd, TIOCM_DTR, true);

  fd_ = r.fd;
  lineModelled_ = pacedOnPty_ || !IsPseudoTerminal(fd_);
  txDrainedNs_ = 0;
  openFailure_.clear();
  ++openings_;
  openedPath_ = path;
  openedDevice_ = OpenedDeviceOf(fd_, path);
  rx_.clear();
  event_ = 0;
  countersAtOpen_ = Counters(fd_);
  tally_.opened(countersAtOpen_.has_value());
  notifier_->setSocket(fd_);
  notifier_->setEnabled(true);
}

void QtSerialControl::closeDevice() {
  if (fd_ < 0) return;
  // The notifier lets go of the descriptor before it is closed, so the
  // event dispatcher never polls a dead or reused descriptor.
  notifier_->setEnabled(false);
  if (std::optional<LineErrors> e = sinceOpen())
    tally_.add(*e);
  else if (countersAtOpen_)
    tally_.lost();
  countersAtOpen_.reset();
  serial::Close(fd_);
  fd_ = -1;
  rx_.clear();
}

// The driver's counters are the device's since it was made: what this
// opening added is their growth since it began. A device gone already
// (pulled out) can no longer be asked; its last errors are then not known.
std::optional<LineErrors> QtSerialControl::sinceOpen() const {
  const std::optional<LineErrors> now = Counters(fd_);
  if (!now || !countersAtOpen_) return std::nullopt;
  const auto grown = [](uint64_t a, uint64_t b) { return a >= b ? a - b : uint64_t{0}; };
  return LineErrors{grown(now->framing, countersAtOpen_->framing),
                    grown(now->overrun, countersAtOpen_->overrun),
                    grown(now->parity, countersAtOpen_->parity)};
}

std::optional<LineErrors> QtSerialControl::lineErrors() const {
  std::optional<LineErrors> total = tally_.count();
  if (!total || fd_ < 0) return total;
  const std::optional<LineErrors> open = sinceOpen();
  if (!open) return std::nullopt;
  LineErrorTally sum = tally_;
  sum.add(*open);
  return sum.count();
}

void QtSerialControl::resetLineErrors() {
  tally_.reset();
  if (fd_ < 0) return;
  countersAtOpen_ = Counters(fd_);
  tally_.opened(countersAtOpen_.has_value());
}

void QtSerialControl::hangUp() {
  ++hangUps_;
  const std::string path = openedPath_;
  closeDevice();
  std::string text = PortName(port_) + " (" + path + ") hung up; the port is closed.";
  std::fprintf(stderr, "upgrader: %s\n", text.c_str());
  if (onHangUp) onHangUp(path);
}

bool QtSerialControl::drainDevice(size_t budget) {
  uint8_t buf[4096];
  while (budget > 0 && rx_.size() < kReceiveHold) {
    serial::ReadResult r = serial::ReadTimed(fd_, buf, sizeof buf, 0);
    if (r.status == serial::ReadStatus::Data) {
      rx_.append(reinterpret_cast<const char*>(buf), r.count);
      budget = r.count >= budget ? 0 : budget - r.count;
      continue;
    }
    if (r.status == serial::ReadStatus::Timeout) return true;
    return false;  // hang-up or a read error: the device is gone
  }
  return true;
}

void QtSerialControl::onReadable() {
  if (fd_ < 0) return;
  const unsigned opening = openings_;
  const size_t before = rx_.size();
  // One chunk per activation, bounded so a flooding device cannot starve
  // the window; the notifier fires again for the rest.
  const bool alive = drainDevice(64 * 1024);
  if (rx_.size() >= kReceiveHold) notifier_->setEnabled(false);
  if (rx_.size() > before) {
    event_ = kCommEvReceive;
    if (onComm) onComm();
  }
  // The handler may have closed the port, or closed and reopened it.
  if (!alive && fd_ >= 0 && openings_ == opening) hangUp();
}

void QtSerialControl::write(const uint8_t* data, size_t len) {
  if (fd_ < 0) throw TrapError(kCommPortClosed, "write while the port is closed");
  if (len == 0) return;
  if (lineModelled_) waitForTransmitRoom(len);
  // WriteAll waits for the device's own transmit space, so every byte goes
  // out in order.
  if (!serial::WriteAll(fd_, data, len)) {
    int e = errno;
    hangUp();
    throw TrapError(kCommPortClosed, std::string("write failed: ") + std::strerror(e));
  }
}

// Waits until the modelled transmit buffer has room for `len` characters
// (all of it empty for a write larger than the buffer) and queues them.
void QtSerialControl::waitForTransmitRoom(size_t len) {
  int64_t now = NowNs();
  if (txDrainedNs_ < now) txDrainedNs_ = now;
  const size_t room = len >= kTransmitBuffer ? 0 : kTransmitBuffer - len;
  const int64_t fitsAt = txDrainedNs_ - static_cast<int64_t>(room) * kByteNs;
  if (fitsAt > now) std::this_thread::sleep_for(std::chrono::nanoseconds(fitsAt - now));
  txDrainedNs_ += static_cast<int64_t>(len) * kByteNs;
}

TransmitBacklog QtSerialControl::transmitBacklog() {
  TransmitBacklog b;
  if (fd_ < 0) return b;
  if (lineModelled_) {
    const int64_t left = txDrainedNs_ - NowNs();
    if (left > 0) b.modelMs = static_cast<int32_t>((left + 999'999) / 1'000'000);
  }
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued >= 0) b.queuedBytes = static_cast<uint32_t>(queued);
  return b;
}

void QtSerialControl::output(const std::string& text) {
  write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void QtSerialControl::outputBytes(const std::vector<uint8_t>& bytes) {
  write(bytes.data(), bytes.size());
}

std::string QtSerialControl::input() {
  if (fd_ < 0) throw TrapError(kCommPortClosed, "read while the port is closed");
  // Bytes that arrived since the last receive event count as waiting too.
  const bool alive = drainDevice(kReceiveHold);
  std::string out;
  out.swap(rx_);
  if (!alive)
    hangUp();
  else
    notifier_->setEnabled(true);
  return out;
}

void QtSerialControl::discardInput() {
  if (fd_ < 0) throw TrapError(kCommPortClosed, "discard while the port is closed");
  rx_.clear();
  serial::DiscardInput(fd_);
  notifier_->setEnabled(true);
}

void QtSerialControl::setDtrEnable(bool on) {
  dtr_ = on;
  // A pty has no modem lines and refuses the request; that is no error.
  if (fd_ >= 0) (void)serial::SetModemLine(fd_, TIOCM_DTR, on);
}

TrapError QtSerialControl::openFailed(int number, const std::string& path, const std::string& why,
                                      const std::string& reason) {
  const std::string inUse = folderInUse_ ? folderInUse_() : serial::ProgramFolder();
  openFailure_ = serial::ExplainCom(port_, inUse, programFolder_ ? programFolder_() : inUse, reason);
  return TrapError(number, path + why);
}

}  // namespace upg::qt
