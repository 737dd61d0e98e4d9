// Burns an image with vt5280isp into the boot-loader emulator and compares
// it with a minimal host: a tiny process that sends the same flash set-up
// and yEnc data frames to the same kind of emulator, one write per frame and
// blocking reads up to the response's CR, nothing else.
//
// (a) Bare pty, no pacing: frames per second, and the tool's round trip per
//     data frame against the minimal host's; the size of log.txt per image
//     byte for a plain burn, -x and -v.
// (b) Line paced at a baud rate: the wire limit (10 bit times for every byte
//     of every frame and response of the burn) against the measured burn,
//     for the tool and for the minimal host. One pty hop costs tens of
//     microseconds of kernel delivery on a virtual machine whatever the host
//     does, so the tool is also measured against the minimal host: that
//     ratio is the tool's own share. Also the tool's CPU time against its
//     wall time.
// (c) The same paced line, the tool with -x (checksum verification, one
//     checksum per KiB) and with -v (data read-back, 32 bytes a read): the
//     time from the burn's start to the verification's last answer against
//     the burn's own time, both from that run; and against the burn of the
//     plain run of the same round. Also the size of log.txt per image byte
//     for the plain run, -x and -v (what a folder must have free for it).
// (d) --check-cost: the same paced line, the plain burn against the same
//     burn with one data answer 23 s late (3 s past the tool's time-out,
//     ahead of the next answer): the tool then runs one answer behind, and
//     after that trouble checks its range by block sums before "Done!".
//     The check's own time (from the burn's last data answer to the
//     check's last answer: the listen for a quiet line, the sums) against
//     the plain burn, and the troubled run's whole burn against the plain
//     one, both from the same round.
//
// The machine may be shared, so every figure comes from this run: each
// round runs the minimal host and the tool back to back (alternating which
// goes first), each on a fresh emulator, and the ratios are taken within a
// round; the median round is reported beside every round.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boot_loader.h"
#include "isp_frame.h"
#include "line_server.h"
#include "tests/support/yenc.h"

namespace {

namespace fs = std::filesystem;
using bootloader::BootLoader;
using bootloader::BurnStats;
using bootloader::LineServer;

struct Settings {
  size_t bare_size = 480'000;
  size_t paced_size = 96'000;
  size_t driver = 4096;
  unsigned baud = 115200;
  int rounds = 3;
  bool bare = true;
  bool paced = true;
  bool verify_round = true;  // (c): a run with -x in every paced round
  bool byte_writes = false;
  bool check_cost = false;
  bool sleeping_emulator = false;
  std::string tool = VT5280ISP_PATH;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "isp_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) Fail("cannot write " + p.string());
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// A program folder with the tool, its driver and an image.
struct Folder {
  fs::path dir;
  Folder(const Settings& s, const std::vector<uint8_t>& image) {
    char tmpl[] = "/tmp/isp_bench_XXXXXX";
    if (!mkdtemp(tmpl)) Fail("mkdtemp");
    dir = tmpl;
    fs::create_directory(dir / "ports");
    fs::copy_file(s.tool, dir / "vt5280isp");
    WriteFile(dir / "VT5280_CFI_DRIVER.BIN", RandomBytes(s.driver, 7));
    WriteFile(dir / "image.bin", image);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The emulator on a fresh pty master, served by a thread of this process.
struct Emulator {
  BootLoader loader;
  int master = -1, slave = -1;
  std::string slave_path;
  fs::path link;
  std::unique_ptr<LineServer> server;
  std::thread thread;

  Emulator(const Settings& s, unsigned baud, bootloader::StartEncoding start, fs::path link_path,
           bootloader::Faults faults = {})
      : loader({start, faults}), link(std::move(link_path)) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    slave_path = ttyname(slave);
    if (!link.empty()) fs::create_symlink(slave_path, link);
    bootloader::ServeOptions o;
    o.baud = baud;
    o.byte_writes = s.byte_writes;
    // A device answers within microseconds; a sleeping emulator would add
    // its own wake-up to every answer, so by default it busy-polls and the
    // figures measure the host and the pty.
    o.busy_poll = !s.sleeping_emulator;
    server = std::make_unique<LineServer>(loader, master, o, /*own_fd=*/true);
    thread = std::thread([this] { server->Run(); });
  }
  // Stops the thread; the loader and the statistics may be read after this.
  void Stop() {
    if (thread.joinable()) {
      server->RequestStop();
      thread.join();
    }
  }
  ~Emulator() {
    Stop();
    close(slave);
    if (!link.empty()) {
      std::error_code ec;
      fs::remove(link, ec);
    }
  }
};

struct ProcessResult {
  int status = -1;
  double wall_s = 0;
  double cpu_s = 0;
};

ProcessResult Wait(pid_t pid, std::chrono::steady_clock::time_point t0) {
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) Fail("wait4");
  ProcessResult r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu_s = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// How the tool verifies the burn: not at all, -x or -v.
enum class Verify { None, Checksum, Data };

const char* VerifyFlag(Verify v) { return v == Verify::Checksum ? "-x" : v == Verify::Data ? "-v" : ""; }

// The upgrader's call of the tool (with -x or -v as asked), progress to
// /dev/null.
ProcessResult RunTool(const fs::path& dir, Verify verify) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<const char*> argv = {"./vt5280isp", "-c", "3", "-l", "VT5280_CFI_DRIVER.BIN",
                                     "-d", "7", "-b", "115200", "-p"};
    if (verify != Verify::None) argv.push_back(VerifyFlag(verify));
    argv.push_back("image.bin");
    argv.push_back(nullptr);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  if (pid < 0) Fail("fork");
  return Wait(pid, t0);
}

// Every yEnc line the minimal host sends, built before it starts: the
// flash set-up for device 7 and one data frame per 32 bytes of the image.
struct Lines {
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;  // end offset of each line in `bytes`

