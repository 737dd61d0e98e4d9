// The whole vt5280isp run, in-process: the command line the input chooses
// (driver load or not, device, burn, verification by data or by checksum),
// then RunProgram over a port wired to the boot-loader emulator, on a clock
// that moves only when the port reads. The input also picks the image bytes
// and size, the boot loader's start encoding and faults, and a few bytes
// dropped or damaged on the line in either direction.
//
// The boot loader's faults include late answers to any frame, frames of
// any kind lost, read answers damaged, and data answered with a status and
// not stored.
//
// Checked on every input:
// - a run that burns or verifies and ends with status 0 has left exactly the
//   image in the flash device, a run that loads the driver and ends with
//   status 0 has left the driver (from its byte 2048 on) in SRAM (unless
//   its fifth load went on with statuses other than 0 alone), and its
//   log ends with CR LF and the closing command line; a run that fails
//   never leaves that line last;
// - a verified run whose flash device differs from the image never ends
//   with status 0 (a bad flash cell is only chosen for verified runs: a run
//   that does not read back cannot see one). Line damage never puts two
//   damaged bytes within one frame's reach in the device's answers, nor in
//   the tool's frames of a run without a data read-back: two compensating
//   changes in one frame keep its 16-bit checksum (a data frame stored
//   wrong, which only -v can see; a read answer forged, such as a sum
//   answer turned into the all-zero frame).
// - the driver in SRAM is exact (with that one exception).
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
#include "fuzz/line_port.h"
#include "isp/console.h"
#include "isp/port.h"
#include "isp/run_sequence.h"
#include "isp/tool_output.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fuzzline::Damage;
using fuzzline::LineClock;
using fuzzline::LinePort;

// The folder of the image, driver and log: an abort skips its removal, so
// Fail removes it.
std::string gFolder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "isp_run_fuzz: %s\n", what);
  std::error_code ec;
  if (!gFolder.empty()) fs::remove_all(gFolder, ec);
  std::abort();
}

constexpr const char* kMark = "\r\nCommand: 0503 0000 fafd ";

// Silent, unless ISP_RUN_TRACE is set: then the tool's output goes to
// stderr, for reading what one input does.
class TraceConsole : public isp::Console {
 public:
  void Write(std::string_view text) override {
    if (text.find(isp::output::kDriverLoadHeading) != std::string_view::npos) ++driverLoads;
    if (on) std::fwrite(text.data(), 1, text.size(), stderr);
  }
  const bool on = std::getenv("ISP_RUN_TRACE") != nullptr;
  int driverLoads = 0;
};

