// Burns an image with vt5280isp into the boot-loader emulator and reports
// (a) over a bare pty: frames per second, and the tool's round trip per data
// frame against a minimal host sending the same yEnc frames to the same
// emulator; (b) with the line paced at a baud rate: how close the burn comes
// to the wire limit, and the tool's CPU time as a share of its wall time.
// Every figure is measured in this run.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boot_loader.h"
#include "isp_frame.h"
#include "line_server.h"

namespace {

namespace fs = std::filesystem;
using bootloader::BootLoader;
using bootloader::BurnStats;
using bootloader::LineServer;

struct Settings {
  size_t size = 4'800'000;
  size_t driver = 4096;
  unsigned baud = 115200;
  bool bare = true;
  bool paced = true;
  bool byte_writes = false;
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

void Write(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) Fail("cannot write " + p.string());
}

// A program folder with the tool, its driver, an image and ports/COM3.
struct Folder {
  fs::path dir;
  Folder(const Settings& s, const std::vector<uint8_t>& image) {
    char tmpl[] = "/tmp/isp_bench_XXXXXX";
    if (!mkdtemp(tmpl)) Fail("mkdtemp");
    dir = tmpl;
    fs::create_directory(dir / "ports");
    fs::copy_file(s.tool, dir / "vt5280isp");
    Write(dir / "VT5280_CFI_DRIVER.BIN", RandomBytes(s.driver, 7));
    Write(dir / "image.bin", image);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The emulator on a pty master, served by a thread of this process.
struct Emulator {
  BootLoader loader{{bootloader::StartEncoding::Raw, {}}};
  int master = -1, slave = -1;
  std::string slave_path;
  std::unique_ptr<LineServer> server;
  std::thread thread;

  Emulator(const fs::path& link, unsigned baud, bool byte_writes = false) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    slave_path = ttyname(slave);
    fs::create_symlink(slave_path, link);
    bootloader::ServeOptions o;
    o.baud = baud;
    o.byte_writes = byte_writes;
    // Paced, the line is idle for milliseconds between turns; a sleeping
    // emulator would then add its own wake-up to every answer.
    o.busy_poll = baud != 0;
    server = std::make_unique<LineServer>(loader, master, o, /*own_fd=*/true);
    thread = std::thread([this] {
      server->Run();
    });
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
  }
};

struct ToolResult {
  int status = -1;
  double wall_s = 0;
  double cpu_s = 0;
};

ToolResult RunTool(const fs::path& dir) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl("./vt5280isp", "./vt5280isp", "-c", "3", "-l", "VT5280_CFI_DRIVER.BIN", "-d", "7", "-b",
          "115200", "-p", "image.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) Fail("fork");
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) Fail("wait4");
  ToolResult r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
            ru.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The smallest host there is: one write per frame, then reads until the
// response line's CR. It burns flash device 5 so the tool's device 7 stays
// as the tool left it.
void EchoBurn(const std::string& slave_path, const std::vector<uint8_t>& image) {
  int fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) Fail("open " + slave_path);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  auto exchange = [&](const std::vector<uint16_t>& frame) {
    std::vector<uint8_t> line = bootloader::YencLine(bootloader::FrameBytes(frame));
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Fail("write");
    uint8_t buf[256];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) Fail("echo host: no response");
      if (buf[n - 1] == '\r') return;
    }
  };
  uint32_t s = static_cast<uint32_t>(image.size());
  exchange(bootloader::MakeFrame(bootloader::kCodeSetup,
                                 {bootloader::kOpWriteFlash, 5, 0, 0,
                                  static_cast<uint16_t>(s & 0xFFFF), static_cast<uint16_t>(s >> 16)}));
  std::vector<uint16_t> words(16);
  for (size_t p = 0; p < image.size(); p += 32) {
    for (size_t i = 0; i < 16; ++i) {
      size_t a = p + 2 * i;
      uint8_t lo = a < image.size() ? image[a] : 0, hi = a + 1 < image.size() ? image[a + 1] : 0;
      words[i] = static_cast<uint16_t>(lo | (hi << 8));
    }
    exchange(bootloader::MakeFrame(bootloader::kCodeData, words));
  }
  close(fd);
}

double RoundTripUs(const BurnStats& b) {
  if (b.data_frames < 2) return 0;
  return (b.last_data_ns - b.first_data_ns) / 1e3 / static_cast<double>(b.data_frames - 1);
}

void CheckBurn(const Emulator& e, int device, const std::vector<uint8_t>& image, const char* who) {
  if (e.loader.flash(device).Contents() != image)
    Fail(std::string(who) + ": the emulator's flash differs from the image");
}

