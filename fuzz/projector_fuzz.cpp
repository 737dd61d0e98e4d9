// The emulated projector's text side over arbitrary bytes at arbitrary
// (non-decreasing) times, with its options chosen by the input, its output
// taken now and then as a driver loop would.
//
// Checked on every input: nothing crashes; output comes out in time order,
// never before it is ready; after the output up to a time has been taken,
// the next output is announced for a later time (a driver loop that waits
// for it cannot spin).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

#include "sim/projector/projector.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "projector_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::ProjectorOptions o;
  if (in.ConsumeBool()) {
    o.silent = in.ConsumeBool();
    o.garbled = in.ConsumeBool();
    o.lowerCase = in.ConsumeBool();
    o.echo = in.ConsumeBool();
    o.pacing = in.ConsumeBool();
    static const int kBauds[] = {38400, 9600, 115200, 0};
    o.baud = kBauds[in.ConsumeIntegralInRange(0, 3)];
    o.replyDelayUs = in.ConsumeIntegralInRange<int64_t>(0, 100'000);
    o.yesPrompt = static_cast<sim::ProjectorOptions::YesPrompt>(in.ConsumeIntegralInRange(0, 2));
    o.sizePromptLowerCase = in.ConsumeBool();
    o.filePromptUpperCase = in.ConsumeBool();
    o.fileInSizePrompt = in.ConsumeBool();
    o.noRight = in.ConsumeBool();
    o.noBoot = in.ConsumeBool();
    o.bootLowerCase = in.ConsumeBool();
    o.noIsp = in.ConsumeBool();
    o.imageSize = in.ConsumeIntegralInRange<uint32_t>(0, 2048);
    o.sizeQuietUs = in.ConsumeIntegralInRange<int64_t>(0, 1'000'000);
  }
  sim::Projector p(o);

  int64_t now = 0;
  int64_t lastReady = 0;
  auto take = [&](int64_t upto) {
    for (const sim::OutByte& b : p.takeOutput(upto)) {
      if (b.readyUs > upto) Fail("output taken before it was ready");
      if (b.readyUs < lastReady) Fail("output out of time order");
      lastReady = b.readyUs;
    }
    std::optional<int64_t> next = p.nextOutputTime();
    if (next && *next <= upto) Fail("next output announced for a time already past");
    std::optional<int64_t> event = p.nextEventTime();
    if (event && next && *event > *next) Fail("next event later than the next output");
  };

  while (in.remaining_bytes() > 0) {
    const int kind = in.ConsumeIntegralInRange(0, 7);
    now += in.ConsumeIntegralInRange<int64_t>(0, kind == 0 ? 5'000'000 : 2'000);
    if (kind == 0) {
      take(now);
    } else if (kind == 1) {
      // Jump to the next thing the projector does, as the simulation host does.
      if (auto t = p.nextEventTime(); t && *t > now) now = *t;
      take(now);
    } else {
      const size_t len = in.ConsumeIntegralInRange<size_t>(1, 32);
      for (uint8_t b : in.ConsumeBytes<uint8_t>(len)) {
        p.receive(b, now);
        now += in.ConsumeIntegralInRange<int64_t>(0, 300);
      }
    }
  }
  take(now + 60'000'000);
  return 0;
}
