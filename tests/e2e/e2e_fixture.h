// A program folder as it ships (upgrader, vt5280isp, a stand-in flash
// driver) in a fresh temporary folder, an upgrade package beside it, and
// the projector emulator serving ports/COM3 of that folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace e2e {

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

// Byte sum modulo 65536 as four upper-case hex digits, as the list file
// carries it.
inline std::string Checksum(const std::string& bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum = (sum + c) & 0xFFFF;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", sum);
  return buf;
}

// Starts `argv` in `cwd`; stdout and stderr both go to `out_path`, stdin is
// /dev/null.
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

// Waits for `pid` up to `limit`; its exit status, or -1000 after killing it
// when it did not end in time, or -(signal) when a signal ended it.
inline int WaitFor(pid_t pid, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  int st = 0;
  pid_t r;
  while ((r = waitpid(pid, &st, WNOHANG)) == 0 && Clock::now() < deadline) usleep(20'000);
  if (r == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1000;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return WIFSIGNALED(st) ? -WTERMSIG(st) : -999;
}

// The projector emulator as a child process, serving <folder>/ports/COM3.
class Emulator {
 public:
  Emulator(const fs::path& folder, const fs::path& dump, std::vector<std::string> faults)
      : out_(folder.parent_path() / "emulator.out") {
    std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", folder.string(),
                                     "--com",                 "3",        "--dump-dir",
                                     dump.string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    pid_ = Spawn(argv, folder.parent_path(), out_);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::string o = Slurp(out_);
      if (o.find("READY /") != std::string::npos && fs::exists(folder / "ports/COM3")) {
        ready_ = true;
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10'000);
    }
  }
  ~Emulator() { Stop(); }
  bool ready() const { return ready_; }
  std::string output() const { return Slurp(out_); }

  // Ends it with SIGTERM (it writes its dumps first); its exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = WaitFor(pid_, std::chrono::seconds(20));
    pid_ = -1;
    return status_;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int status_ = -1000;
};

constexpr size_t kUpSize = 262144;
constexpr size_t kScalerSize = 2'500'000;  // the smallest size the list admits

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/e2e_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    program = root / "program";
    package = root / "package";
    dump = root / "dump";
    fs::create_directories(program);
    fs::create_directories(package);
    for (const char* bin : {UPGRADER_PATH, VT5280ISP_PATH})
      fs::copy_file(bin, program / fs::path(bin).filename());
    // The scaler's real flash driver is not ours to ship; any bytes do for
    // the emulated boot loader, which only stores them in its SRAM.
    driver = RandomBytes(8192, 1);
    Spit(program / "VT5280_CFI_DRIVER.BIN", driver);
    up = RandomBytes(kUpSize, 2);
    scaler = RandomBytes(kScalerSize, 3);
    Spit(package / "QM2640_main.bin", up);
    Spit(package / "scaler.bin", scaler);
    list = package / "upgrade.txt";
    Spit(list, "[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]" + Checksum(up) +
                   "\r\n[CHECKSUM2]" + Checksum(scaler) + "\r\n");
  }
  void TearDown() override {
    emulator.reset();
    if (!HasFailure()) fs::remove_all(root);
    else std::fprintf(stderr, "kept %s for a look\n", root.c_str());
  }

  void StartEmulator(std::vector<std::string> faults = {}) {
    emulator = std::make_unique<Emulator>(program, dump, std::move(faults));
    ASSERT_TRUE(emulator->ready()) << emulator->output();
  }

  struct Run {
    int status = -1000;
    std::string out;
  };
  // The headless upgrade of the shipped program, the way a user starts it.
  Run Console(std::chrono::seconds limit) {
    fs::path out = root / "console.out";
    pid_t pid = Spawn({(program / "upgrader").string(), "--console", "--port", "3", "--list",
                       list.string(), "--yes"},
                      program, out);
    Run r;
    r.status = WaitFor(pid, limit);
    r.out = Slurp(out);
    return r;
  }

  // What the emulator received, after it has ended.
  std::string DumpOf(const char* name) { return Slurp(dump / name); }
  // The driver goes to SRAM from offset 2048 on; its first 2048 bytes are
  // never sent, so the SRAM below them keeps its fill.
  bool SramHoldsTheDriver() {
    std::string sram = DumpOf("sram.bin");
    return sram.size() == driver.size() && sram.substr(2048) == driver.substr(2048) &&
           sram.substr(0, 2048) == std::string(2048, '\0');
  }

  fs::path root, program, package, dump, list;
  std::string driver, up, scaler;
  std::unique_ptr<Emulator> emulator;
};

constexpr const char* kComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";
constexpr const char* kCommFailed = "Communication with projector failed.";
constexpr const char* kUpFailed = "ERROR: uP software download failed!";
constexpr const char* kWrongModel = "Text file doesn't match the connected projector.";

}  // namespace e2e
