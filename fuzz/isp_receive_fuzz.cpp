// Response assembly of vt5280isp in both encodings: arbitrary chunks, quiet
// reads, failed reads and hang-ups through ReceiveStep, AwaitReply and
// Exchange over a scripted port and a clock that moves only when the port
// reads.
//
// Checked on every input:
// - the assembly buffer never holds more than its capacity (and keeps its
//   terminating zero in yEnc mode);
// - a wait that succeeds hands back a frame whose words add up to zero, and
//   that frame was really received: in RAW mode its bytes stand in a row in
//   what was read, in yEnc mode it decodes from the bytes after a received
//   "=G";
// - a wait never runs past its deadline by more than one read;
// - the yEnc decoder undoes the encoder and never writes past its output.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "isp/isp_context.h"
#include "isp/wire.h"
#include "../tests/support/yenc.h"  // the fuzz targets link no test library

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "isp_receive_fuzz: %s\n", what);
  std::abort();
}

// The longest a single read may take on the clock: 20 ms.
constexpr int64_t kLongestRead = 200'000;

class ScriptClock : public isp::Clock {
 public:
  int64_t Now() override { return now; }
  int64_t now = 5'000'000'000;
};

// Every read takes its outcome from the fuzz input; once the input is used
// up the line stays quiet.
class ScriptPort : public isp::Port {
 public:
  ScriptPort(FuzzedDataProvider& in, ScriptClock& clock) : in_(in), clock_(clock) {}

  bool Open(const std::string&, unsigned) override { return true; }
  void Close() override {}
  void Write(const uint8_t*, size_t) override {}
  isp::ReadOutcome Read(uint8_t* buf, size_t cap) override {
    if (in_.remaining_bytes() == 0) {
      clock_.now += kLongestRead;
      return {isp::ReadKind::Nothing, 0};
    }
    const int kind = in_.ConsumeIntegralInRange(0, 15);
    clock_.now += in_.ConsumeIntegralInRange<int64_t>(0, kLongestRead);
    if (kind == 12) return {isp::ReadKind::Nothing, 0};
    if (kind == 13) return {isp::ReadKind::Failed, 0};
    if (kind == 14) return {isp::ReadKind::HangUp, 0};
    if (kind == 15) return {isp::ReadKind::Stopped, 0};
    // Mostly short chunks; now and then one longer than the buffer.
    const size_t len = kind == 11 ? in_.ConsumeIntegralInRange<size_t>(1, cap)
                                  : in_.ConsumeIntegralInRange<size_t>(1, 40);
    Bytes b = in_.ConsumeBytes<uint8_t>(len);
    if (b.empty()) return {isp::ReadKind::Nothing, 0};
    std::copy(b.begin(), b.end(), buf);
    if (assembling) {
      received.insert(received.end(), b.begin(), b.end());
      data_read = true;
    }
    return {isp::ReadKind::Data, b.size()};
  }

  bool assembling = false;  // a response is awaited (not a drain)
  bool data_read = false;   // bytes for the assembly arrived in the current round
  Bytes received;           // everything read while a response was awaited

 private:
  FuzzedDataProvider& in_;
  ScriptClock& clock_;
};

class NullConsole : public isp::Console {
 public:
  void Write(std::string_view) override {}
};

Bytes FrameBytes(const isp::Frame& f, size_t words) {
  Bytes b;
  for (size_t i = 0; i < words; ++i) {
    b.push_back(static_cast<uint8_t>(f[i]));
    b.push_back(static_cast<uint8_t>(f[i] >> 8));
  }
  return b;
}

bool CameFromLine(const Bytes& received, const Bytes& frame) {
  for (size_t i = 0; i + 1 < received.size(); ++i) {
    if (received[i] != '=' || received[i + 1] != 'G') continue;
    // The tests' own decoder, not the tool's. It does not stop at a CR:
    // bytes stored in RAW mode (a CR among them) stay in the buffer and
    // begin the line when the link has gone over to yEnc.
    const size_t from = i + 2;
    if (testsupport::yenc::Decode(received.data() + from, received.size() - from, frame.size())
            .bytes == frame)
      return true;
  }
  return false;
}

// `yencStored`: bytes were stored in yEnc mode since the mode was last set
// (bytes left from RAW mode carry no terminator until the next one).
void CheckBuffer(const isp::IspContext& ctx, bool yencStored) {
  if (ctx.rx.count > isp::RxBuffer::kCapacity) Fail("assembly buffer overrun");
  if (yencStored && ctx.rx.count > 0 && ctx.rx.data[ctx.rx.count] != 0)
    Fail("yEnc line lost its terminating zero");
}

// `checked`: the checksum test has passed (a single step does not make it).
void CheckResponse(const isp::IspContext& ctx, const ScriptPort& port, const isp::Frame& r,
                   bool checked) {
  const size_t words = isp::FrameLength(r[0]);
  if (words > isp::kFrameWords) Fail("response longer than a frame");
  uint16_t sum = 0;
  for (size_t i = 0; i < words; ++i) sum = static_cast<uint16_t>(sum + r[i]);
  if (checked && sum != 0) Fail("response accepted with a wrong checksum");
  const Bytes b = FrameBytes(r, words);
  if (ctx.link_mode == isp::LinkMode::Raw) {
    if (std::search(port.received.begin(), port.received.end(), b.begin(), b.end()) ==
        port.received.end())
      Fail("RAW response that was never received");
  } else if (!CameFromLine(port.received, b)) {
    Fail("yEnc response that no received line carries");
  }
}

