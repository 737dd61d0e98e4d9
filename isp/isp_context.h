// Process-wide state of one run: settings, port, clock, console, link state
// and log. One value of it is passed to every step; a test makes a fresh one
// per case.
#pragma once

#include <cstdint>
#include <optional>

#include "isp/command_line.h"
#include "isp/console.h"
#include "isp/frame.h"
#include "isp/image_log.h"
#include "isp/port.h"

namespace isp {

enum class LinkMode { Raw, Yenc };

// Response time-outs in 100-ns units.
constexpr int64_t kTimeout20s = 200'000'000;
constexpr int64_t kTimeout1s = 10'000'000;
constexpr int64_t kTimeoutClose = 1;

// Receive assembly buffer. Its content carries over between receive steps
// and exchanges; it is emptied only when a response line or frame completes.
struct RxBuffer {
  static constexpr size_t kCapacity = 258;
  uint8_t data[kCapacity + 1] = {};  // plus a terminating zero in yEnc mode
  size_t count = 0;
};

// Ends the run from inside a step with the given process status; the run
// sequence catches it, releases the log and the port, and returns it.
struct FatalExit {
  int status;
};

// Signs that an answer may not belong to its frame, watched during the
// driver load and the burn (program_image.cpp): a failed attempt, an answer
// passed over, an answer with a status other than 0, an answer when none
// is awaited. A device's answers carry no promised echo of their command,
// so a late answer cannot be told from the awaited one; after trouble the
// burn checks what it burned.
struct TroubleWatch {
  bool on = false;
  uint32_t position = 0;          // the burn position of the frame in hand (0 before the burn)
  std::optional<uint32_t> first;  // the lowest position that saw trouble
  int seen = 0;                   // answers that may be out of place, noted so far
  int statuses = 0;               // answers with a status other than 0, noted so far
};

struct IspContext {
  IspContext(Port& p, Clock& c, Console& out) : port(p), clock(c), console(out) {}

  Port& port;
  Clock& clock;
  Console& console;

  RunSettings settings;
  bool port_open = false;

  LinkMode link_mode = LinkMode::Raw;
  int64_t reply_timeout = kTimeout20s;  // the response time-out of the link
  RxBuffer rx;                          // the receive assembly buffer
  LogFile log;                          // the protocol trace, log.txt
  TroubleWatch trouble;
  Frame sent = {};         // the last command frame sent, checksum included

  uint8_t chunk[kChunkSize] = {};
};

}  // namespace isp