  explicit Lines(const std::vector<uint8_t>& image) {
    auto add = [&](const std::vector<uint16_t>& frame) {
      std::vector<uint8_t> line = testsupport::yenc::Line(bootloader::FrameBytes(frame));
      bytes.insert(bytes.end(), line.begin(), line.end());
      ends.push_back(bytes.size());
    };
    const uint32_t s = static_cast<uint32_t>(image.size());
    add(bootloader::MakeFrame(bootloader::kCodeSetup,
                              {bootloader::kOpWriteFlash, 7, 0, 0, static_cast<uint16_t>(s & 0xFFFF),
                               static_cast<uint16_t>(s >> 16)}));
    std::vector<uint16_t> words(16);
    for (size_t p = 0; p < image.size(); p += 32) {
      for (size_t i = 0; i < 16; ++i) {
        size_t a = p + 2 * i;
        uint8_t lo = a < image.size() ? image[a] : 0;
        uint8_t hi = a + 1 < image.size() ? image[a + 1] : 0;
        words[i] = static_cast<uint16_t>(lo | (hi << 8));
      }
      add(bootloader::MakeFrame(bootloader::kCodeData, words));
    }
  }
};

// The minimal host's loop: the same write, poll and read calls as the tool
// makes for a frame, and nothing else. Returns an exit status.
int MinimalHostMain(const std::string& slave_path, const Lines& lines) {
  int fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 126;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  size_t start = 0;
  uint8_t buf[256];
  for (size_t end : lines.ends) {
    const uint8_t* line = lines.bytes.data() + start;
    const size_t len = end - start;
    start = end;
    if (write(fd, line, len) != static_cast<ssize_t>(len)) return 1;
    for (;;) {  // a response's only CR is its last byte
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1 || !(p.revents & POLLIN)) return 2;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return 3;
      if (buf[n - 1] == '\r') break;
    }
  }
  close(fd);
  return 0;
}

// The minimal host as a program of its own, started like the tool: this
// benchmark again, with the image given by its size and seed.
ProcessResult RunMinimalHost(const std::string& slave_path, size_t size, unsigned seed) {
  const std::string size_text = std::to_string(size), seed_text = std::to_string(seed);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "isp_bench", "--minimal-host", slave_path.c_str(), size_text.c_str(),
          seed_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) Fail("fork");
  return Wait(pid, t0);
}

