// How often a burn verified by data (-v) fails over a noisy return line,
// and that none of those runs claims a wrong flash: the whole vt5280isp run
// in this process (the upgrader's call plus -v), over a port wired to the
// boot-loader emulator in virtual time, with every bit the device sends
// flipped at a given bit error rate (BER). Answers travel at 115200 baud
// (10 bit times a byte), so two answers never arrive in one read.
//
// For each BER: runs against a sound device (the figure asked for: how many
// of them fail, always safely), and runs against a device whose flash has
// one stuck cell inside the image's 0xFF padding (each must fail: a run that
// ends with status 0 over it is a false success, which the program prints
// and counts).
//
//   line_noise_bench [--size BYTES] [--runs N] [--ber X]...
//   (default: 600000 bytes, 12 runs, BER 1e-5 and 1e-4)
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "fuzz/virtual_line.h"
#include "isp/console.h"
#include "isp/run_sequence.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kByteTime = 868;  // 10 bits at 115200 baud, in 100-ns units

class Silent : public isp::Console {
 public:
  void Write(std::string_view) override {}
};

void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Outcome {
  int status;
  bool flash_right;
};

Outcome RunOnce(const fs::path& dir, const Bytes& image, double ber, unsigned seed,
                std::optional<uint32_t> stuck) {
  bootloader::Options options;
  options.start = bootloader::StartEncoding::Raw;
  options.faults.flip_flash_offset = stuck;
  bootloader::BootLoader loader(options);
  fuzzline::LineClock clock;
  fuzzline::LinePort port(clock, loader, {}, kByteTime);
  std::bernoulli_distribution flip(ber);
  std::mt19937_64 random(seed);
  port.noise = [&](uint8_t& b) {
    for (int bit = 0; bit < 8; ++bit)
      if (flip(random)) b ^= static_cast<uint8_t>(1u << bit);
  };
  Silent console;
  const std::vector<std::string> args = {"-c", "3", "-l", (dir / "drv.bin").string(), "-d", "7", "-b",
                                         "115200", "-p", "-v", (dir / "img.bin").string()};
  const int status = isp::RunProgram(args, port, clock, console, (dir / "log.txt").string());
  bool right = true;
  for (size_t i = 0; i < image.size() && right; ++i) right = loader.flash(7).At(i) == image[i];
  return {status, right};
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = 600'000;
  int runs = 12;
  std::vector<double> bers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--ber" && i + 1 < argc) bers.push_back(std::strtod(argv[++i], nullptr));
    else {
      std::printf("Usage: %s [--size BYTES] [--runs N] [--ber X]...\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  if (bers.empty()) bers = {1e-5, 1e-4};
  if (size < 1024 || runs < 1) return 2;

  char tmpl[] = "/tmp/line_noise_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  // The image: random data, its last 40 % 0xFF padding.
  std::mt19937 g(5);
  Bytes image(size, 0xFF);
  for (size_t i = 0; i < size * 6 / 10; ++i) image[i] = static_cast<uint8_t>(g());
  Bytes driver(4096);
  for (auto& b : driver) b = static_cast<uint8_t>(g());
  WriteFile(dir / "img.bin", image);
  WriteFile(dir / "drv.bin", driver);

  std::printf("vt5280isp -v over a noisy return line: %zu-byte image (its last 40 %% 0xFF),\n"
              "4096-byte driver, %d runs per BER and device\n", size, runs);
  std::printf("  BER       sound device: failed (status)      stuck cell in the padding: failed, false successes\n");
  int false_successes = 0;
  for (double ber : bers) {
    int failed = 0, stuck_failed = 0, stuck_passed = 0;
    std::string statuses;
    for (int r = 0; r < runs; ++r) {
      const Outcome sound = RunOnce(dir, image, ber, 1000u + static_cast<unsigned>(r), std::nullopt);
      if (sound.status != 0) {
        ++failed;
        statuses += " " + std::to_string(sound.status);
      } else if (!sound.flash_right) {
        ++false_successes;  // cannot be: the device is sound
      }
      const uint32_t cell = static_cast<uint32_t>(size * 6 / 10 + (static_cast<size_t>(r) * 7919) % (size * 4 / 10));
      const Outcome bad = RunOnce(dir, image, ber, 2000u + static_cast<unsigned>(r), cell);
      if (bad.status == 0) ++stuck_passed;
      else ++stuck_failed;
    }
    false_successes += stuck_passed;
    std::printf("  %-8g  %2d of %d%-24s  %2d of %d failed, %d false successes\n", ber, failed, runs,
                (" (" + (statuses.empty() ? std::string(" -") : statuses) + " )").c_str(), stuck_failed,
                runs, stuck_passed);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return false_successes == 0 ? 0 : 1;
}
