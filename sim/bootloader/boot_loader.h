// The scaler's serial boot loader as a byte-driven state machine: feed it the
// bytes that arrive on its line, and it hands back the bytes it sends. It
// has no clock and no I/O of its own, so it serves a pty driver loop, an
// in-process host, or a test with virtual time alike.
//
// Responses: word 0 carries N and a status in its code field (0 done,
// 1 error, 2 refused); word 1 echoes the command code, except for reads,
// whose words 1.. carry the data or the block sum. A response travels in the
// encoding of the command it answers. Frames with a wrong checksum, and
// commands the device cannot carry out (data without a write set-up, a read
// without a read set-up), get no response, so the host's retry takes over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "isp_frame.h"
#include "memory.h"

namespace bootloader {

enum class StartEncoding {
  Raw,       // answers bare frames until told to switch to yEnc lines
  YencOnly,  // ignores bare frames; answers yEnc lines only
};

// A run of damaged responses: the responses to data frames number `at`,
// at + 1, ... (counted from 1 over every data frame received, SRAM and
// flash alike), `times` of them. `at` = 0 turns the fault off.
struct DataFault {
  uint64_t at = 0;
  uint64_t times = 1;
  bool Hits(uint64_t frame) const { return at != 0 && frame >= at && frame - at < times; }
};

struct Faults {
  bool silent = false;             // never answers anything
  uint64_t answer_from_probe = 1;  // probes before this one (from 1) go unanswered
  DataFault drop;                  // the data is written, the response is lost
  DataFault lose;                  // the frame is lost: neither written nor answered
  // The response to data frame `late_at` (0: none) goes out `late_ms`
  // after the frame has arrived, past the host's response time-out; the
  // responses to the frames that follow wait behind it, in their order.
  uint64_t late_at = 0;
  uint64_t late_ms = 21'000;
  DataFault bad_checksum;          // the response's checksum word is wrong
  DataFault wrong_channel;         // a yEnc response on channel 'H'
  bool refuse_flash_setup = false; // flash set-ups answered with status 2
  // A block read (data or sum) that covers this offset comes back damaged,
  // `bad_read_times` times.
  std::optional<uint32_t> bad_read_offset;
  uint64_t bad_read_times = 1;
  uint64_t hang_up_at_data_frame = 0;  // drops the line instead of answering it
  // A bad flash cell: the byte at this offset of a flash device reads back
  // inverted once it has been written. The burn's answers are all right.
  std::optional<uint32_t> flip_flash_offset;
  // A frame damaged on the line so that its checksum still holds: the
  // flash data frame that covers this offset is stored with two bits
  // flipped in opposite directions, one in the word at the offset and one
  // in another word of the frame, so the sum of its words is unchanged (and
  // with it the frame's checksum and the block sum of its KiB). It is
  // answered as good. Only a read-back of the data shows it.
  std::optional<uint32_t> compensating_flips_offset;
  // The answer to a block read (data or sum) that covers this offset
  // travels with a wrong checksum, `damaged_read_times` times: the block
  // was read all the same and the position has moved on.
  std::optional<uint32_t> damaged_read_offset;
  uint64_t damaged_read_times = 1;
  // Data frames answered with status 1 and not stored.
  DataFault unstored;
  // A repeated set-up (one that only repositions the transfer in force) is
  // acknowledged, but the position stays where the last frame left it.
  bool keep_position = false;
  // Any frame, counted from 1 over every well-formed frame received
  // (probes, set-ups, data, reads, the close): lost before it is looked at.
  DataFault lost_frame;
  // The answer to frame `late_frame_at` (counted as above; 0: none) goes out
  // `late_frame_ms` after the frame; later answers wait behind it. Only a
  // set-up, a data frame or a read: the host awaits their answers, so one
  // past its time-out shows as a failed attempt. (A late answer to the
  // probe or the yEnc switch, whose answers the host does not await that
  // long, puts it one answer behind without a sign.)
  uint64_t late_frame_at = 0;
  uint64_t late_frame_ms = 21'000;
};

struct Options {
  StartEncoding start = StartEncoding::YencOnly;
  Faults faults;
};

struct Counters {
  uint64_t frames = 0;       // well-formed frames with a right checksum
  uint64_t bad_frames = 0;   // damaged frames and lines, thrown away
  uint64_t probes = 0;
  uint64_t setups = 0;
  uint64_t data_frames = 0;
  uint64_t flash_data_frames = 0;  // data frames written into a flash device
  uint64_t reads = 0;
  uint64_t closes = 0;
  uint64_t responses = 0;
  uint64_t flash_sessions = 0;  // fresh flash write set-ups (not repositions)
};

class BootLoader {
 public:
  explicit BootLoader(Options options = {});

  // Takes one received byte; appends the bytes of a response it completes.
  void Receive(uint8_t byte, std::vector<uint8_t>& out);
  void Receive(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n; ++i) Receive(data[i], out);
  }
  // The line has been quiet for a while: a partial frame is thrown away.
  void LineIdle();

  // True while a frame or line has started and not yet ended.
  bool receiving() const { return rx_state_ != RxState::Idle; }
  // The device has dropped the line (a hang-up fault): it takes nothing more.
  bool hung_up() const { return hung_up_; }
  bool yenc_link() const { return yenc_link_; }
  // True while a flash write set-up is in force.
  bool in_flash_write() const { return session_.active && session_.op == kOpWriteFlash; }
  // Code of the last well-formed frame (0 before the first).
  uint16_t last_code() const { return last_code_; }
  // How long the response that the last Receive() appended is to be held
  // back (the late-response fault), in milliseconds; 0 for no delay. Reading
  // it clears it.
  uint64_t TakeResponseDelayMs() {
    uint64_t d = response_delay_ms_;
    response_delay_ms_ = 0;
    return d;
  }
  const Counters& counters() const { return counters_; }
  const Options& options() const { return options_; }

  const Memory& sram() const { return sram_; }
  // Flash devices 1 to 7 (6 exists but is never accepted by a set-up).
  const Memory& flash(int device) const { return *flash_.at(static_cast<size_t>(device - 1)); }

 private:
  enum class RxState { Idle, Raw, Line };
  enum class Enc { Raw, Yenc };
  struct Session {
    bool active = false;
    uint16_t op = 0;
    uint16_t device = 0;
    uint64_t start = 0, end = 0, pos = 0;
  };

  void OnFrame(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out);
  void Respond(std::vector<uint16_t> frame, Enc enc, bool data_response,
               std::vector<uint8_t>& out);
  void Reply(uint16_t status, uint16_t code, Enc enc, std::vector<uint8_t>& out) {
    Respond(MakeFrame(status, {code}), enc, false, out);
  }
  void OnSetup(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out);
  void OnData(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out);
  void OnRead(Enc enc, std::vector<uint8_t>& out);
  Memory* Target(uint16_t op, uint16_t device);
  void FlipCompensating(uint8_t* bytes, uint64_t n) const;
  bool BadReadHere(uint64_t from, uint64_t to);
  bool DamagedReadHere(uint64_t from, uint64_t to);

  Options options_;
  RxState rx_state_ = RxState::Idle;
  std::vector<uint8_t> rx_;
  bool rx_overflow_ = false;
  bool yenc_link_ = false;
  bool hung_up_ = false;
  uint16_t last_code_ = 0;
  uint64_t bad_reads_left_;
  uint64_t damaged_reads_left_;
  uint64_t response_delay_ms_ = 0;
  Counters counters_;
  Session session_;
  Memory sram_{0x00};
  std::array<std::unique_ptr<Memory>, 7> flash_;
};

}  // namespace bootloader