struct Run {
  BurnStats burn;
  ProcessResult process;
  int64_t last_tx_ns = 0;  // the emulator's last answer of the run
  uintmax_t log_bytes = 0;  // the size of the tool's log.txt
  double burn_s() const { return (burn.end_ns - burn.start_ns) / 1e9; }
  // From the burn's start to the last answer: burn and verification.
  double burn_and_after_s() const { return (last_tx_ns - burn.start_ns) / 1e9; }
  // Time from one data frame's arrival to the next: the host's round trip.
  double round_trip_us() const {
    if (burn.data_frames < 2) return 0;
    return (burn.last_data_ns - burn.first_data_ns) / 1e3 /
           static_cast<double>(burn.data_frames - 1);
  }
  double host_turn_us() const {
    return burn.host_turn_ns / 1e3 / static_cast<double>(burn.turns ? burn.turns : 1);
  }
  double device_late_us() const {
    return burn.device_late_ns / 1e3 / static_cast<double>(burn.turns + 1);
  }
  double device_write_us() const {
    return burn.device_write_ns / 1e3 / static_cast<double>(burn.turns + 1);
  }
};

Run Finish(Emulator& e, const ProcessResult& p, const std::vector<uint8_t>& image,
           const char* who) {
  if (p.status != 0) Fail(std::string(who) + " ended with status " + std::to_string(p.status));
  e.Stop();
  if (e.loader.flash(7).Contents() != image)
    Fail(std::string(who) + ": the emulator's flash differs from the image");
  const auto& burns = e.server->burns();
  if (burns.size() != 1) Fail(std::string(who) + ": expected one burn, saw " +
                              std::to_string(burns.size()));
  return Run{burns[0], p, e.server->totals().last_tx_ns};
}

Run ToolRun(const Settings& s, const std::vector<uint8_t>& image, unsigned baud,
            Verify verify = Verify::None, bootloader::Faults faults = {}) {
  Folder f(s, image);
  Emulator e(s, baud, bootloader::StartEncoding::Raw, f.dir / "ports/COM3", faults);
  ProcessResult p = RunTool(f.dir, verify);
  Run r = Finish(e, p, image, (std::string("vt5280isp ") + VerifyFlag(verify)).c_str());
  std::error_code ec;
  r.log_bytes = fs::file_size(f.dir / "log.txt", ec);
  if (ec) Fail("no log.txt after vt5280isp " + std::string(VerifyFlag(verify)));
  return r;
}

Run MinimalRun(const Settings& s, const std::vector<uint8_t>& image, unsigned seed,
               unsigned baud) {
  Emulator e(s, baud, bootloader::StartEncoding::YencOnly, {});
  ProcessResult p = RunMinimalHost(e.slave_path, image.size(), seed);
  return Finish(e, p, image, "minimal host");
}

struct Round {
  Run tool, minimal;
  Run verified;   // the tool with -x (paced rounds with the verify round)
  Run read_back;  // the tool with -v (the same rounds)
};

// Runs the rounds, the minimal host first in the odd ones, the tool first in
// the even ones, so a drift of the machine's load favours neither.
// With `verify`, each round also runs the tool with -x and with -v, right
// after its plain run.
std::vector<Round> Rounds(const Settings& s, const std::vector<uint8_t>& image, unsigned seed,
                          unsigned baud, bool verify = false) {
  std::vector<Round> rounds;
  for (int i = 0; i < s.rounds; ++i) {
    Round r;
    auto tool = [&] {
      r.tool = ToolRun(s, image, baud);
      if (verify) {
        r.verified = ToolRun(s, image, baud, Verify::Checksum);
        r.read_back = ToolRun(s, image, baud, Verify::Data);
      }
    };
    if (i % 2 == 0) {
      r.minimal = MinimalRun(s, image, seed, baud);
      tool();
    } else {
      tool();
      r.minimal = MinimalRun(s, image, seed, baud);
    }
    rounds.push_back(r);
  }
  return rounds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
double MedianOf(const std::vector<Round>& rounds, F f) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(f(r));
  return Median(v);
}

