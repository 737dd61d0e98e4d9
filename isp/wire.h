// Sending frames, assembling responses, the response wait and the exchange.
#pragma once

#include "isp/frame.h"

namespace isp {

struct IspContext;

// Fills in the checksum word (in place), logs the command line and writes
// the frame in the current link mode: one write per frame.
void SendFrame(IspContext& ctx, Frame& command);

enum class StepResult {
  Complete,  // a valid-looking response was copied into the buffer
  Pending,   // part of a response is stored, or the port is closed
  Nothing,   // no data, a failed read, or input drained
  Rejected,  // a complete line that is no response: the attempt fails
  HungUp,    // the device went away while input was being drained
};

// One read and its assembly into ctx.rx. Without a response buffer the input
// is drained: bytes are thrown away and a failed read is silent. A hang-up
// while a response is awaited is reported once and ends the run (status 1).
// An echo of the frame just sent is logged and passed over (PassedOverAs in
// wire.cpp), and the assembly goes on with the rest of the read.
StepResult ReceiveStep(IspContext& ctx, Frame* response);

// Waits up to ctx.reply_timeout for a response and tests its checksum.
// Without a response buffer it drains the input for the whole time-out (or
// until the device hangs up) and fails.
bool AwaitReply(IspContext& ctx, Frame* response);

// After a failed wait: forget the partial response in ctx.rx and throw
// away what arrives until the line has been quiet for kDiscardQuiet (at
// most kDiscardLimit), so that a late answer to the failed frame cannot
// pass for the answer to the next one.
constexpr int64_t kDiscardQuiet = 1'000'000;   // 100 ms in 100-ns units
constexpr int64_t kDiscardLimit = 10'000'000;  // 1 s
void DiscardInput(IspContext& ctx);

// After the last data frame of the driver load and of the burn: listens
// until the line has been quiet for kListenQuiet (at most kListenLimit).
// Whatever arrives then answers nothing the tool awaits: the tool was one
// answer (or more) behind, which is trouble (NoteTrouble). True when
// anything arrived.
constexpr int64_t kListenQuiet = 10'000'000;   // 1 s, the probes' time-out
constexpr int64_t kListenLimit = 200'000'000;  // 20 s, the response time-out
bool ListenUntilQuiet(IspContext& ctx);

// A sign that an answer may not belong to its frame, while the driver load
// or the burn watches for it (TroubleWatch in isp_context.h): it is noted at
// the burn position in hand, or at the burn's start during the driver load.
// Every sign makes the burn check its range; only an answer that may be out
// of place counts against a driver load. Our own frame come back and passed
// over is no answer of the boot loader (a half-duplex adapter echoes every
// frame), and a status other than 0 is the boot loader's own to give.
enum class Sign { OutOfPlace, OwnEcho, Status };
void NoteTrouble(IspContext& ctx, Sign sign = Sign::OutOfPlace);

// Sends `command` and awaits its response: three attempts for a set-up,
// one for a data frame and for a read (each moves the boot loader on by a
// block, so a repeat would not ask for the same thing again: the caller
// sends a set-up naming its position first); the yEnc switch and the close
// only drain the input. Every failed wait is followed by DiscardInput.
// A failed attempt, and an answer whose status (the low 12 bits of word 0)
// is not 0, are trouble.
bool Exchange(IspContext& ctx, Frame& command, Frame& response);

// Exchanges a set-up frame for operation `op` on `device` from `start` for
// `length` bytes (MakeSetup); the burn, the driver load and the reads share it.
bool Setup(IspContext& ctx, uint16_t op, int device, size_t start, size_t length, Frame& response);

}  // namespace isp
