// The whole vt5280isp run, in-process: the command line the input chooses
// (driver load or not, device, burn, verification by data or by checksum),
// then RunProgram over a port wired to the boot-loader emulator, on a clock
// that moves only when the port reads. The input also picks the image bytes
// and size, the boot loader's start encoding and faults, and a few bytes
// dropped or damaged on the line in either direction.
//
// Checked on every input:
// - a run that burns or verifies and ends with status 0 has left exactly the
//   image in the flash device, and its log ends with CR LF and the closing
//   command line;
// - a verified run whose flash device differs from the image never ends
//   with status 0 (a bad flash cell is only chosen for verified runs: a run
//   that does not read back cannot see one).
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "isp/console.h"
#include "isp/port.h"
#include "isp/run_sequence.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "isp_run_fuzz: %s\n", what);
  std::abort();
}

constexpr int64_t kQuietRead = 200'000;  // 20 ms in 100-ns units
constexpr int64_t kIdleReset = 1'000'000;  // the emulator's 100 ms
constexpr const char* kMark = "\r\nCommand: 0503 0000 fafd ";

class LineClock : public isp::Clock {
 public:
  int64_t Now() override { return now; }
  int64_t now = 1'000'000'000;
};

// One damaged byte on the line: the n-th byte (from 0) of its direction is
// dropped (mask 0) or XORed with the mask.
struct Damage {
  bool toDevice;
  uint64_t index;
  uint8_t mask;
};

// The tool's port: what it writes goes byte by byte into the emulator
// (through the damage of that direction); what the emulator answers waits
// until its time and comes back through the damage of the other direction.
class LinePort : public isp::Port {
 public:
  LinePort(LineClock& clock, bootloader::BootLoader& loader, std::vector<Damage> damage)
      : clock_(clock), loader_(loader), damage_(std::move(damage)) {}

  bool Open(const std::string&, unsigned) override { return true; }
  void Close() override {}
  void Write(const uint8_t* data, size_t len) override {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < len; ++i) {
      uint8_t b = data[i];
      if (!Pass(true, sent_++, b)) continue;
      out.clear();
      loader_.Receive(b, out);
      lastRx_ = clock_.now;
      if (out.empty()) continue;
      const int64_t delay = static_cast<int64_t>(loader_.TakeResponseDelayMs()) * 10'000;
      readyAt_ = std::max(readyAt_, clock_.now + delay);
      for (uint8_t o : out)
        if (Pass(false, received_++, o)) pending_.push_back({readyAt_, o});
    }
  }
  isp::ReadOutcome Read(uint8_t* buf, size_t cap) override {
    if (loader_.hung_up()) {
      clock_.now += 100;
      return {isp::ReadKind::HangUp, 0};
    }
    size_t n = 0;
    while (n < cap && !pending_.empty() && pending_.front().at <= clock_.now) {
      buf[n++] = pending_.front().byte;
      pending_.pop_front();
    }
    if (n > 0) {
      clock_.now += 100;
      return {isp::ReadKind::Data, n};
    }
    // Nothing waiting: the next byte's time, or 20 ms, whichever is first.
    const int64_t wake = clock_.now + kQuietRead;
    if (!pending_.empty() && pending_.front().at < wake) {
      clock_.now = pending_.front().at;
      return Read(buf, cap);
    }
    clock_.now = wake;
    if (loader_.receiving() && clock_.now - lastRx_ >= kIdleReset) loader_.LineIdle();
    return {isp::ReadKind::Nothing, 0};
  }

 private:
  struct Pending {
    int64_t at;
    uint8_t byte;
  };
  bool Pass(bool toDevice, uint64_t index, uint8_t& b) {
    for (const Damage& d : damage_) {
      if (d.toDevice != toDevice || d.index != index) continue;
      if (d.mask == 0) return false;
      b ^= d.mask;
    }
    return true;
  }

  LineClock& clock_;
  bootloader::BootLoader& loader_;
  std::vector<Damage> damage_;
  std::deque<Pending> pending_;
  int64_t readyAt_ = 0;
  int64_t lastRx_ = 0;
  uint64_t sent_ = 0, received_ = 0;
};

// Silent, unless ISP_RUN_TRACE is set: then the tool's output goes to
// stderr, for reading what one input does.
class TraceConsole : public isp::Console {
 public:
  void Write(std::string_view text) override {
    if (on) std::fwrite(text.data(), 1, text.size(), stderr);
  }
  const bool on = std::getenv("ISP_RUN_TRACE") != nullptr;
};

