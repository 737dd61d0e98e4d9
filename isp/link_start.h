// Finding the boot loader's encoding, switching it to yEnc, and the closing
// command.
#pragma once

namespace isp {

struct IspContext;

enum class ProbeResult { None, Raw, Yenc };

// A RAW probe (accepted with the 0x50E echo in word 1), then a yEnc probe.
ProbeResult ProbeLink(IspContext& ctx);

// Probes twice at most with a 1 s time-out, reports the mode, tells the boot
// loader to use yEnc and leaves the link in yEnc with the 20 s time-out. No
// answer: "\nConnection timed out!\n" and the run ends with status 1.
void StartLink(IspContext& ctx);

// Sends the closing command without waiting for the device.
void CloseLink(IspContext& ctx);

}  // namespace isp
