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
// With `command` (its word 0) given, a complete response of right checksum
// that answers another command (AnswersAnotherCommand) is logged as stale
// and passed over, and the assembly goes on with the rest of the read.
StepResult ReceiveStep(IspContext& ctx, Frame* response, uint16_t command = 0);

// Waits up to ctx.reply_timeout for a response and tests its checksum.
// Without a response buffer it drains the input for the whole time-out (or
// until the device hangs up) and fails. `command` as for ReceiveStep.
bool AwaitReply(IspContext& ctx, Frame* response, uint16_t command = 0);

// After a failed wait: forget the partial response in ctx.rx and throw
// away what arrives until the line has been quiet for kDiscardQuiet (at
// most kDiscardLimit), so that a late answer to the failed frame cannot
// pass for the answer to the next one.
constexpr int64_t kDiscardQuiet = 1'000'000;   // 100 ms in 100-ns units
constexpr int64_t kDiscardLimit = 10'000'000;  // 1 s
void DiscardInput(IspContext& ctx);

// The boot loader is promised to echo the command code in word 1 of one
// answer only: the RAW probe's. What it puts there in its other answers is
// its own affair (a device may number its answers or its blocks), so word 1
// is used to tell a late answer to an earlier frame only once this device
// has shown the echo: after its first kEchoesToTrust answers other than
// reads all carried their command's code, and never again in the run once
// an answer did not. A device that does not echo is thus never slowed or
// failed by the rule; against it the discard after a failed wait is the
// protection, and verification finds what that cannot.
constexpr int kEchoesToTrust = 8;
void NoteEcho(IspContext& ctx, uint16_t command_word0, const Frame& response);

// Sends `command` and awaits its response: three attempts, one for a data
// frame; the yEnc switch and the close only drain the input. Every failed
// wait is followed by DiscardInput, and while the echo rule is on an answer
// to another command is never taken for this one's.
bool Exchange(IspContext& ctx, Frame& command, Frame& response);

}  // namespace isp
