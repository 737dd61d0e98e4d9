// The fault matrix's own rig: the processes, files and time limits of
// tests/support/process_rig.h, and a line proxy that loses chosen
// boot-loader responses between vt5280isp and the emulator. The cases that
// run the whole upgrader take their program folder from
// tests/support/program_folder.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_rig.h"
#include "tests/support/yenc.h"

namespace faults {

using namespace procrig;
namespace yenc = testsupport::yenc;

// Whether the event stream of `upgrader --events` in `out` has entered
// `stage` ("up-transfer", "burning", ...): one of its lines is a stage
// event of that name.
inline bool EnteredStage(const std::string& out, const std::string& stage) {
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) return false;  // a line not yet ended is no event
    const std::string line = out.substr(at, nl - at);
    if (line.find("\"type\":\"stage\"") != std::string::npos &&
        line.find("\"stage\":\"" + stage + "\"") != std::string::npos)
      return true;
    at = nl + 1;
  }
  return false;
}

// The lines of the message events in the event stream `out`: what the
// upgrade showed, each box once (its outcome event repeats the error).
inline std::string MessageLines(const std::string& out) {
  std::string lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    if (line.find("\"type\":\"message\"") != std::string::npos) lines += line + "\n";
    at = nl + 1;
  }
  return lines;
}

// Which responses the line proxy loses: those to the command frames with
// `code` (and, for set-ups, operation `op`), from the `first`-th such frame
// (counted from 1, re-sent frames included) for `count` frames.
struct LostResponses {
  uint16_t code = 0;
  int op = -1;
  int first = 0;
  int count = 0;
};

// A pty of its own between the tool and the boot-loader emulator: passes
// every byte through except the responses it is told to lose. It reads the
// tool's frames in both encodings (bare frames while probing, '=' 'G' lines
// after) to know what each response answers.
class LineProxy {
 public:
  LineProxy(const std::string& device_path, LostResponses lost) : lost_(lost) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_path_ = ptsname(master_);
    // Held open so that the master does not see a hang-up between the
    // tool's opens.
    keep_slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    device_ = open(device_path.c_str(), O_RDWR | O_NOCTTY);
    if (keep_slave_ < 0 || device_ < 0) return;
    for (int fd : {keep_slave_, device_}) {
      termios t{};
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    ok_ = true;
    thread_ = std::thread([this] { Pump(); });
  }
  ~LineProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {master_, keep_slave_, device_})
      if (fd >= 0) close(fd);
  }
  LineProxy(const LineProxy&) = delete;
  LineProxy& operator=(const LineProxy&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return slave_path_; }
  int lost() const { return lost_count_; }

 private:
  void Pump() {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {device_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          for (ssize_t i = 0; i < n; ++i) FromTool(static_cast<uint8_t>(buf[i]));
          WriteAll(device_, buf, static_cast<size_t>(n));
        }
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = read(device_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
          uint8_t b = static_cast<uint8_t>(buf[i]);
          if (losing_) {
            // Responses after the link start are '=' lines ending in CR.
            if (b == '\r') {
              losing_ = false;
              ++lost_count_;
            }
          } else {
            WriteAll(master_, &buf[i], 1);
          }
        }
      }
    }
  }

  static void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  void FromTool(uint8_t b) {
    if (in_line_) {
      if (b == '\r') {
        in_line_ = false;
        Decoded(DecodeLine());
      } else {
        line_.push_back(b);
      }
      return;
    }
    if (raw_.empty() && b == '=') {
      in_line_ = true;
      line_.clear();
      return;
    }
    raw_.push_back(b);
    if (raw_.size() >= 2 && raw_.size() == 2u * ((raw_[1] >> 4) + 3)) {
      Decoded(raw_);
      raw_.clear();
    }
  }

  // The bytes of a host line after '=' 'G'.
  std::vector<uint8_t> DecodeLine() const {
    if (line_.empty()) return {};
    return yenc::Decode(line_.data() + 1, line_.size() - 1).bytes;
  }

  void Decoded(const std::vector<uint8_t>& f) {
    if (f.size() < 6) return;
    uint16_t code = (f[0] | f[1] << 8) & 0x0FFF;
    if (code != lost_.code) return;
    if (lost_.op >= 0 && (f.size() < 4 || (f[2] | f[3] << 8) != lost_.op)) return;
    ++seen_;
    if (seen_ >= lost_.first && seen_ < lost_.first + lost_.count) losing_ = true;
  }

  LostResponses lost_;
  int master_ = -1, keep_slave_ = -1, device_ = -1;
  std::string slave_path_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Pump thread only.
  bool in_line_ = false;
  std::vector<uint8_t> line_, raw_;
  int seen_ = 0;
  bool losing_ = false;
  std::atomic<int> lost_count_{0};
};

}  // namespace faults
