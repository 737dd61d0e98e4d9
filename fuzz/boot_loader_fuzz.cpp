// The boot-loader emulator's receive side over arbitrary bytes, with its
// start encoding and the faults that keep responses well formed chosen by
// the input, and pauses of the line in between.
//
// Checked on every input: nothing crashes, one received byte completes at
// most one response, and every response is one whole frame (bare, or a
// single "=G"/"=H" line) whose words add up to zero.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boot_loader.h"
#include "../tests/support/yenc.h"  // the fuzz targets link no test library

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "boot_loader_fuzz: %s\n", what);
  std::abort();
}

void CheckResponse(const Bytes& out) {
  Bytes frame = out;
  if (out[0] == '=') {
    if (out.size() < 3 || (out[1] != 'G' && out[1] != 'H') || out.back() != '\r')
      Fail("response line malformed");
    for (size_t i = 1; i + 1 < out.size(); ++i)
      if (out[i] == '\r' || out[i] == '\n' || out[i] == 0 || out[i] == '\t')
        Fail("unescaped control byte in a response line");
    // Decoded by the tests' own codec, not the emulator's.
    const testsupport::yenc::LineContent line = testsupport::yenc::ReadLine(out);
    if (!line.ok) Fail("escape at the end of a response line");
    frame = line.bytes;
  }
  if (frame.size() < 6 || frame.size() % 2 != 0) Fail("response is no frame");
  const size_t words = ((frame[0] | (frame[1] << 8)) >> 12) + 3u;
  if (frame.size() != 2 * words) Fail("response length does not match its N");
  uint16_t sum = 0;
  for (size_t i = 0; i < words; ++i) sum = static_cast<uint16_t>(sum + (frame[2 * i] | (frame[2 * i + 1] << 8)));
  if (sum != 0) Fail("response with a wrong checksum");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bootloader::Options opt;
  opt.start = in.ConsumeBool() ? bootloader::StartEncoding::Raw : bootloader::StartEncoding::YencOnly;
  if (in.ConsumeBool()) {
    bootloader::Faults& f = opt.faults;
    f.answer_from_probe = in.ConsumeIntegralInRange<uint64_t>(1, 4);
    f.drop = {in.ConsumeIntegralInRange<uint64_t>(0, 8), in.ConsumeIntegralInRange<uint64_t>(1, 3)};
    f.wrong_channel = {in.ConsumeIntegralInRange<uint64_t>(0, 8), 1};
    f.refuse_flash_setup = in.ConsumeBool();
    if (in.ConsumeBool()) f.bad_read_offset = in.ConsumeIntegralInRange<uint32_t>(0, 4096);
    f.hang_up_at_data_frame = in.ConsumeIntegralInRange<uint64_t>(0, 16);
  }
  bootloader::BootLoader bl(opt);

  std::vector<uint8_t> out;
  while (in.remaining_bytes() > 0) {
    const size_t len = in.ConsumeIntegralInRange<size_t>(1, 64);
    const bool pause = in.ConsumeIntegralInRange(0, 7) == 0;
    Bytes chunk = in.ConsumeBytes<uint8_t>(len);
    for (uint8_t b : chunk) {
      out.clear();
      bl.Receive(b, out);
      if (!out.empty()) CheckResponse(out);
    }
    if (pause) bl.LineIdle();
  }
  return 0;
}
