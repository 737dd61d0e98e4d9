// Processes and files for the tests that run the shipped programs against
// the emulators: a child with its output in a file, a wait with a hard time
// limit (a hang fails the case instead of stalling the run), an emulator
// program serving a pty, and the file and checksum helpers around them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace procrig {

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

// Starts `argv` in `cwd` with stdin on /dev/null, stdout and stderr on
// `out_path`, and `env` (NAME=value) added to the environment.
inline pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd,
                   const fs::path& out_path, const std::vector<std::string>& env = {}) {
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
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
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

// The processes running `program` (by their executable), zombies left out.
inline std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec);
    if (ec || exe != program) continue;
    const std::string stat = Slurp("/proc/" + std::string(e->d_name) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
    found.push_back(pid);
  }
  closedir(d);
  return found;
}

}  // namespace procrig
