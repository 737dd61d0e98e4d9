#include "isp/wire.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "isp/isp_context.h"
#include "isp/serial_link.h"
#include "isp/tool_output.h"

namespace isp {

void SendFrame(IspContext& ctx, Frame& command) {
  const size_t words = FrameLength(command[0]);
  command[words - 1] = FrameSum(command.data(), words - 1);
  ctx.log.WriteWords("\nCommand: ", command.data(), words, "");
  ctx.sent = command;

  uint8_t bytes[kFrameBytes];
  for (size_t i = 0; i < words; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(command[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(command[i] >> 8);
  }
  if (ctx.link_mode == LinkMode::Raw) {
    WritePort(ctx, bytes, 2 * words);
  } else {
    uint8_t line[3 + 2 * kFrameBytes];
    size_t n = YencEncode(bytes, 2 * words, line);
    WritePort(ctx, line, n);
  }
}

namespace {

void CopyWords(const uint8_t* bytes, Frame& response) {
  const size_t words = FrameLength(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
  for (size_t i = 0; i < words; ++i)
    response[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

// A complete yEnc line is stored in ctx.rx (CR included while it fitted).
StepResult TakeYencLine(IspContext& ctx, Frame& response) {
  RxBuffer& rx = ctx.rx;
  const char* line = reinterpret_cast<const char*>(rx.data);
  if (rx.data[0] != '=') {
    ctx.log.Write("Invalid response. ");
    ctx.log.Write(line);
    ctx.log.Write("\n");
    return StepResult::Rejected;
  }
  uint8_t decoded[RxBuffer::kCapacity];
  size_t n = rx.count >= 3 ? YencDecode(rx.data + 2, rx.count - 3, decoded) : 0;
  ctx.log.Write("\nMessage: ");
  ctx.log.Write(line);
  if (rx.count < 2 || rx.data[1] != 'G') {
    ctx.log.Write("Invalid response channel. ");
    ctx.log.Write(line);
    ctx.log.Write("\n");
    return StepResult::Rejected;
  }
  // A line shorter than the frame its first word announces is no response;
  // whatever the buffer held before must not pass for one.
  if (n < 2 || n < 2 * FrameLength(static_cast<uint16_t>(decoded[0] | (decoded[1] << 8))))
    return StepResult::Rejected;
  CopyWords(decoded, response);
  return StepResult::Complete;
}

}  // namespace

namespace {

// Assembles the bytes ctx.chunk[at..count) into ctx.rx and stops at the end
// of the first complete line (yEnc) or frame (RAW): `at` is then the first
// byte after it. Pending when the bytes ran out first.
StepResult Assemble(IspContext& ctx, size_t count, size_t& at, Frame& response) {
  RxBuffer& rx = ctx.rx;
  if (ctx.link_mode == LinkMode::Yenc) {
    while (at < count) {
      uint8_t b = ctx.chunk[at++];
      if (rx.count < RxBuffer::kCapacity) {
        rx.data[rx.count++] = b;
        rx.data[rx.count] = 0;
      }
      if (b == '\r') {
        StepResult result = TakeYencLine(ctx, response);
        rx.count = 0;
        rx.data[0] = 0;
        return result;
      }
    }
    return StepResult::Pending;
  }
  // RAW: bytes beyond the buffer's capacity are dropped (only bytes left
  // from yEnc mode can fill it: a frame is at most 36 bytes).
  while (at < count) {
    uint8_t b = ctx.chunk[at++];
    if (rx.count < RxBuffer::kCapacity) rx.data[rx.count++] = b;
    if (rx.count >= 2 &&
        rx.count >= 2 * FrameLength(static_cast<uint16_t>(rx.data[0] | (rx.data[1] << 8)))) {
      CopyWords(rx.data, response);
      rx.count = 0;
      return StepResult::Complete;
    }
  }
  return StepResult::Pending;
}

bool SumIsRight(const Frame& response) {
  const size_t words = FrameLength(response[0]);
  return response[words - 1] == FrameSum(response.data(), words - 1);
}

// What a complete, well-summed frame is passed over as, or nullptr when it
// is the answer. Only the boot loader answers a frame; a frame that gives
// back, word for word, the one just sent is our own bytes coming back (a
// projector console that never went into ISP mode echoes every character,
// and every echo has a right sum and, in yEnc, decodes as a frame): it
// proves nothing reached the boot loader, so it is never taken for an
// answer, and the wait goes on as for no answer at all. Two commands are
// exempt because a true answer may equal them: the probe, whose answer is
// promised only to carry the probe's code, and a read, whose answer by sum
// is the block's sum in word 1 (zero for some blocks). Neither comes before
// the driver's set-up could have been answered, so an echoing line is
// caught there, at the first frame with parameters.
//
// The one sound boot loader this refuses answers a set-up or a data frame
// with a frame equal to it word for word: its status field would have to
// hold the command's code and its words the command's own parameters and
// checksum. The frame rules leave that possible; no boot loader that
// reports a status of 0 for a stored frame can give it.
const char* PassedOverAs(const IspContext& ctx, const Frame& response) {
  const size_t words = FrameLength(response[0]);
  const bool echo = std::equal(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(words),
                               ctx.sent.begin());
  const uint16_t code = FrameCode(ctx.sent[0]);
  if (echo && code != FrameCode(ISP_PROBE) && code != FrameCode(ISP_READ)) return "\nEchoed command: ";
  return nullptr;
}

}  // namespace

StepResult ReceiveStep(IspContext& ctx, Frame* response) {
  if (!ctx.port_open) return StepResult::Pending;
  PortReadResult r = ReadPort(ctx);
  if (r.kind == PortRead::Closed) return StepResult::Pending;
  if (r.kind == PortRead::Stopped) {
    // Ends like any other failure, so the log keeps what was written.
    ctx.console.Write("\nStopped.\n");
    throw FatalExit{kStatusStopped};
  }
  if (r.kind == PortRead::HangUp) {
    if (!response) return StepResult::HungUp;
    ctx.console.Write(std::string("\n") + output::kDeviceHungUp + "\n");
    throw FatalExit{kStatusFatal};
  }
  if (!response) return StepResult::Nothing;
  if (r.kind == PortRead::Failed) {
    ctx.console.Write("Serial Read Error = 0\n");
    return StepResult::Nothing;
  }
  if (r.kind == PortRead::Nothing) return StepResult::Nothing;

  size_t at = 0;
  for (;;) {
    StepResult result = Assemble(ctx, r.count, at, *response);
    // The bytes of the read after a response are thrown away, except after
    // one that is passed over: the answer awaited may follow it in the same
    // read.
    if (result != StepResult::Complete || !SumIsRight(*response)) return result;
    const char* passed = PassedOverAs(ctx, *response);
    if (!passed) return result;
    ctx.log.WriteWords(passed, response->data(), FrameLength((*response)[0]), "\n");
    NoteTrouble(ctx, Sign::OwnEcho);
    if (at == r.count) return StepResult::Pending;
  }
}

bool AwaitReply(IspContext& ctx, Frame* response) {
  const int64_t deadline = ctx.clock.Now() + ctx.reply_timeout;
  for (;;) {
    if (ctx.clock.Now() > deadline) return false;
    StepResult r = ReceiveStep(ctx, response);
    if (r == StepResult::Complete) break;
    if (r == StepResult::Rejected || r == StepResult::HungUp) return false;
  }
  return SumIsRight(*response);
}

namespace {

// Reads and throws away what arrives until the line has been quiet for
// `quiet`, at most `limit`; true when anything arrived.
bool DrainUntilQuiet(IspContext& ctx, int64_t quiet, int64_t limit) {
  ctx.rx.count = 0;
  ctx.rx.data[0] = 0;
  const int64_t start = ctx.clock.Now();
  int64_t last_data = start;
  bool heard = false;
  while (ctx.port_open) {
    const int64_t now = ctx.clock.Now();
    if (now - last_data >= quiet || now - start >= limit) return heard;
    PortReadResult r = ReadPort(ctx);
    if (r.kind == PortRead::Stopped) {
      ctx.console.Write("\nStopped.\n");
      throw FatalExit{kStatusStopped};
    }
    // A hang-up is told by the next wait for a response.
    if (r.kind == PortRead::HangUp || r.kind == PortRead::Closed) return heard;
    if (r.kind == PortRead::Data) {
      last_data = ctx.clock.Now();
      heard = true;
    }
  }
  return heard;
}

}  // namespace

void DiscardInput(IspContext& ctx) { DrainUntilQuiet(ctx, kDiscardQuiet, kDiscardLimit); }

bool ListenUntilQuiet(IspContext& ctx) {
  const bool heard = DrainUntilQuiet(ctx, kListenQuiet, kListenLimit);
  if (heard) {
    ctx.log.Write("\nAnswer when none was awaited\n");
    // Where the tool fell behind is not known: from the burn's start.
    ctx.trouble.position = 0;
    NoteTrouble(ctx);
  }
  return heard;
}

void NoteTrouble(IspContext& ctx, Sign sign) {
  TroubleWatch& t = ctx.trouble;
  if (!t.on) return;
  if (sign == Sign::OutOfPlace) ++t.seen;
  if (sign == Sign::Status) ++t.statuses;
  if (!t.first || t.position < *t.first) t.first = t.position;
}

bool Exchange(IspContext& ctx, Frame& command, Frame& response) {
  const uint16_t code = FrameCode(command[0]);
  const bool once = code == FrameCode(ISP_DATA) || code == FrameCode(ISP_READ);
  for (int attempts = once ? 1 : 3; attempts > 0; --attempts) {
    SendFrame(ctx, command);
    if (code == FrameCode(ISP_CLOSE) || code == FrameCode(ISP_YENC)) {
      AwaitReply(ctx, nullptr);
      return true;
    }
    if (AwaitReply(ctx, &response)) {
      if (FrameCode(response[0]) != 0) NoteTrouble(ctx, Sign::Status);
      ctx.log.WriteWords("\nResponse: ", response.data(), FrameLength(response[0]), "\n\n");
      return true;
    }
    NoteTrouble(ctx);
    // Whatever the device still sends for this frame must not count for
    // the next one, be it this frame again or the caller's next.
    DiscardInput(ctx);
  }
  return false;
}

bool Setup(IspContext& ctx, uint16_t op, int device, size_t start, size_t length, Frame& response) {
  Frame setup = MakeSetup(op, static_cast<uint16_t>(device), static_cast<uint32_t>(start),
                          static_cast<uint32_t>(length));
  return Exchange(ctx, setup, response);
}

}  // namespace isp
