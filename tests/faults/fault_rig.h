// Processes, ptys and files for the fault matrix: the shipped programs are
// run in a fresh temporary program folder against an emulator, with a hard
// time limit on every process so that a hang fails the case instead of
// stalling the run.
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

namespace faults {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void Spit(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Byte sum modulo 65536 as the list file carries it.
inline std::string Checksum(const std::string& bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum = (sum + c) & 0xFFFF;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", sum);
  return buf;
}

// Starts `argv` in `cwd` with stdin on /dev/null and stdout and stderr on
// `out_path`.
inline pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd,
                   const fs::path& out_path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0) {
      dup2(o, 1);
      dup2(o, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

constexpr int kKilled = -1000;  // did not end within its limit

// The exit status of `pid` (as a signed byte, so -1 reads -1), kKilled
// after killing it at `deadline`, or -100 - signal when a signal ended it.
inline int WaitUntil(pid_t pid, Clock::time_point deadline) {
  int st = 0;
  pid_t r;
  while ((r = waitpid(pid, &st, WNOHANG)) == 0 && Clock::now() < deadline) usleep(10'000);
  if (r == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return kKilled;
  }
  if (WIFEXITED(st)) return static_cast<int8_t>(WEXITSTATUS(st));
  return WIFSIGNALED(st) ? -100 - WTERMSIG(st) : -999;
}

// An emulator program serving a pty; "READY <slave>" on its output says
// where.
class EmulatorProcess {
 public:
  EmulatorProcess(std::vector<std::string> argv, const fs::path& cwd, const fs::path& out)
      : out_(out) {
    pid_ = Spawn(argv, cwd, out_);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::string o = Slurp(out_);
      size_t at = o.find("READY /");
      size_t end = at == std::string::npos ? at : o.find('\n', at);
      if (end != std::string::npos) {
        slave_ = o.substr(at + 6, end - at - 6);
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10'000);
    }
  }
  ~EmulatorProcess() { Stop(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool ready() const { return !slave_.empty(); }
  const std::string& slave() const { return slave_; }
  std::string output() const { return Slurp(out_); }

  // SIGTERM: it writes its dumps and ends. Its exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = WaitUntil(pid_, Clock::now() + std::chrono::seconds(20));
    pid_ = -1;
    return status_;
  }
  // SIGKILL: the line drops as when a cable is pulled; no dumps.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  std::string slave_;
  int status_ = kKilled;
};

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
    std::vector<uint8_t> out;
    for (size_t i = 1; i < line_.size(); ++i) {
      if (line_[i] == '=' && i + 1 < line_.size()) {
        out.push_back(static_cast<uint8_t>(line_[++i] - 64 - 42));
      } else {
        out.push_back(static_cast<uint8_t>(line_[i] - 42));
      }
    }
    return out;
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