void Bare(const Settings& s) {
  const unsigned seed = 1;
  const std::vector<uint8_t> image = RandomBytes(s.bare_size, seed);
  std::printf("(a) bare pty, no pacing: image %zu bytes, %d rounds\n", image.size(), s.rounds);
  std::vector<Round> rounds = Rounds(s, image, seed, 0);
  std::printf("  round  frames/s  round trip tool / minimal     ratio  host turn tool / minimal\n");
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    std::printf("  %5zu  %8.0f  %9.2f us / %9.2f us  %6.3f  %8.2f us / %8.2f us\n", i + 1,
                r.tool.burn.data_frames / r.tool.burn_s(), r.tool.round_trip_us(),
                r.minimal.round_trip_us(), r.tool.round_trip_us() / r.minimal.round_trip_us(),
                r.tool.host_turn_us(), r.minimal.host_turn_us());
  }
  std::printf("  median frames per second (tool):        %.0f\n",
              MedianOf(rounds, [](const Round& r) { return r.tool.burn.data_frames / r.tool.burn_s(); }));
  std::printf("  median round trip, tool / minimal:      %.2f us / %.2f us\n",
              MedianOf(rounds, [](const Round& r) { return r.tool.round_trip_us(); }),
              MedianOf(rounds, [](const Round& r) { return r.minimal.round_trip_us(); }));
  std::printf("  median ratio tool / minimal:            %.3f   (target <= 1.2)\n",
              MedianOf(rounds, [](const Round& r) {
                return r.tool.round_trip_us() / r.minimal.round_trip_us();
              }));
  // The log's size does not depend on the line's pace: one run of each.
  std::printf("  log.txt bytes per image byte: ");
  for (Verify v : {Verify::None, Verify::Checksum, Verify::Data}) {
    const Run r = ToolRun(s, image, 0, v);
    std::printf("%s %.3f (%ju bytes)%s", v == Verify::None ? "plain" : VerifyFlag(v),
                static_cast<double>(r.log_bytes) / image.size(), r.log_bytes,
                v == Verify::Data ? "\n" : ", ");
  }
}

// One verification mode's cost: (burn + verify) / burn within its own run,
// and against the plain run's burn of the same round.
void VerifyCost(const std::vector<Round>& rounds, const char* flag, Run Round::*run) {
  auto cost = [&](const Round& r) { return (r.*run).burn_and_after_s() / (r.*run).burn_s(); };
  auto against_plain = [&](const Round& r) { return (r.*run).burn_and_after_s() / r.tool.burn_s(); };
  std::printf("  %s: round  burn (%s run)  burn + verify (%s run)  ratio   plain run's burn  ratio  "
              "process wall %s / plain\n",
              flag, flag, flag, flag);
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    std::printf("      %5zu  %11.3f s  %20.3f s  %6.4f  %14.3f s  %6.4f  %.3f s / %.3f s\n", i + 1,
                (r.*run).burn_s(), (r.*run).burn_and_after_s(), cost(r), r.tool.burn_s(),
                against_plain(r), (r.*run).process.wall_s, r.tool.process.wall_s);
  }
  std::printf("  median (burn + verify) / burn, same %s run:  %.4f\n", flag, MedianOf(rounds, cost));
  std::printf("  median (burn + verify) / plain run's burn:   %.4f\n", MedianOf(rounds, against_plain));
}

