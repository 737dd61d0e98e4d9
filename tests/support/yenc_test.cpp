// The tests' own yEnc codec reads what the tool and the emulator write, and
// writes what they read: the rigs and fuzzers that rely on it would
// otherwise agree with a wrong codec under test.
#include "tests/support/yenc.h"

#include <gtest/gtest.h>

#include "isp/frame.h"
#include "sim/bootloader/isp_frame.h"

namespace testsupport::yenc {
namespace {

Bytes EveryByte() {
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  return all;
}

Bytes ToolLine(const Bytes& bytes) {
  Bytes line(3 + 2 * bytes.size());
  line.resize(isp::YencEncode(bytes.data(), bytes.size(), line.data()));
  return line;
}

TEST(TestYenc, EscapesExactlyTheFiveBytesThatCannotTravelAndDecodesBack) {
  const Bytes all = EveryByte();
  const Bytes line = Line(all, 'H');
  // 0xD6, 0xDF, 0xE0, 0xE3 and 0x13 land on NUL, TAB, LF, CR and '='.
  EXPECT_EQ(line.size(), 3 + 256 + 5u);
  EXPECT_EQ(line.front(), '=');
  EXPECT_EQ(line[1], 'H');
  EXPECT_EQ(line.back(), '\r');
  for (size_t i = 2; i + 1 < line.size(); ++i)
    for (uint8_t bad : {'\0', '\t', '\n', '\r'}) EXPECT_NE(line[i], bad) << i;
  const LineContent back = ReadLine(line);
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.channel, 'H');
  EXPECT_EQ(back.bytes, all);
}

TEST(TestYenc, AgreesWithTheToolAndTheEmulatorByteForByte) {
  const Bytes all = EveryByte();
  EXPECT_EQ(ToolLine(all), Line(all));
  EXPECT_EQ(bootloader::YencLine(all, 'H'), Line(all, 'H'));
  const Bytes line = Line(all);
  Bytes tool(all.size());
  tool.resize(isp::YencDecode(line.data() + 2, line.size() - 3, tool.data()));
  EXPECT_EQ(tool, all);
  EXPECT_EQ(bootloader::YencDecode(line.data() + 2, line.size() - 3), all);
}

TEST(TestYenc, DecodeStopsWhereAskedAndTellsALoneEscape) {
  const Bytes body = {'k', '=', 'J', 'l', '='};  // 0x41, an escaped 0xE0, 0x42, a lone '='
  Decoded two = Decode(body.data(), body.size(), 2);
  EXPECT_EQ(two.bytes, (Bytes{0x41, 0xE0}));
  EXPECT_EQ(two.used, 3u);
  EXPECT_FALSE(two.cut);
  Decoded all = Decode(body.data(), body.size());
  EXPECT_EQ(all.bytes, (Bytes{0x41, 0xE0, 0x42}));
  EXPECT_TRUE(all.cut);
  EXPECT_FALSE(ReadLine({'=', 'G', 'k', '=', '\r'}).ok) << "its CR taken as the escaped byte";
  EXPECT_FALSE(ReadLine({'G', 'k', '\r'}).ok);
  EXPECT_FALSE(ReadLine({'=', 'G', 'k'}).ok);
}

}  // namespace
}  // namespace testsupport::yenc
