// yEnc as the scaler's boot loader speaks it, written out once for the
// test rigs and fuzzers so they can read what travels on the line without
// trusting the code under test: every byte travels as byte + 42, and those
// that would then be NUL, TAB, LF, CR or '=' travel as '=' followed by the
// value + 64. A line is '=', a channel letter ('G', 'H'), the encoded
// bytes and CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace testsupport::yenc {

using Bytes = std::vector<uint8_t>;

inline bool Escaped(uint8_t travelling) {
  return travelling == 0x00 || travelling == '\t' || travelling == '\n' || travelling == '\r' ||
         travelling == '=';
}

// `bytes` as one line on `channel`.
inline Bytes Line(const Bytes& bytes, char channel = 'G') {
  Bytes line{'=', static_cast<uint8_t>(channel)};
  for (uint8_t b : bytes) {
    const uint8_t e = static_cast<uint8_t>(b + 42);
    if (Escaped(e)) {
      line.push_back('=');
      line.push_back(static_cast<uint8_t>(e + 64));
    } else {
      line.push_back(e);
    }
  }
  line.push_back('\r');
  return line;
}

struct Decoded {
  Bytes bytes;
  size_t used = 0;           // encoded bytes read
  bool cut = false;          // it ended on an escape with no byte after it
};

// Decodes the `n` encoded bytes at `p` (what stands between the channel
// letter and the CR), or only as many as give `want` bytes. A CR is decoded
// like any other byte: the caller says where the line ends.
inline Decoded Decode(const uint8_t* p, size_t n,
                      size_t want = std::numeric_limits<size_t>::max()) {
  Decoded d;
  size_t i = 0;
  for (; i < n && d.bytes.size() < want; ++i) {
    if (p[i] != '=') {
      d.bytes.push_back(static_cast<uint8_t>(p[i] - 42));
    } else if (i + 1 < n) {
      d.bytes.push_back(static_cast<uint8_t>(p[++i] - 64 - 42));
    } else {
      d.cut = true;
    }
  }
  d.used = i;
  return d;
}

// The bytes of a whole line ('=', channel, body, CR); `ok` false when it
// is no such line or its body ends on a lone escape.
struct LineContent {
  char channel = 0;
  Bytes bytes;
  bool ok = false;
};

inline LineContent ReadLine(const Bytes& line) {
  LineContent c;
  if (line.size() < 3 || line[0] != '=' || line.back() != '\r') return c;
  c.channel = static_cast<char>(line[1]);
  Decoded d = Decode(line.data() + 2, line.size() - 3);
  c.bytes = std::move(d.bytes);
  c.ok = !d.cut;
  return c;
}

}  // namespace testsupport::yenc
