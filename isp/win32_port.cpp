#include "isp/win32_port.h"

#include <windows.h>

#include "isp/command_line.h"
#include "serial/win32/win32_serial.h"

namespace isp {

namespace {

volatile LONG stop_requested = 0;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    InterlockedExchange(&stop_requested, 1);
    return TRUE;
  }
  return FALSE;
}

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

}  // namespace

void StopOnSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Win32Port::Open(const std::string& name, unsigned baud) {
  Close();
  // Only the names the command line can give: COM1 to COM255.
  const int number = ComPortNumber(name);
  if (number < 1) return false;
  const serial::win32::Opening opening = serial::win32::OpenComDevice(number);
  if (opening.status != serial::win32::OpenStatus::Ok) return false;

  // Bytes waiting: a read returns them at once; none waiting: it returns at
  // the first byte, or with nothing after 20 ms. Writes have no time-out.
  COMMTIMEOUTS timeouts;
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 20;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  // A port whose line cannot be set up would burn at whatever rate and
  // framing it had: it counts as not opened.
  if (!serial::win32::ConfigureLine(opening.handle, {baud, /*dtr=*/false}, timeouts)) {
    CloseHandle(opening.handle);
    return false;
  }
  handle_ = opening.handle;
  watch_.reset();
  return true;
}

void Win32Port::Close() {
  if (handle_) CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

void Win32Port::Write(const uint8_t* data, size_t len) {
  if (!handle_) return;
  // One write of the whole string; a write that does not go out shows up
  // as a missing response.
  DWORD written = 0;
  WriteFile(AsHandle(handle_), data, static_cast<DWORD>(len), &written, nullptr);
}

ReadOutcome Win32Port::Read(uint8_t* buf, size_t cap) {
  if (stop_requested) return {ReadKind::Stopped, 0};
  if (!handle_) return {ReadKind::Failed, 0};
  if (cap > kChunkSize) cap = kChunkSize;
  const serial::win32::PortRead read =
      serial::win32::ReadAndJudge(AsHandle(handle_), buf, static_cast<DWORD>(cap), watch_);
  const serial::win32::ReadVerdict verdict = read.verdict;
  // A failing read returns at once: it waits as a quiet one would, so the
  // deadlines count the same and the loop does not spin.
  if (!read.readOk && verdict != serial::win32::ReadVerdict::HangUp) Sleep(20);
  switch (verdict) {
    case serial::win32::ReadVerdict::Data: return {ReadKind::Data, read.got};
    case serial::win32::ReadVerdict::Nothing: return {ReadKind::Nothing, 0};
    case serial::win32::ReadVerdict::Failed: return {ReadKind::Failed, 0};
    case serial::win32::ReadVerdict::HangUp: return {ReadKind::HangUp, 0};
  }
  return {ReadKind::Failed, 0};
}

MonotonicClock::MonotonicClock() {
  LARGE_INTEGER f;
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

int64_t MonotonicClock::Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  // Whole seconds and the remainder apart, so the product cannot overflow.
  const int64_t count = c.QuadPart;
  return count / frequency_ * 10'000'000 + count % frequency_ * 10'000'000 / frequency_;
}

}  // namespace isp