struct Folder {
  Folder() {
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/isp-run-fuzz-XXXXXX"
                                                    : "/tmp/isp-run-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) Fail("mkdtemp");
    dir = tmpl;
    gFolder = dir;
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

// True when the flash agrees with the image in what block sums compare:
// each KiB's sum of whole words, and an odd-sized image's last byte.
bool SumsAgree(const bootloader::Memory& flash, const Bytes& image) {
  for (size_t at = 0; at < image.size(); at += 1024) {
    const size_t end = std::min(image.size(), at + 1024);
    uint16_t want = 0, got = 0;
    for (size_t i = at; i + 1 < end; i += 2) {
      want = static_cast<uint16_t>(want + (image[i] | (image[i + 1] << 8)));
      got = static_cast<uint16_t>(got + (flash.At(i) | (flash.At(i + 1) << 8)));
    }
    if (want != got) return false;
  }
  return image.size() % 2 == 0 || flash.At(image.size() - 1) == image.back();
}

// Keeps, of the damage in one direction, only bytes more than a frame's
// longest yEnc line (75 bytes) apart from each other.
std::vector<Damage> KeptApart(std::vector<Damage> damage, bool toDevice) {
  std::sort(damage.begin(), damage.end(), [](const Damage& a, const Damage& b) { return a.index < b.index; });
  std::vector<Damage> kept;
  uint64_t last = 0;
  bool any = false;
  for (const Damage& d : damage) {
    if (d.toDevice == toDevice && any && d.index - last <= 80) continue;
    if (d.toDevice == toDevice) {
      last = d.index;
      any = true;
    }
    kept.push_back(d);
  }
  return kept;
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
  options.faults = fuzzline::TakeFaults(in, frames, imageSize, verify != 0);
  std::vector<Damage> damage = fuzzline::TakeDamage(in, 40 * frames + 200);
  fuzzline::TakeLineFaults(in, options.faults, frames, 3 * frames + 40, imageSize);
  damage = KeptApart(damage, /*toDevice=*/false);
  if (verify != 1) damage = KeptApart(damage, /*toDevice=*/true);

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
  // 115200 baud: 10 bits a byte, 868 units of 100 ns.
  LinePort port(clock, loader, damage, 868);
  TraceConsole console;
  const int status = isp::RunProgram(args, port, clock, console, log);
  if (console.on) {
    for (const std::string& a : args) std::fprintf(stderr, "%s ", a.c_str());
    const auto& f = options.faults;
    size_t differs = 0;
    while (differs < imageSize && loader.flash(device).At(differs) == image[differs]) ++differs;
    size_t sram_differs = 2048;
    while (sram_differs < driverSize && loader.sram().At(sram_differs) == driver[sram_differs]) ++sram_differs;
    std::fprintf(stderr, "\n=> status %d, %zu damaged bytes, image %zu bytes, flash differs at %zu, "
                 "driver %zu bytes, SRAM differs at %zu, bad cell %ld\n", status, damage.size(),
                 imageSize, differs, driverSize, sram_differs,
                 f.flip_flash_offset ? static_cast<long>(*f.flip_flash_offset) : -1L);
    std::fprintf(stderr, "   faults: drop %llu:%llu lose %llu:%llu bad sum %llu:%llu channel %llu:%llu late %llu:%llu "
                 "bad read %ld:%llu damaged read %ld:%llu late frame %llu:%llu lost frame %llu:%llu "
                 "unstored %llu:%llu keep %d\n",
                 (unsigned long long)f.drop.at, (unsigned long long)f.drop.times, (unsigned long long)f.lose.at,
                 (unsigned long long)f.lose.times, (unsigned long long)f.bad_checksum.at,
                 (unsigned long long)f.bad_checksum.times, (unsigned long long)f.wrong_channel.at,
                 (unsigned long long)f.wrong_channel.times, (unsigned long long)f.late_at,
                 (unsigned long long)f.late_ms, f.bad_read_offset ? (long)*f.bad_read_offset : -1L,
                 (unsigned long long)f.bad_read_times, f.damaged_read_offset ? (long)*f.damaged_read_offset : -1L,
                 (unsigned long long)f.damaged_read_times, (unsigned long long)f.late_frame_at,
                 (unsigned long long)f.late_frame_ms, (unsigned long long)f.lost_frame.at,
                 (unsigned long long)f.lost_frame.times, (unsigned long long)f.unstored.at,
                 (unsigned long long)f.unstored.times, f.keep_position ? 1 : 0);
    for (const Damage& d : damage)
      std::fprintf(stderr, "   damage %s byte %llu ^ %02x\n", d.toDevice ? "to the device" : "from it",
                   static_cast<unsigned long long>(d.index), d.mask);
    for (size_t at = 0; at < imageSize; at += 1024) {
      uint16_t want = 0, got = 0;
      for (size_t i = at; i + 1 < std::min(imageSize, at + 1024); i += 2) {
        want = static_cast<uint16_t>(want + (image[i] | (image[i + 1] << 8)));
        got = static_cast<uint16_t>(got + (loader.flash(device).At(i) | (loader.flash(device).At(i + 1) << 8)));
      }
      std::fprintf(stderr, "   KiB at %05zx: image sum %04x, flash sum %04x\n", at, want, got);
    }
    if (std::getenv("ISP_RUN_LOG")) std::fprintf(stderr, "%s\n", ReadAll(log).c_str());
  }

  const bootloader::Memory& flash = loader.flash(device);
  bool same = true;
  for (size_t i = 0; i < imageSize && same; ++i) same = flash.At(i) == image[i];
  const std::string text = ReadAll(log);
  const std::string mark = kMark;
  const bool marked = text.size() >= mark.size() &&
                      text.compare(text.size() - mark.size(), std::string::npos, mark) == 0;
  // Block sums (-x, and the burn's own check after trouble) cannot see a
  // change that keeps every KiB's word sum: a frame stored one place off
  // over data that repeats, or whose sums the input made collide. Only
  // there may a run that read sums back, and no data, pass over a wrong
  // flash.
  const bool sums_read = verify == 2 || text.find("\r\nChecking the burn\r\n") != std::string::npos;
  if (status == 0 && (program || verify != 0)) {
    if (!same && !(verify != 1 && sums_read && SumsAgree(flash, image)))
      Fail(verify ? "a verified run succeeded over a flash that differs"
                  : "a burn succeeded but the flash differs from the image");
    if (!marked) Fail("a successful run's log does not end with the closing command");
  }
  // Statuses other than 0 fail nothing: after five loads the last one goes
  // on when they alone marked it, and what it left out cannot be seen.
  if (status == 0 && loadDriver && console.driverLoads < 5) {
    for (size_t i = 2048; i < driverSize; ++i)
      if (loader.sram().At(i) != driver[i]) Fail("a run succeeded but the driver in SRAM differs");
  }
  if (marked && status != 0) Fail("a failed run's log ends with the closing command");
  return 0;
}
