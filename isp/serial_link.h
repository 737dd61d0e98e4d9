// The one serial port of a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isp/port.h"

namespace isp {

struct IspContext;

// Opens the port named in the settings at their baud rate and prints
// "Serial port opened...\n"; on failure prints "Could not open serial
// port!\n" and ends the run with status 1.
void OpenPort(IspContext& ctx);
// Closes the port if open; a second call does nothing.
void ClosePort(IspContext& ctx);
void WritePort(IspContext& ctx, const uint8_t* data, size_t len);

enum class PortRead { Closed, Data, Nothing, Failed, HangUp, Stopped };
struct PortReadResult {
  PortRead kind = PortRead::Closed;
  size_t count = 0;  // bytes in ctx.chunk
};
// One read of up to 1024 bytes into ctx.chunk.
PortReadResult ReadPort(IspContext& ctx);

}  // namespace isp
