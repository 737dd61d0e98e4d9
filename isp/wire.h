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
StepResult ReceiveStep(IspContext& ctx, Frame* response);

// Waits up to ctx.reply_timeout for a response and tests its checksum.
// Without a response buffer it drains the input for the whole time-out (or
// until the device hangs up) and fails.
bool AwaitReply(IspContext& ctx, Frame* response);

// Sends `command` and awaits its response: three attempts, one for a data
// frame; the yEnc switch and the close only drain the input.
bool Exchange(IspContext& ctx, Frame& command, Frame& response);

}  // namespace isp
