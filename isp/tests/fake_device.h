// Test doubles: a clock that only moves when the fake port reads, and a
// port whose answers come from a small scripted boot loader. The boot
// loader's frame code is written here on its own and its yEnc lines are the
// tests' own codec's (tests/support/yenc.h), so the tool's encoder and
// decoder are checked against an independent peer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isp/port.h"
#include "tests/support/yenc.h"

namespace isp::testing {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

class FakeClock : public Clock {
 public:
  int64_t Now() override { return now; }
  int64_t now = 1'000'000'000;
};

inline Bytes ToBytes(const Words& w) {
  Bytes b;
  for (uint16_t x : w) {
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
  }
  return b;
}

inline Words ToWords(const Bytes& b) {
  Words w;
  for (size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
  return w;
}

// Appends the zero-sum checksum word.
inline Words WithSum(Words w) {
  uint16_t s = 0;
  for (uint16_t x : w) s = static_cast<uint16_t>(s + x);
  w.push_back(static_cast<uint16_t>(0x10000 - s));
  return w;
}

// The boot loader's yEnc lines, in the tests' own codec.
inline Bytes YencLine(const Bytes& frame, char channel = 'G') {
  return testsupport::yenc::Line(frame, channel);
}

// Decodes "=G...CR"; empty when the line is not of that form.
inline Bytes UnYenc(const Bytes& line) {
  const testsupport::yenc::LineContent c = testsupport::yenc::ReadLine(line);
  return c.ok && c.channel == 'G' ? c.bytes : Bytes{};
}

struct FakeRead {
  ReadKind kind = ReadKind::Data;
  Bytes bytes;
};

class FakePort : public Port {
 public:
  explicit FakePort(FakeClock& c) : clock(c) {}

  bool Open(const std::string& name, unsigned baud) override {
    opened_name = name;
    opened_baud = baud;
    is_open = open_ok;
    return open_ok;
  }
  void Close() override {
    is_open = false;
    ++closes;
  }
  void Write(const uint8_t* data, size_t len) override {
    writes.emplace_back(data, data + len);
    if (on_write) on_write(writes.back());
  }
  ReadOutcome Read(uint8_t* buf, size_t cap) override {
    ++read_calls;
    if (reads.empty()) {
      if (endless) {
        for (size_t i = 0; i < cap; ++i) buf[i] = 'A';
        clock.now += 10'000;  // 1 ms
        return {ReadKind::Data, cap};
      }
      clock.now += 200'000;  // 20 ms without a byte
      return {ReadKind::Nothing, 0};
    }
    FakeRead r = std::move(reads.front());
    reads.pop_front();
    // Bytes that wait are taken at once; a scripted quiet read takes its
    // 20 ms.
    clock.now += r.kind == ReadKind::Nothing ? 200'000 : 100;
    if (r.kind != ReadKind::Data) return {r.kind, 0};
    size_t n = r.bytes.size() < cap ? r.bytes.size() : cap;
    for (size_t i = 0; i < n; ++i) buf[i] = r.bytes[i];
    if (n < r.bytes.size()) reads.push_front({ReadKind::Data, Bytes(r.bytes.begin() + n, r.bytes.end())});
    return {ReadKind::Data, n};
  }

  void Queue(Bytes b) { reads.push_back({ReadKind::Data, std::move(b)}); }

  FakeClock& clock;
  std::function<void(const Bytes&)> on_write;
  std::deque<FakeRead> reads;
  std::vector<Bytes> writes;
  bool endless = false;
  bool open_ok = true;
  bool is_open = false;
  int closes = 0;
  int read_calls = 0;
  std::string opened_name;
  unsigned opened_baud = 0;
};

// A boot loader behind a FakePort. It answers a frame in the encoding it
// arrived in, when that encoding is enabled, and keeps SRAM and flash.
class FakeBootLoader {
 public:
  explicit FakeBootLoader(FakePort& p) : port(p) {
    port.on_write = [this](const Bytes& b) { OnWrite(b); };
  }

  // Configuration.
  bool raw = true;              // answers RAW frames (with the probe echo)
  bool yenc = true;             // answers yEnc lines
  int silent_probes = 0;        // probes ignored before the first answer
  std::set<int> drop_data;      // 1-based data frames lost: neither stored nor answered
  std::set<int> drop_answers;   // 1-based data frames stored, their answers lost
  std::set<int> doubled_answers;  // 1-based data frames answered twice, in two reads
  int bad_reads = 0;            // next reads of a verification answer wrong
  bool refuse_flash = false;    // status 2 on the flash set-up
  bool split = false;           // each answer arrives over two reads
  // The answer to this data frame (1-based) comes late: after
  // `late_quiet_reads` quiet reads, or, with -1, only just before the answer
  // to the next frame (the device was busy with it).
  int late_data = 0;
  int late_quiet_reads = -1;
  // Answers as the emulator does: status 0 in word 0, the command code
  // echoed in word 1 (reads excepted). Otherwise both words are zero.
  bool echo_code = false;
  // Data frames (1-based) answered with a status other than 0: the frame
  // is not stored.
  std::map<int, uint16_t> unstored_status;
  // A status other than 0 in every data frame's answer, the frame stored:
  // the boot loader's own meaning, which fails nothing.
  uint16_t stored_status = 0;
  // Data frames (1-based) whose answer carries this word 1 instead.
  std::map<int, uint16_t> data_word1;
  // A repeated set-up (one for the operation and device in force) is
  // acknowledged, but the position stays where the last frame left it.
  bool keep_position = false;
  // Reads (1-based, over the run) whose answer arrives with a wrong
  // checksum; the block was read all the same, the position moves on.
  std::set<int> damaged_reads;
  // Devices that put something else in word 1 of their answers (reads
  // excepted): the running number of the answer (from 0, probes included),
  // or a data answer's block number (its position / 32) and a set-up's
  // start block.
  bool number_answers = false;
  bool number_blocks = false;

  // What happened.
  std::vector<Words> frames;    // every command received, decoded
  std::vector<bool> as_yenc;    // its encoding
  std::map<int, Bytes> memory;  // device number -> content (0 = SRAM)
  int data_frames = 0;
  int probes = 0;
  int reads = 0;

  FakePort& port;

 private:
  uint16_t op_ = 0, device_ = 0;
  uint32_t pos_ = 0;
  uint32_t start_ = 0, end_ = 0;  // the transfer the set-ups named
  Bytes held_;        // a late answer waiting for the next one
  uint32_t answers_ = 0;

  void OnWrite(const Bytes& b) {
    bool is_yenc = !b.empty() && b[0] == '=';
    Bytes frame = is_yenc ? UnYenc(b) : b;
    Words w = ToWords(frame);
    if (w.empty() || w.size() != (w[0] >> 12) + 3u) return;
    frames.push_back(w);
    as_yenc.push_back(is_yenc);
    if (is_yenc ? !yenc : !raw) return;
    const uint32_t block = pos_ / 32;  // before a data frame moves it on
    Words answer = Handle(w);
    if (answer.empty()) return;
    const uint16_t code = w[0] & 0xFFF;
    if (code != 0x639 && number_answers) answer[1] = static_cast<uint16_t>(answers_);
    if (number_blocks && code == 0x501) answer[1] = static_cast<uint16_t>(block);
    if (number_blocks && code == 0x502) answer[1] = static_cast<uint16_t>(pos_ / 32);
    if (code == 0x501 && data_word1.count(data_frames)) answer[1] = data_word1.at(data_frames);
    ++answers_;
    Bytes out = ToBytes(WithSum(answer));
    if (code == 0x639 && damaged_reads.count(reads)) out[out.size() - 1] ^= 0x01;
    if (is_yenc) out = YencLine(out);
    if (!held_.empty()) {
      port.Queue(held_);
      held_.clear();
    }
    if ((w[0] & 0xFFF) == 0x501 && data_frames == late_data) {
      if (late_quiet_reads < 0) {
        held_ = out;
        return;
      }
      for (int i = 0; i < late_quiet_reads; ++i) port.reads.push_back({ReadKind::Nothing, {}});
    }
    if (code == 0x501 && doubled_answers.count(data_frames)) port.Queue(out);
    if (split) {
      size_t half = out.size() / 2;
      port.Queue(Bytes(out.begin(), out.begin() + half));
      port.Queue(Bytes(out.begin() + half, out.end()));
    } else {
      port.Queue(out);
    }
  }

  Words Done(uint16_t code) const {
    if (echo_code) return {0x0000, code};
    return {0x0000, 0};
  }

  void Store(const Words& w) {
    Bytes& mem = memory[device_];
    if (mem.size() < pos_ + 32) mem.resize(pos_ + 32, 0xFF);  // erased
    for (size_t i = 0; i < 16; ++i) {
      mem[pos_ + 2 * i] = static_cast<uint8_t>(w[1 + i]);
      mem[pos_ + 2 * i + 1] = static_cast<uint8_t>(w[1 + i] >> 8);
    }
    pos_ += 32;
  }

  Words Handle(const Words& w) {
    uint16_t code = w[0] & 0xFFF;
    switch (code) {
      case 0x50E:
        if (++probes <= silent_probes) return {};
        return {echo_code ? uint16_t{0} : uint16_t{0x050E}, 0x050E};
      case 0x504:
      case 0x503: return {};
      case 0x502: {
        // A set-up inside the transfer in force (the one before a repeated
        // frame or read) moves its position only; any other starts a
        // transfer that ends at start + length.
        const uint32_t start = w[3] | (static_cast<uint32_t>(w[4]) << 16);
        const uint32_t length = w[5] | (static_cast<uint32_t>(w[6]) << 16);
        const bool repeat = op_ == w[1] && device_ == w[2] && start > start_ && start <= end_;
        op_ = w[1];
        device_ = w[2];
        if (!repeat) {
          start_ = start;
          end_ = start + length;
        }
        if (!(keep_position && repeat)) pos_ = start;
        if (op_ == 0x0100 && refuse_flash) return {0x0002, echo_code ? uint16_t{0x0502} : uint16_t{0}};
        return Done(0x502);
      }
      case 0x501: {
        ++data_frames;
        if (drop_data.count(data_frames)) return {};
        if (unstored_status.count(data_frames)) return {unstored_status.at(data_frames), 0};
        Store(w);
        if (drop_answers.count(data_frames)) return {};
        if (stored_status) return {stored_status, 0};
        return Done(0x501);
      }
      case 0x639: {
        ++reads;
        Bytes& mem = memory[device_];
        uint32_t step = op_ == 0x0300 ? 1024 : 32;
        if (mem.size() < pos_ + step) mem.resize(pos_ + step, 0xFF);
        Words answer;
        if (op_ == 0x0300) {
          // The sum covers the image's words only.
          uint32_t len = end_ > pos_ ? std::min(step, end_ - pos_) : 0;
          uint16_t s = 0;
          for (uint32_t i = 0; i + 1 < len; i += 2) s = static_cast<uint16_t>(s + (mem[pos_ + i] | (mem[pos_ + i + 1] << 8)));
          answer = {0x0639, s};
        } else {
          answer = {0xF639};
          for (uint32_t i = 0; i < step; i += 2) answer.push_back(static_cast<uint16_t>(mem[pos_ + i] | (mem[pos_ + i + 1] << 8)));
        }
        if (bad_reads > 0) {
          --bad_reads;
          answer[1] ^= 0x0101;
        }
        pos_ += step;
        return answer;
      }
    }
    return {};
  }
};

}  // namespace isp::testing
