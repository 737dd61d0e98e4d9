/*
 * Keeps the port of the run behind port_open: reads and writes reach it only between a successful
 * OpenPort and ClosePort, and a write outside that span is dropped silently. Received bytes land
 * in the shared ctx.chunk, so they must be used before the next read.
 */
#include "isp/serial_link.h"

#include "isp/isp_context.h"

namespace isp {

void OpenPort(IspContext& ctx) {
  if (!ctx.port.Open(ctx.settings.port_name, ctx.settings.baud)) {
    ctx.console.Write("Could not open serial port!\n");
    // port_open is still false, so the later ClosePort leaves the port alone.
    throw FatalExit{kStatusFatal};
  }
  ctx.port_open = true;
  ctx.console.Write("Serial port opened...\n");
}

void ClosePort(IspContext& ctx) {
  if (ctx.port_open) ctx.port.Close();
  ctx.port_open = false;
}

void WritePort(IspContext& ctx, const uint8_t* data, size_t len) {
  if (ctx.port_open) ctx.port.Write(data, len);
}

PortReadResult ReadPort(IspContext& ctx) {
  PortReadResult r;
  if (!ctx.port_open) return r;
  ReadOutcome o = ctx.port.Read(ctx.chunk, kChunkSize);
  switch (o.kind) {
    case ReadKind::Data:
      // Data with a count of 0 becomes Nothing, so PortRead::Data means at least one byte.
      r.kind = o.count > 0 ? PortRead::Data : PortRead::Nothing;
      // Held to the size of chunk: a reported 2000 becomes 1024.
      r.count = o.count > kChunkSize ? kChunkSize : o.count;
      break;
    case ReadKind::Nothing: r.kind = PortRead::Nothing; break;
    case ReadKind::Failed: r.kind = PortRead::Failed; break;
    case ReadKind::HangUp: r.kind = PortRead::HangUp; break;
    case ReadKind::Stopped: r.kind = PortRead::Stopped; break;
  }
  return r;
}

}  // namespace isp