void CheckCodec(const Bytes& bytes) {
  Bytes line(3 + 2 * bytes.size());
  const size_t n = isp::YencEncode(bytes.data(), bytes.size(), line.data());
  if (n > line.size() || n < 3 || line[0] != '=' || line[1] != 'G' || line[n - 1] != '\r')
    Fail("yEnc line malformed");
  if (std::find(line.begin() + 2, line.begin() + n - 1, '\r') != line.begin() + n - 1)
    Fail("CR inside a yEnc line");
  Bytes back(n - 3);
  const size_t m = isp::YencDecode(line.data() + 2, n - 3, back.data());
  if (m > back.size()) Fail("decoder wrote past its output");
  back.resize(m);
  if (back != bytes) Fail("decoding does not undo encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // The codec on its own, over the raw input (decoding arbitrary text too).
    Bytes whole(data, data + size);
    CheckCodec(Bytes(whole.begin(), whole.begin() + std::min<size_t>(whole.size(), 600)));
    Bytes out(size);
    if (isp::YencDecode(data, size, out.data()) > size) Fail("decoder wrote past its output");
  }

  FuzzedDataProvider in(data, size);
  ScriptClock clock;
  ScriptPort port(in, clock);
  NullConsole console;
  isp::IspContext ctx(port, clock, console);
  ctx.port_open = true;
  ctx.log.Create("/dev/null");

  static const int64_t kTimeouts[] = {isp::kTimeoutClose, isp::kTimeout1s, isp::kTimeout20s};
  static const uint16_t kCommands[] = {isp::ISP_PROBE, isp::ISP_SETUP, isp::ISP_DATA,
                                       isp::ISP_READ,  isp::ISP_YENC,  isp::ISP_CLOSE};
  bool yencStored = false;
  try {
    for (int round = 0; round < 64 && in.remaining_bytes() > 0; ++round) {
      const isp::LinkMode mode = in.ConsumeBool() ? isp::LinkMode::Yenc : isp::LinkMode::Raw;
      if (mode != ctx.link_mode) yencStored = false;
      ctx.link_mode = mode;
      port.data_read = false;
      ctx.reply_timeout = kTimeouts[in.ConsumeIntegralInRange(0, 2)];
      const int action = in.ConsumeIntegralInRange(0, 3);
      isp::Frame response{};
      // A response buffer that holds a frame of right sum before the wait:
      // it must not pass for a new response.
      response[0] = 0x0501;
      response[2] = static_cast<uint16_t>(-0x0501);
      bool ok = false;
      bool checked = true;
      const int64_t start = clock.now;
      if (action == 0) {
        port.assembling = false;
        if (isp::AwaitReply(ctx, nullptr)) Fail("a drain reported a response");
      } else if (action == 1) {
        port.assembling = true;
        ok = isp::AwaitReply(ctx, &response);
        if (clock.now - start > ctx.reply_timeout + kLongestRead) Fail("wait ran past its deadline");
      } else if (action == 2) {
        port.assembling = true;
        isp::StepResult r = isp::ReceiveStep(ctx, &response);
        ok = r == isp::StepResult::Complete;
        checked = false;
      } else {
        const uint16_t word0 = kCommands[in.ConsumeIntegralInRange(0, 5)];
        isp::Frame command = word0 == isp::ISP_SETUP ? isp::MakeSetup(isp::OP_WRITE_FLASH, 7, 0, 64)
                                                     : isp::MakeCommand(word0);
        const bool drains = word0 == isp::ISP_YENC || word0 == isp::ISP_CLOSE;
        port.assembling = !drains;
        const bool exchanged = isp::Exchange(ctx, command, response);
        if (drains && !exchanged) Fail("switch or close reported failure");
        ok = exchanged && !drains;
        const int attempts = word0 == isp::ISP_DATA || drains ? 1 : 3;
        // Each attempt may wait its time-out, and after a failed wait the
        // line is drained until quiet (at most kDiscardLimit, plus the read
        // that ends the drain).
        const int64_t perAttempt =
            ctx.reply_timeout + kLongestRead + isp::kDiscardLimit + kLongestRead;
        if (clock.now - start > attempts * perAttempt)
          Fail("exchange ran past its attempts' deadlines");
      }
      if (mode == isp::LinkMode::Yenc && port.data_read) yencStored = true;
      CheckBuffer(ctx, yencStored);
      if (ok) CheckResponse(ctx, port, response, checked);
    }
  } catch (const isp::FatalExit& e) {
    // Only a hang-up or a stop ends the run from inside a wait.
    if (e.status != isp::kStatusFatal && e.status != isp::kStatusStopped) Fail("unexpected status");
  }
  CheckBuffer(ctx, false);
  return 0;
}
