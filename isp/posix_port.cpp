#include "isp/posix_port.h"

#include <signal.h>
#include <time.h>

#include "isp/command_line.h"
#include "serial/com_resolver.h"
#include "serial/serial_port.h"

namespace isp {

namespace {
volatile sig_atomic_t stop_requested = 0;
void OnStopSignal(int) { stop_requested = 1; }
}  // namespace

void StopOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool PosixPort::Open(const std::string& name, unsigned baud) {
  Close();
  const int n = ComPortNumber(name);
  if (n < 1) return false;
  // The tool runs in the folder in use (where its log goes), so the user's
  // own port links there come first.
  std::string device = serial::ResolveCom(n, serial::WorkingFolder(), serial::ProgramFolder());
  serial::OpenResult r = serial::OpenExclusive(device, baud);
  if (r.status != serial::OpenStatus::Ok) return false;
  fd_ = r.fd;
  return true;
}

void PosixPort::Close() {
  serial::Close(fd_);
  fd_ = -1;
}

void PosixPort::Write(const uint8_t* data, size_t len) {
  // A write that does not go out shows up as a missing response.
  (void)serial::WriteAll(fd_, data, len);
}

ReadOutcome PosixPort::Read(uint8_t* buf, size_t cap) {
  if (stop_requested) return {ReadKind::Stopped, 0};
  serial::ReadResult r = serial::ReadTimed(fd_, buf, cap, 20);
  switch (r.status) {
    case serial::ReadStatus::Data: return {ReadKind::Data, r.count};
    case serial::ReadStatus::Timeout: return {ReadKind::Nothing, 0};
    case serial::ReadStatus::HangUp: return {ReadKind::HangUp, 0};
    case serial::ReadStatus::Error: break;
  }
  return {ReadKind::Failed, 0};
}

int64_t MonotonicClock::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace isp