void Paced(const Settings& s) {
  const unsigned seed = 2;
  const std::vector<uint8_t> image = RandomBytes(s.paced_size, seed);
  std::printf("(b) paced at %u baud, %s: image %zu bytes, %d rounds\n", s.baud,
              s.byte_writes ? "one write per response byte"
                            : "each response written when its last byte is due",
              image.size(), s.rounds);
  std::vector<Round> rounds = Rounds(s, image, seed, s.baud, s.verify_round);
  bootloader::LinePacer pacer(s.baud);
  auto wire_s = [&](const Run& r) {
    return pacer.LineTime(r.burn.rx_bytes + r.burn.tx_bytes) / 1e9;
  };
  auto eff = [&](const Run& r) { return wire_s(r) / r.burn_s(); };
  auto rel = [&](const Round& r) { return r.minimal.burn_s() / r.tool.burn_s(); };
  auto cpu = [](const Round& r) { return r.tool.process.cpu_s / r.tool.process.wall_s; };
  std::printf("  round  wire limit  burn tool / minimal      efficiency tool / minimal  "
              "tool vs minimal  beyond the line per frame (tool): device late + write, host turn  "
              "(minimal: device late + write, host turn)  tool CPU / wall\n");
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    std::printf("  %5zu  %8.3f s  %8.3f s / %8.3f s  %10.4f / %.4f      %10.4f       "
                "%5.1f + %5.1f us, %6.1f us  (%5.1f + %5.1f us, %6.1f us)  %.3f s / %.3f s = %.2f %%\n",
                i + 1, wire_s(r.tool), r.tool.burn_s(), r.minimal.burn_s(), eff(r.tool),
                eff(r.minimal), rel(r), r.tool.device_late_us(), r.tool.device_write_us(),
                r.tool.host_turn_us(), r.minimal.device_late_us(), r.minimal.device_write_us(),
                r.minimal.host_turn_us(), r.tool.process.cpu_s, r.tool.process.wall_s,
                100.0 * cpu(r));
  }
  std::printf("  burn bytes on the line:                 %llu sent, %llu received by the host\n",
              static_cast<unsigned long long>(rounds[0].tool.burn.rx_bytes),
              static_cast<unsigned long long>(rounds[0].tool.burn.tx_bytes));
  std::printf("  median efficiency, tool (raw):          %.4f   (target >= 0.99)\n",
              MedianOf(rounds, [&](const Round& r) { return eff(r.tool); }));
  std::printf("  median efficiency, minimal host:        %.4f   (the pty's own cost)\n",
              MedianOf(rounds, [&](const Round& r) { return eff(r.minimal); }));
  std::printf("  median tool against the minimal host:   %.4f   (minimal time / tool time, "
              "target >= 0.99)\n",
              MedianOf(rounds, rel));
  std::printf("  median tool CPU / wall (whole run):     %.2f %%   (target <= 5 %%)\n",
              100.0 * MedianOf(rounds, cpu));
  if (!s.verify_round) return;

  // (c) The cost of -x and of -v: burn and verification against the burn.
  std::printf("(c) paced at %u baud, the tool with -x (one checksum per KiB) and with -v (data\n"
              "    read-back): image %zu bytes\n",
              s.baud, image.size());
  VerifyCost(rounds, "-x", &Round::verified);
  VerifyCost(rounds, "-v", &Round::read_back);
  // The log's size per image byte: what a plain burn, -x and -v leave.
  auto per_byte = [&](const Run& r) { return static_cast<double>(r.log_bytes) / image.size(); };
  std::printf("  log.txt bytes per image byte (round 1): plain %.3f (%ju bytes), -x %.3f (%ju), "
              "-v %.3f (%ju)\n",
              per_byte(rounds[0].tool), rounds[0].tool.log_bytes, per_byte(rounds[0].verified),
              rounds[0].verified.log_bytes, per_byte(rounds[0].read_back),
              rounds[0].read_back.log_bytes);
}

