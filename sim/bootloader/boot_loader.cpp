#include "boot_loader.h"

#include <algorithm>

namespace bootloader {
namespace {

// A host line is at most '=' 'G' + 36 escaped bytes; anything much longer
// is noise and is thrown away at its CR.
constexpr size_t kMaxLine = 160;

bool FlashDevice(uint16_t d) { return d >= 1 && d <= 7 && d != 6; }

}  // namespace

BootLoader::BootLoader(Options options)
    : options_(options),
      bad_reads_left_(options.faults.bad_read_times),
      damaged_reads_left_(options.faults.damaged_read_times) {
  for (auto& f : flash_) f = std::make_unique<Memory>(0xFF);
  rx_.reserve(kMaxLine);
}

void BootLoader::Receive(uint8_t b, std::vector<uint8_t>& out) {
  if (hung_up_) return;
  switch (rx_state_) {
    case RxState::Idle:
      // Bare frames start with the low byte of a command code, never with
      // '='; a CR or LF between frames is line noise.
      if (b == '=') {
        rx_state_ = RxState::Line;
        rx_.clear();
        rx_overflow_ = false;
      } else if (b != '\r' && b != '\n') {
        rx_state_ = RxState::Raw;
        rx_.assign(1, b);
      }
      return;
    case RxState::Raw: {
      rx_.push_back(b);
      if (rx_.size() < 2) return;
      size_t need = FrameWords(static_cast<uint16_t>(rx_[0] | (rx_[1] << 8))) * 2;
      if (rx_.size() < need) return;
      rx_state_ = RxState::Idle;
      auto f = ParseFrame(rx_.data(), rx_.size());
      if (!f || !SumIsRight(*f)) {
        ++counters_.bad_frames;
        return;
      }
      // Bare frames count only while the link has not gone over to yEnc.
      if (options_.start == StartEncoding::YencOnly || yenc_link_) return;
      OnFrame(*f, Enc::Raw, out);
      return;
    }
    case RxState::Line: {
      if (b != '\r') {
        if (rx_.size() < kMaxLine) rx_.push_back(b);
        else rx_overflow_ = true;
        return;
      }
      rx_state_ = RxState::Idle;
      if (rx_overflow_ || rx_.size() < 1 || rx_[0] != 'G') {
        ++counters_.bad_frames;
        return;
      }
      std::vector<uint8_t> bytes = YencDecode(rx_.data() + 1, rx_.size() - 1);
      auto f = ParseFrame(bytes.data(), bytes.size());
      if (!f || !SumIsRight(*f)) {
        ++counters_.bad_frames;
        return;
      }
      OnFrame(*f, Enc::Yenc, out);
      return;
    }
  }
}

void BootLoader::LineIdle() {
  if (rx_state_ != RxState::Idle) ++counters_.bad_frames;
  rx_state_ = RxState::Idle;
  rx_.clear();
}

void BootLoader::OnFrame(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out) {
  ++counters_.frames;
  const Faults& fl = options_.faults;
  if (fl.lost_frame.Hits(counters_.frames)) return;
  uint16_t code = f[0] & 0x0FFF;
  const bool awaited = code == kCodeSetup || code == kCodeData || code == kCodeRead;
  if (fl.late_frame_at != 0 && counters_.frames == fl.late_frame_at && awaited)
    response_delay_ms_ = std::max(response_delay_ms_, fl.late_frame_ms);
  last_code_ = code;
  switch (code) {
    case kCodeProbe:
      ++counters_.probes;
      if (counters_.probes < options_.faults.answer_from_probe) return;
      Reply(kStatusOk, kCodeProbe, enc, out);
      return;
    case kCodeYenc:
      Reply(kStatusOk, kCodeYenc, enc, out);
      yenc_link_ = true;
      return;
    case kCodeClose:
      // The boot loader hands over to the firmware: no answer. The next
      // session starts from the power-on state (memories are kept).
      ++counters_.closes;
      yenc_link_ = false;
      session_ = Session{};
      return;
    case kCodeSetup:
      OnSetup(f, enc, out);
      return;
    case kCodeData:
      OnData(f, enc, out);
      return;
    case kCodeRead:
      OnRead(enc, out);
      return;
    default:
      Reply(kStatusError, code, enc, out);
      return;
  }
}

void BootLoader::Respond(std::vector<uint16_t> frame, Enc enc, bool data_response,
                         std::vector<uint8_t>& out) {
  const Faults& fl = options_.faults;
  if (fl.silent) return;
  uint64_t n = counters_.data_frames;
  uint8_t channel = 'G';
  if (data_response) {
    if (fl.drop.Hits(n)) return;
    if (fl.late_at != 0 && n == fl.late_at) response_delay_ms_ = fl.late_ms;
    if (fl.bad_checksum.Hits(n)) frame.back() ^= 0x0001;
    if (fl.wrong_channel.Hits(n)) channel = 'H';
  }
  ++counters_.responses;
  std::vector<uint8_t> bytes = FrameBytes(frame);
  if (enc == Enc::Raw) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else {
    std::vector<uint8_t> line = YencLine(bytes, channel);
    out.insert(out.end(), line.begin(), line.end());
  }
}

Memory* BootLoader::Target(uint16_t op, uint16_t device) {
  switch (op) {
    case kOpWriteSram: return &sram_;
    case kOpWriteFlash:
      return FlashDevice(device) ? flash_[device - 1u].get() : nullptr;
    case kOpReadData:
    case kOpReadSum:
      if (device == 0) return &sram_;
      return FlashDevice(device) ? flash_[device - 1u].get() : nullptr;
    default: return nullptr;
  }
}

void BootLoader::OnSetup(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out) {
  ++counters_.setups;
  if (f.size() != 8) {  // N = 5: operation, device, start (2 words), length (2)
    Reply(kStatusError, kCodeSetup, enc, out);
    return;
  }
  uint16_t op = f[1], device = f[2];
  uint64_t start = f[3] | (uint64_t{f[4]} << 16);
  uint64_t length = f[5] | (uint64_t{f[6]} << 16);
  bool known = op == kOpWriteSram || op == kOpWriteFlash || op == kOpReadData || op == kOpReadSum;
  if (!known) {
    session_ = Session{};
    Reply(kStatusError, kCodeSetup, enc, out);
    return;
  }
  Memory* m = Target(op, device);
  if (!m || (op == kOpWriteFlash && options_.faults.refuse_flash_setup)) {
    session_ = Session{};
    Reply(kStatusRefused, kCodeSetup, enc, out);
    return;
  }
  // A set-up for the same operation and device that starts inside the
  // running transfer only repositions it: the host sends one before it
  // repeats a frame, with the whole size as its length. Its end stays, so
  // its length is not held against the capacity.
  bool reposition = session_.active && session_.op == op && session_.device == device &&
                    start >= session_.start && start <= session_.end;
  if (!reposition && start + length > m->capacity()) {
    session_ = Session{};
    Reply(kStatusError, kCodeSetup, enc, out);
    return;
  }
  if (reposition) {
    if (!options_.faults.keep_position) session_.pos = start;
  } else {
    session_ = Session{true, op, device, start, start + length, start};
    if (op == kOpWriteFlash) ++counters_.flash_sessions;
  }
  Reply(kStatusOk, kCodeSetup, enc, out);
}

void BootLoader::OnData(const std::vector<uint16_t>& f, Enc enc, std::vector<uint8_t>& out) {
  ++counters_.data_frames;
  if (options_.faults.hang_up_at_data_frame != 0 &&
      counters_.data_frames == options_.faults.hang_up_at_data_frame) {
    hung_up_ = true;
    return;
  }
  if (options_.faults.lose.Hits(counters_.data_frames)) return;  // as if never received
  bool writing = session_.active && (session_.op == kOpWriteSram || session_.op == kOpWriteFlash);
  if (f.size() != 18 || !writing) return;  // nothing to write into: let the host retry
  if (options_.faults.unstored.Hits(counters_.data_frames)) {
    Respond(MakeFrame(kStatusError, {kCodeData}), enc, true, out);
    return;
  }
  uint8_t bytes[32];
  for (size_t i = 0; i < 16; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(f[1 + i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(f[1 + i] >> 8);
  }
  // Filler beyond the end of the transfer is not stored.
  if (session_.pos < session_.end) {
    uint64_t n = std::min<uint64_t>(32, session_.end - session_.pos);
    if (session_.op == kOpWriteFlash) FlipCompensating(bytes, n);
    Memory* m = Target(session_.op, session_.device);
    m->Write(session_.pos, bytes, n);
    const auto& flip = options_.faults.flip_flash_offset;
    if (flip && session_.op == kOpWriteFlash && *flip >= session_.pos && *flip < session_.pos + n) {
      uint8_t bad = static_cast<uint8_t>(~m->At(*flip));
      m->Write(*flip, &bad, 1);
    }
  }
  session_.pos += 32;
  if (session_.op == kOpWriteFlash) ++counters_.flash_data_frames;
  Respond(MakeFrame(kStatusOk, {kCodeData}), enc, true, out);
}

void BootLoader::FlipCompensating(uint8_t* bytes, uint64_t n) const {
  const auto& off = options_.faults.compensating_flips_offset;
  if (!off || *off < session_.pos || *off >= session_.pos + n) return;
  auto word = [&](uint64_t i) { return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  auto put = [&](uint64_t i, uint16_t w) {
    bytes[2 * i] = static_cast<uint8_t>(w);
    bytes[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  };
  const uint64_t a = (*off - session_.pos) / 2, words = n / 2;
  if (a >= words) return;  // the offset is the odd last byte: no whole word
  // A bit that the word at the offset and another word hold differently:
  // setting it in one and clearing it in the other keeps the sum.
  for (unsigned bit = 0; bit < 16; ++bit) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    for (uint64_t b = 0; b < words; ++b) {
      if (b == a || (word(a) & mask) == (word(b) & mask)) continue;
      put(a, static_cast<uint16_t>(word(a) ^ mask));
      put(b, static_cast<uint16_t>(word(b) ^ mask));
      return;
    }
  }
}

bool BootLoader::DamagedReadHere(uint64_t from, uint64_t to) {
  const auto& off = options_.faults.damaged_read_offset;
  if (!off || damaged_reads_left_ == 0 || *off < from || *off >= to) return false;
  --damaged_reads_left_;
  return true;
}

bool BootLoader::BadReadHere(uint64_t from, uint64_t to) {
  const auto& off = options_.faults.bad_read_offset;
  if (!off || bad_reads_left_ == 0 || *off < from || *off >= to) return false;
  --bad_reads_left_;
  return true;
}

void BootLoader::OnRead(Enc enc, std::vector<uint8_t>& out) {
  ++counters_.reads;
  bool reading = session_.active && (session_.op == kOpReadData || session_.op == kOpReadSum);
  if (!reading) return;
  const Memory& m = *Target(session_.op, session_.device);
  uint64_t p = session_.pos;
  if (session_.op == kOpReadData) {
    std::vector<uint16_t> words(16);
    for (size_t i = 0; i < 16; ++i)
      words[i] = static_cast<uint16_t>(m.At(p + 2 * i) | (m.At(p + 2 * i + 1) << 8));
    if (BadReadHere(p, p + 32)) words[(*options_.faults.bad_read_offset - p) / 2] ^= 0x5A5A;
    session_.pos += 32;
    std::vector<uint16_t> answer = MakeFrame(kStatusOk, words);
    if (DamagedReadHere(p, p + 32)) answer.back() ^= 0x0001;
    Respond(answer, enc, false, out);
    return;
  }
  // Sum of the block's whole words; the block ends with the transfer.
  uint64_t len = p < session_.end ? std::min<uint64_t>(1024, session_.end - p) : 0;
  uint16_t sum = 0;
  for (uint64_t i = 0; i + 1 < len; i += 2)
    sum = static_cast<uint16_t>(sum + (m.At(p + i) | (m.At(p + i + 1) << 8)));
  if (BadReadHere(p, p + 1024)) sum = static_cast<uint16_t>(sum + 1);
  session_.pos += 1024;
  std::vector<uint16_t> answer = MakeFrame(kStatusOk, {sum});
  if (DamagedReadHere(p, p + 1024)) answer.back() ^= 0x0001;
  Respond(answer, enc, false, out);
}

}  // namespace bootloader
