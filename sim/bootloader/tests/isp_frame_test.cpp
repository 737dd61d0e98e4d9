/*
 * Pins the byte layout of frames and their yEnc lines against known values, then checks that
 * encoding and decoding are inverse and that damaged or wrongly sized frames are noticed.
 */
#include "isp_frame.h"

#include <gtest/gtest.h>

namespace bootloader {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(IspFrame, KnownFramesAndTheirYencLines) {
  struct Case {
    uint16_t code;
    Bytes bytes;
    Bytes line;
  } cases[] = {
      {kCodeClose, {0x03, 0x05, 0x00, 0x00, 0xFD, 0xFA},
       {0x3D, 0x47, 0x2D, 0x2F, 0x2A, 0x2A, 0x27, 0x24, 0x0D}},
      {kCodeProbe, {0x0E, 0x05, 0x00, 0x00, 0xF2, 0xFA},
       {0x3D, 0x47, 0x38, 0x2F, 0x2A, 0x2A, 0x1C, 0x24, 0x0D}},
      {kCodeYenc, {0x04, 0x05, 0x00, 0x00, 0xFC, 0xFA}, {}},
  };
  for (const auto& c : cases) {
    auto f = MakeFrame(c.code, {0});
    EXPECT_EQ(FrameBytes(f), c.bytes) << std::hex << c.code;
    // The words of a right frame add up to zero in 16 bits: 0x0503 + 0x0000 + 0xFAFD = 0x10000.
    EXPECT_TRUE(SumIsRight(f));
    if (!c.line.empty()) {
      EXPECT_EQ(YencLine(c.bytes), c.line) << std::hex << c.code;
    }
  }
}

TEST(IspFrame, YencEscapesTheFiveCriticalValuesAndDecodesBack) {
  // After the offset of 42 these land on NUL, TAB, LF, CR and '='.
  const Bytes critical = {0xD6, 0xDF, 0xE0, 0xE3, 0x13};
  // An escape is '=' followed by the offset value plus 64: 0xD6 becomes 0x00, sent as 0x3D 0x40.
  const Bytes escaped = {0x3D, 0x40, 0x3D, 0x49, 0x3D, 0x4A, 0x3D, 0x4D, 0x3D, 0x7D};
  Bytes line = YencLine(critical, 'G');
  EXPECT_EQ(Bytes(line.begin() + 2, line.end() - 1), escaped);

  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  Bytes enc = YencLine(all, 'H');
  EXPECT_EQ(enc[1], 'H');
  EXPECT_EQ(enc.size(), 2 + 256 + 5 + 1u);  // five escapes
  // Skips '=' and the channel in front and the CR behind, three bytes in all.
  EXPECT_EQ(YencDecode(enc.data() + 2, enc.size() - 3), all);
}

TEST(IspFrame, ParseFrameNeedsTheLengthOfWordZero) {
  Bytes b = FrameBytes(MakeFrame(kCodeRead, {0}));
  EXPECT_TRUE(ParseFrame(b.data(), b.size()));
  EXPECT_FALSE(ParseFrame(b.data(), b.size() - 2));
  b.push_back(0);
  b.push_back(0);
  EXPECT_FALSE(ParseFrame(b.data(), b.size()));
  auto full = MakeFrame(kCodeData, std::vector<uint16_t>(16, 0xABCD));
  EXPECT_EQ(full.size(), 18u);
  // The top digit is the number of parameter words less one: F for sixteen here, 0 for the single
  // word in 0x050E.
  EXPECT_EQ(full[0], 0xF501);
  EXPECT_TRUE(SumIsRight(full));
  full[5] ^= 1;
  EXPECT_FALSE(SumIsRight(full));
}

}  // namespace
}  // namespace bootloader
