// Process-wide state of one run: settings, port, clock, console, link state
// and log. One value of it is passed to every step; a test makes a fresh one
// per case.
#pragma once

#include <cstdint>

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

// Whether the stale-answer rule of the exchange is in force (wire.cpp).
enum class EchoRule {
  Learning,  // fewer than kEchoesToTrust answers seen, every one echoed its command
  On,        // the device has shown that it echoes: an answer naming another command is stale
  Off,       // an answer did not echo its command: word 1 tells nothing for this run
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
  EchoRule echo_rule = EchoRule::Learning;
  int echoed_answers = 0;  // answers other than reads that echoed their command
  Frame sent = {};         // the last command frame sent, checksum included

  uint8_t chunk[kChunkSize] = {};
};

}  // namespace isp
