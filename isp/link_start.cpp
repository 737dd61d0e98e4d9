/*
 * Finds the encoding the boot loader answers in, switches it to yEnc and sends the closing
 * command, each by way of Exchange. The link mode and reply time-out are shared through the
 * context, and what StartLink leaves there holds for the data that follows.
 */
#include "isp/link_start.h"

#include "isp/isp_context.h"
#include "isp/wire.h"

namespace isp {

ProbeResult ProbeLink(IspContext& ctx) {
  Frame response{};
  ctx.link_mode = LinkMode::Raw;
  Frame probe = MakeCommand(ISP_PROBE);
  // A raw answer with another code in word 1 leads on to the yEnc probe, which takes whatever
  // answer Exchange accepts.
  if (Exchange(ctx, probe, response) && FrameCode(response[1]) == FrameCode(ISP_PROBE))
    return ProbeResult::Raw;
  ctx.link_mode = LinkMode::Yenc;
  probe = MakeCommand(ISP_PROBE);
  if (Exchange(ctx, probe, response)) return ProbeResult::Yenc;
  return ProbeResult::None;
}

void StartLink(IspContext& ctx) {
  ctx.reply_timeout = kTimeout1s;
  ProbeResult found = ProbeLink(ctx);
  if (found == ProbeResult::None) found = ProbeLink(ctx);
  if (found == ProbeResult::None) {
    ctx.console.Write("\nConnection timed out!\n");
    throw FatalExit{kStatusFatal};
  }
  ctx.console.Write(found == ProbeResult::Raw ? "RAW mode detected.\n" : "yEnc encoding detected.\n");
  // Sent in the mode just detected; the input is drained for the time-out.
  ctx.link_mode = found == ProbeResult::Raw ? LinkMode::Raw : LinkMode::Yenc;
  Frame response{};
  Frame yenc = MakeCommand(ISP_YENC);
  // The result is not looked at: the link goes on in yEnc whether or not this command is answered.
  Exchange(ctx, yenc, response);
  ctx.link_mode = LinkMode::Yenc;
  ctx.reply_timeout = kTimeout20s;
}

void CloseLink(IspContext& ctx) {
  ctx.reply_timeout = kTimeoutClose;
  Frame response{};
  Frame close = MakeCommand(ISP_CLOSE);
  Exchange(ctx, close, response);
}

}  // namespace isp
