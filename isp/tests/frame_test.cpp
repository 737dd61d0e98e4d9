/*
 * Checks command frames as 16-bit words, then their yEnc form on the line, against fixed values
 * and the fake device's own encoder. Encode yields a whole line, while Decode takes only the
 * payload between "=G" and the carriage return.
 */
#include "isp/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_device.h"

namespace isp {
namespace {

using testing::Bytes;

// The buffer allows for every byte being escaped, plus the two lead bytes and the final CR, so a
// frame may hold at most kFrameBytes.
Bytes Encode(const Bytes& frame) {
  uint8_t out[3 + 2 * kFrameBytes];
  size_t n = YencEncode(frame.data(), frame.size(), out);
  return Bytes(out, out + n);
}

// Decoding never lengthens the data, so the input's size is enough room before trimming to the
// returned count.
Bytes Decode(const Bytes& encoded) {
  std::vector<uint8_t> out(encoded.size());
  out.resize(YencDecode(encoded.data(), encoded.size(), out.data()));
  return out;
}

TEST(FrameTest, FixedCommandsCarryZeroSumChecksums) {
  struct Case {
    uint16_t word0;
    uint16_t sum;
  } cases[] = {{ISP_PROBE, 0xfaf2}, {ISP_YENC, 0xfafc}, {ISP_CLOSE, 0xfafd}};
  for (const Case& c : cases) {
    Frame f = MakeCommand(c.word0);
    EXPECT_EQ(FrameLength(f[0]), 3u);
    // Word 1 is zero, so for the probe 0x050E + 0xFAF2 = 0x10000, which is zero in 16 bits.
    EXPECT_EQ(FrameSum(f.data(), 2), c.sum) << std::hex << c.word0;
  }
  // Longest frame: 18 words, all adding up to zero.
  Frame setup = MakeSetup(OP_WRITE_FLASH, 7, 0x12345678, 0x00495000);
  // The top four bits plus 3 give the length, checksum included: 0x5502 gives 5 + 3 = 8.
  EXPECT_EQ(FrameLength(setup[0]), 8u);
  EXPECT_EQ((std::vector<uint16_t>(setup.begin(), setup.begin() + 7)),
            (std::vector<uint16_t>{0x5502, 0x0100, 0x0007, 0x5678, 0x1234, 0x5000, 0x0049}));
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
  Frame data = MakeData(bytes);
  EXPECT_EQ(FrameLength(data[0]), 18u);
  EXPECT_EQ(data[1], 0x0100);
  EXPECT_EQ(data[16], 0x1f1e);
  data[17] = FrameSum(data.data(), 17);
  uint16_t total = 0;
  for (uint16_t w : data) total = static_cast<uint16_t>(total + w);
  EXPECT_EQ(total, 0);
}

TEST(FrameTest, YencLinesOfTheFixedCommands) {
  EXPECT_EQ(Encode({0x03, 0x05, 0x00, 0x00, 0xFD, 0xFA}),
            (Bytes{0x3D, 0x47, 0x2D, 0x2F, 0x2A, 0x2A, 0x27, 0x24, 0x0D}));
  EXPECT_EQ(Encode({0x0E, 0x05, 0x00, 0x00, 0xF2, 0xFA}),
            (Bytes{0x3D, 0x47, 0x38, 0x2F, 0x2A, 0x2A, 0x1C, 0x24, 0x0D}));
}

TEST(FrameTest, YencEscapesAfterTheOffset) {
  // Bytes whose +42 is 00, 09, 0A, 0D, 3D travel as '=' and (e + 64).
  struct Case {
    uint8_t byte;
    Bytes wire;
  } cases[] = {
      {0xD6, {0x3D, 0x40}}, {0xDF, {0x3D, 0x49}}, {0xE0, {0x3D, 0x4A}},
      {0xE3, {0x3D, 0x4D}}, {0x13, {0x3D, 0x7D}}, {0xD5, {0xFF}},
      {0x00, {0x2A}},       {0xFF, {0x29}},
  };
  for (const Case& c : cases) {
    // 0x13 + 42 is 0x3D, so it travels as 3D 7D; 0xFF wraps to 0x29 and needs no escape.
    Bytes line = Encode({c.byte});
    Bytes expected{'=', 'G'};
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    expected.push_back('\r');
    EXPECT_EQ(line, expected) << int(c.byte);
    EXPECT_EQ(Decode(c.wire), Bytes{c.byte}) << int(c.byte);
  }
}

TEST(FrameTest, YencRoundTripOfEveryByteAndAgainstThePeer) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Steps of 36 bytes match the longest frame, 18 words; the last piece holds only 256 - 252 = 4
  // bytes.
  for (size_t start = 0; start < 256; start += 36) {
    Bytes frame(all.begin() + start, all.begin() + std::min<size_t>(start + 36, 256));
    Bytes line = Encode(frame);
    EXPECT_EQ(line, testing::YencLine(frame));
    EXPECT_EQ(Decode(Bytes(line.begin() + 2, line.end() - 1)), frame);
  }
  // An escape with nothing after it yields nothing.
  EXPECT_EQ(Decode({0x2B, '='}), Bytes{0x01});
}

}  // namespace
}  // namespace isp