struct Folder {
  Folder() {
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/isp-run-fuzz-XXXXXX"
                                                    : "/tmp/isp-run-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) Fail("mkdtemp");
    dir = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) Fail("cannot write a file");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bootloader::DataFault TakeFault(FuzzedDataProvider& in, uint64_t frames) {
  bootloader::DataFault f;
  if (in.ConsumeBool()) {
    f.at = in.ConsumeIntegralInRange<uint64_t>(1, frames);
    f.times = in.ConsumeIntegralInRange<uint64_t>(1, 4);
  }
  return f;
}

bootloader::Faults TakeFaults(FuzzedDataProvider& in, uint64_t frames, size_t imageSize,
                              bool verified) {
  bootloader::Faults f;
  f.silent = in.ConsumeProbability<float>() < 0.02f;
  f.answer_from_probe = in.ConsumeIntegralInRange<uint64_t>(1, 14);
  f.drop = TakeFault(in, frames);
  f.lose = TakeFault(in, frames);
  f.bad_checksum = TakeFault(in, frames);
  f.wrong_channel = TakeFault(in, frames);
  if (in.ConsumeBool()) {
    f.late_at = in.ConsumeIntegralInRange<uint64_t>(1, frames);
    f.late_ms = in.ConsumeIntegralInRange<uint64_t>(0, 25'000);
  }
  f.refuse_flash_setup = in.ConsumeProbability<float>() < 0.05f;
  if (in.ConsumeBool() && imageSize > 0) {
    f.bad_read_offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(imageSize - 1));
    f.bad_read_times = in.ConsumeIntegralInRange<uint64_t>(1, 4);
  }
  if (in.ConsumeProbability<float>() < 0.05f)
    f.hang_up_at_data_frame = in.ConsumeIntegralInRange<uint64_t>(1, frames);
  if (verified && in.ConsumeBool() && imageSize > 0)
    f.flip_flash_offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(imageSize - 1));
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  FuzzedDataProvider in(data, size);

  // The run: what the command line asks for.
  const size_t imageSize = in.ConsumeIntegralInRange<size_t>(0, 4096);
  const size_t driverSize = 2048 + in.ConsumeIntegralInRange<size_t>(0, 256);
  const int device = in.ConsumeIntegralInRange(1, 7);
  const bool loadDriver = in.ConsumeProbability<float>() < 0.85f;
  const bool program = in.ConsumeProbability<float>() < 0.9f;
  const int verify = in.ConsumeIntegralInRange(0, 2);  // none, -v, -x
  bootloader::Options options;
  options.start = in.ConsumeBool() ? bootloader::StartEncoding::Raw
                                   : bootloader::StartEncoding::YencOnly;
  const uint64_t frames = (driverSize - 2048 + 31) / 32 + (imageSize + 31) / 32 + 1;
  options.faults = TakeFaults(in, frames, imageSize, verify != 0);
  std::vector<Damage> damage(in.ConsumeIntegralInRange(0, 6));
  for (Damage& d : damage) {
    d.toDevice = in.ConsumeBool();
    d.index = in.ConsumeIntegralInRange<uint64_t>(0, 40 * frames + 200);
    d.mask = in.ConsumeIntegral<uint8_t>();
  }

  // The image: the rest of the input, then a pattern.
  Bytes image = in.ConsumeBytes<uint8_t>(imageSize);
  const size_t given = image.size();
  image.resize(imageSize);
  for (size_t i = given; i < imageSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  Bytes driver(driverSize);
  for (size_t i = 0; i < driverSize; ++i) driver[i] = static_cast<uint8_t>(i ^ 0x5A);

  const std::string img = folder.dir + "/img.bin", drv = folder.dir + "/drv.bin",
                    log = folder.dir + "/log.txt";
  WriteAll(img, image);
  WriteAll(drv, driver);

  std::vector<std::string> args = {"-c", "1", "-d", std::to_string(device)};
  if (loadDriver) args.insert(args.end(), {"-l", drv});
  if (program) args.push_back("-p");
  if (verify == 1) args.push_back("-v");
  if (verify == 2) args.push_back("-x");
  args.push_back(img);

  bootloader::BootLoader loader(options);
  LineClock clock;
  LinePort port(clock, loader, damage);
  TraceConsole console;
  const int status = isp::RunProgram(args, port, clock, console, log);
  if (console.on) {
    for (const std::string& a : args) std::fprintf(stderr, "%s ", a.c_str());
    std::fprintf(stderr, "\n=> status %d, %zu damaged bytes\n", status, damage.size());
  }

  const bootloader::Memory& flash = loader.flash(device);
  bool same = true;
  for (size_t i = 0; i < imageSize && same; ++i) same = flash.At(i) == image[i];
  if (status == 0 && (program || verify != 0)) {
    if (!same) Fail(verify ? "a verified run succeeded over a flash that differs"
                           : "a burn succeeded but the flash differs from the image");
    const std::string text = ReadAll(log);
    if (text.size() < std::string(kMark).size() ||
        text.compare(text.size() - std::string(kMark).size(), std::string::npos, kMark) != 0)
      Fail("a successful run's log does not end with the closing command");
  }
  return 0;
}