void Bare(const Settings& s, const std::vector<uint8_t>& image) {
  Folder f(s, image);
  Emulator e(f.dir / "ports/COM3", 0);
  ToolResult tool = RunTool(f.dir);
  if (tool.status != 0) Fail("vt5280isp ended with status " + std::to_string(tool.status));
  EchoBurn(e.slave_path, image);
  e.Stop();
  CheckBurn(e, 7, image, "vt5280isp");
  CheckBurn(e, 5, image, "echo host");
  const auto& burns = e.server->burns();
  if (burns.size() != 2) Fail("expected two burns, saw " + std::to_string(burns.size()));
  const BurnStats& t = burns[0];
  const BurnStats& h = burns[1];
  double burn_s = (t.end_ns - t.start_ns) / 1e9;
  double tool_us = RoundTripUs(t), echo_us = RoundTripUs(h);
  std::printf("(a) bare pty, no pacing\n");
  std::printf("  data frames burned:               %llu in %.3f s\n",
              static_cast<unsigned long long>(t.data_frames), burn_s);
  std::printf("  frames per second:                %.0f\n", t.data_frames / burn_s);
  std::printf("  tool round trip per data frame:   %.2f us\n", tool_us);
  std::printf("  echo round trip per data frame:   %.2f us\n", echo_us);
  std::printf("  ratio tool / echo:                %.3f   (target <= 1.2)\n", tool_us / echo_us);
  std::printf("  host turn per frame, tool / echo: %.2f us / %.2f us\n",
              t.host_turn_ns / 1e3 / static_cast<double>(t.turns ? t.turns : 1),
              h.host_turn_ns / 1e3 / static_cast<double>(h.turns ? h.turns : 1));
}

void Paced(const Settings& s, const std::vector<uint8_t>& image) {
  Folder f(s, image);
  Emulator e(f.dir / "ports/COM3", s.baud, s.byte_writes);
  ToolResult tool = RunTool(f.dir);
  if (tool.status != 0) Fail("vt5280isp ended with status " + std::to_string(tool.status));
  e.Stop();
  CheckBurn(e, 7, image, "vt5280isp");
  const auto& burns = e.server->burns();
  if (burns.size() != 1) Fail("expected one burn, saw " + std::to_string(burns.size()));
  const BurnStats& b = burns[0];
  bootloader::LinePacer pacer(s.baud);
  double wire_s = pacer.LineTime(b.rx_bytes + b.tx_bytes) / 1e9;
  double measured_s = (b.end_ns - b.start_ns) / 1e9;
  std::printf("(b) paced at %u baud, %s\n", s.baud,
              s.byte_writes ? "one write per response byte" : "each response written when its last byte is due");
  std::printf("  burn bytes on the line:           %llu sent, %llu received by the tool\n",
              static_cast<unsigned long long>(b.rx_bytes),
              static_cast<unsigned long long>(b.tx_bytes));
  std::printf("  wire limit:                       %.3f s\n", wire_s);
  std::printf("  measured burn:                    %.3f s\n", measured_s);
  std::printf("  efficiency:                       %.4f   (target >= 0.99)\n", wire_s / measured_s);
  std::printf("  beyond the line time, per frame:  device %.1f us late, host turn %.1f us\n",
              b.device_late_ns / 1e3 / static_cast<double>(b.turns + 1),
              b.host_turn_ns / 1e3 / static_cast<double>(b.turns ? b.turns : 1));
  std::printf("  tool CPU / wall (whole run):      %.3f s / %.3f s = %.2f %%   (target <= 5 %%)\n",
              tool.cpu_s, tool.wall_s, 100.0 * tool.cpu_s / tool.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--size") s.size = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--baud") s.baud = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--tool") s.tool = next();
    else if (a == "--bare-only") s.paced = false;
    else if (a == "--paced-only") s.bare = false;
    else if (a == "--byte-writes") s.byte_writes = true;
    else {
      std::printf(
          "Usage: %s [--size BYTES] [--baud N] [--tool PATH] [--bare-only | --paced-only]\n"
          "          [--byte-writes]  (paced: one write per response byte)\n"
          "Default: a 4,800,000-byte image, paced at 115200 baud (the paced burn of the\n"
          "full image takes about 11 minutes).\n",
          argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  if (s.size == 0 || s.size > bootloader::kDeviceCapacity || s.baud == 0) Fail("bad --size or --baud");
  std::printf("ISP benchmark: image %zu bytes, driver %zu bytes, tool %s\n", s.size, s.driver,
              s.tool.c_str());
  std::vector<uint8_t> image = RandomBytes(s.size, 1);
  if (s.bare) Bare(s, image);
  std::fflush(stdout);
  if (s.paced) Paced(s, image);
  return 0;
}