// (d) The burn's check after one late answer, against the plain burn.
void CheckCost(const Settings& s) {
  const unsigned seed = 3;
  const std::vector<uint8_t> image = RandomBytes(s.paced_size, seed);
  bootloader::Faults late;
  late.late_at = (s.driver - 2048) / 32 + 10;  // the image's tenth data frame
  late.late_ms = 23'000;
  std::printf("(d) paced at %u baud: the plain burn, and the same burn with its tenth data answer\n"
              "    23 s late, then checked by block sums: image %zu bytes, %d rounds\n",
              s.baud, image.size(), s.rounds);
  std::printf("  round  plain burn   troubled burn (with its stall)  check (listen + sums)  "
              "check / plain burn  troubled / plain\n");
  std::vector<double> check_ratio, whole_ratio;
  for (int i = 0; i < s.rounds; ++i) {
    Run plain, troubled;
    if (i % 2 == 0) {
      plain = ToolRun(s, image, s.baud);
      troubled = ToolRun(s, image, s.baud, Verify::None, late);
    } else {
      troubled = ToolRun(s, image, s.baud, Verify::None, late);
      plain = ToolRun(s, image, s.baud);
    }
    const double check_s = (troubled.last_tx_ns - troubled.burn.last_data_ns) / 1e9;
    const double whole_s = troubled.burn_and_after_s();
    check_ratio.push_back(check_s / plain.burn_s());
    whole_ratio.push_back(whole_s / plain.burn_s());
    std::printf("  %5d  %8.3f s  %26.3f s  %19.3f s  %18.4f  %16.4f\n", i + 1, plain.burn_s(), whole_s,
                check_s, check_ratio.back(), whole_ratio.back());
  }
  std::printf("  median check / plain burn:        %.4f\n", Median(check_ratio));
  std::printf("  median troubled / plain burn:     %.4f\n", Median(whole_ratio));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--minimal-host") {
    const size_t size = std::strtoull(argv[3], nullptr, 10);
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    return MinimalHostMain(argv[2], Lines(RandomBytes(size, seed)));
  }
  // The minimal host alone, burning an image file into device 7 of the
  // boot loader behind LINE (already in yEnc), for other benchmarks that
  // compare the tool with it on their own emulator.
  if (argc == 4 && std::string(argv[1]) == "--minimal-host-image") {
    std::ifstream f(argv[3], std::ios::binary);
    std::vector<uint8_t> image;
    if (f) image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (!f || image.empty() || image.size() > bootloader::kDeviceCapacity) {
      std::fprintf(stderr, "isp_bench: cannot use %s as an image\n", argv[3]);
      return 125;
    }
    return MinimalHostMain(argv[2], Lines(image));
  }
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--size") s.bare_size = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--paced-size") s.paced_size = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--rounds") s.rounds = std::atoi(next().c_str());
    else if (a == "--baud") s.baud = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--tool") s.tool = next();
    else if (a == "--bare-only") s.paced = false;
    else if (a == "--paced-only") s.bare = false;
    else if (a == "--byte-writes") s.byte_writes = true;
    else if (a == "--sleeping-emulator") s.sleeping_emulator = true;
    else if (a == "--no-verify-round") s.verify_round = false;
    else if (a == "--check-cost") s.check_cost = true;
    else {
      std::printf(
          "Usage: %s [--size BYTES] [--paced-size BYTES] [--rounds N] [--baud N]\n"
          "          [--tool PATH] [--bare-only | --paced-only] [--byte-writes]\n"
          "          [--sleeping-emulator] [--no-verify-round] [--check-cost]\n"
          "       %s --minimal-host-image LINE IMAGE\n"
          "  --size BYTES         image of the bare-pty runs (default 480000)\n"
          "  --paced-size BYTES   image of the paced runs (default 96000: about 13 s a run)\n"
          "  --rounds N           rounds of minimal host and tool runs (default 3)\n"
          "  --byte-writes        paced: one write per response byte\n"
          "  --sleeping-emulator  the emulator sleeps between bytes instead of busy-polling\n"
          "  --no-verify-round    paced: no runs with -x and -v (part (c), the cost of\n"
          "                       verification and the log's size per image byte)\n"
          "  --check-cost         only (d): the burn's check after one late answer, paced,\n"
          "                       against the plain burn\n"
          "  --minimal-host-image LINE IMAGE   only the minimal host: burns IMAGE into\n"
          "                       device 7 of the boot loader on LINE (a yEnc line)\n",
          argv[0], argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  auto bad_size = [](size_t n) { return n == 0 || n > bootloader::kDeviceCapacity; };
  if (bad_size(s.bare_size) || bad_size(s.paced_size) || s.baud == 0 || s.rounds < 1)
    Fail("bad --size, --paced-size, --baud or --rounds");
  std::printf("ISP benchmark: driver %zu bytes, tool %s, emulator %s\n", s.driver, s.tool.c_str(),
              s.sleeping_emulator ? "sleeping" : "busy-polling");
  if (s.check_cost) {
    CheckCost(s);
    return 0;
  }
  if (s.bare) Bare(s);
  std::fflush(stdout);
  if (s.paced) Paced(s);
  return 0;
}
