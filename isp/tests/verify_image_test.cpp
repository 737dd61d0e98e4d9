#include "isp/verify_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "wire_fixture.h"

namespace isp {
namespace {

using testing::Bytes;
using testing::FakeBootLoader;
using testing::Words;

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

class VerifyImageTest : public testing::WireFixture {
 protected:
  VerifyImageTest() : device(port) {}

  // Verifies `image` against a device that holds it; returns the result.
  int Verify(const Bytes& image, bool by_checksum, int dev = 7) {
    testing::WriteAll(dir / "img.bin", image);
    device.memory[dev] = image;
    out.clear();
    return VerifyImage(ctx, dir / "img.bin", dev, by_checksum);
  }
  // Console text after the load report.
  std::string Progress() {
    const std::string& t = out.text();
    return t.substr(t.find(" Bytes\n") + 7);
  }
  // Code of each frame received.
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> r;
    for (const Words& w : device.frames) r.push_back(w[0]);
    return r;
  }

  FakeBootLoader device;
};

TEST(BlockSumTest, SumsWordsAndLeavesAnOddByteOut) {
  const uint8_t bytes[] = {0x01, 0x02, 0xFF, 0xFF, 0x03, 0x04, 0x77};
  EXPECT_EQ(BlockSum(bytes, 7), static_cast<uint16_t>(0x0201 + 0xFFFF + 0x0403));
  EXPECT_EQ(BlockSum(bytes, 1), 0);
}

TEST_F(VerifyImageTest, MatchingDeviceByChecksumAndByData) {
  struct Case {
    size_t size;
    bool by_checksum;
    size_t reads;
    std::string progress;
  } cases[] = {
      {1000, true, 1, "\r000000"},
      {3000, true, 3, "\r000000\r000400\r000800"},
      {33, false, 2, "\r000000"},  // the second block is one byte
      {1056, false, 33, "\r000000\r000400"},
      {0, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    device.frames.clear();
    ASSERT_EQ(Verify(testing::Pattern(c.size), c.by_checksum), 0);
    EXPECT_EQ(Progress(), "Verifying data\n" + c.progress + "\rVerification Successful\n");
    ASSERT_EQ(device.frames.size(), 1 + c.reads);
    EXPECT_EQ(device.frames[0],
              testing::WithSum({0x5502, static_cast<uint16_t>(c.by_checksum ? 0x0300 : 0x0200), 7, 0,
                                0, static_cast<uint16_t>(c.size), 0}));
  }
  EXPECT_EQ(Log().substr(0, 18), "\r\nVerifying data\r\n");
}

// The last byte of an odd-sized image sits alone in the low byte of its
// word; the high byte is filler (zero as burned, 0xFF where the device left
// it erased) and is not compared. By checksum that byte is read back by data
// after the block sums.
TEST_F(VerifyImageTest, OddLastByteIsCompared) {
  struct Case {
    size_t size;
    bool by_checksum;
  } cases[] = {{1, false}, {1, true}, {33, false}, {33, true}, {3825, false}, {3825, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << (c.by_checksum ? " -x" : " -v"));
    Bytes image = testing::Pattern(c.size, 3);
    image.back() = 0x42;
    const size_t tail = (c.size - 1) / 32 * 32;
    const std::string failure = Format("\nVerification failure at %05x\n", static_cast<unsigned>(tail));

    // Good image, filler erased (the fake reads 0xFF past the image) or zero.
    for (uint8_t filler : {uint8_t{0xFF}, uint8_t{0x00}}) {
      SCOPED_TRACE(filler);
      testing::WriteAll(dir / "img.bin", image);
      device.memory[7] = image;
      device.memory[7].push_back(filler);
      device.frames.clear();
      out.clear();
      ASSERT_EQ(VerifyImage(ctx, dir / "img.bin", 7, c.by_checksum), 0) << out.text();
    }
    if (c.by_checksum) {
      // The sum reads, then a data set-up at the last byte's block, then its read.
      const size_t sums = (c.size + 1023) / 1024;
      ASSERT_EQ(device.frames.size(), 1 + sums + 2);
      EXPECT_EQ(device.frames[1 + sums],
                testing::WithSum({0x5502, 0x0200, 7, static_cast<uint16_t>(tail), 0,
                                  static_cast<uint16_t>(c.size), 0}));
      EXPECT_EQ(device.frames.back()[0], ISP_READ);
    }

    // The last cell wrong: found at its block.
    Bytes bad = image;
    bad.back() ^= 0x01;
    testing::WriteAll(dir / "img.bin", image);
    device.memory[7] = bad;
    out.clear();
    EXPECT_EQ(VerifyImage(ctx, dir / "img.bin", 7, c.by_checksum), -1);
    const std::string progress = Progress();
    ASSERT_GE(progress.size(), failure.size());
    EXPECT_EQ(progress.substr(progress.size() - failure.size()), failure);

    // A device left erased (0xFF everywhere) never passes.
    device.memory[7].clear();
    EXPECT_EQ(VerifyImage(ctx, dir / "img.bin", 7, c.by_checksum), -1);
  }
}

TEST_F(VerifyImageTest, BlockThatMatchesOnTheSecondComparison) {
  struct Case {
    bool by_checksum;
    size_t size;
    std::string mismatch;
  } cases[] = {
      {true, 2048,
       "response[1] = ff01, checksum = fe00 \n\nCommunication Error, Try again.....\n"},
      {false, 64, "\nCommunication Error, response = f639,0001,0302,Try again.....\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by_checksum);
    device.frames.clear();
    device.bad_reads = 1;
    ctx.log.Create(dir / "log.txt");
    ASSERT_EQ(Verify(Counting(c.size), c.by_checksum), 0);
    EXPECT_EQ(Progress(), "Verifying data\n\r000000" + c.mismatch +
                              (c.by_checksum ? "\r000400" : "") + "\rVerification Successful\n");
    // Set-up at 0, read, set-up at 0 (the failed block), read, then on.
    std::vector<uint16_t> codes = Codes();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 4),
              (std::vector<uint16_t>{ISP_SETUP, ISP_READ, ISP_SETUP, ISP_READ}));
    EXPECT_EQ(device.frames[2][3], 0);                        // start P = 0
    EXPECT_EQ(device.frames[2][5], static_cast<uint16_t>(c.size));  // length S
    EXPECT_NE(Log().find("\r\nVerification complete\r\n"), std::string::npos);
  }
}

TEST_F(VerifyImageTest, ThreeMismatchesFailTheVerification) {
  Bytes image = Counting(1024 + 64);
  testing::WriteAll(dir / "img.bin", image);
  device.memory[7] = image;
  // The second block (P = 32) reads back wrong three times.
  auto serve = port.on_write;
  int reads = 0;
  port.on_write = [&](const Bytes& b) {
    if (testing::ToWords(b)[0] == ISP_READ && ++reads >= 2 && reads <= 4) device.bad_reads = 1;
    serve(b);
  };
  EXPECT_EQ(VerifyImage(ctx, dir / "img.bin", 7, false), -1);
  std::string progress = Progress();
  EXPECT_EQ(progress.substr(progress.size() - 31), "\nVerification failure at 00020\n");
  size_t mismatches = 0;
  for (size_t p = 0; (p = progress.find("Communication Error", p)) != std::string::npos; ++p) ++mismatches;
  EXPECT_EQ(mismatches, 3u);
  // The third failed comparison still has its set-up and read sent.
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{ISP_SETUP, ISP_READ, ISP_READ, ISP_SETUP, ISP_READ,
                                            ISP_SETUP, ISP_READ, ISP_SETUP, ISP_READ}));
  EXPECT_EQ(Log().find("Verification complete"), std::string::npos);
}

// Verification by data compares every word: a flash whose block differs
// from the image in a way that keeps the block's word sum (two words
// swapped; one word up by one and its neighbour down by one) fails it,
// which only a comparison of the words themselves can see.
TEST_F(VerifyImageTest, ByDataASumKeepingDifferenceFails) {
  const Bytes image = Counting(96);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"two words swapped", [](Bytes& f) { std::swap(f[40], f[42]); std::swap(f[41], f[43]); }},
      {"one word up, the next down", [](Bytes& f) { ++f[70]; --f[72]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes flash = image;
    c.change(flash);
    ASSERT_EQ(BlockSum(flash.data(), flash.size()), BlockSum(image.data(), image.size()));
    testing::WriteAll(dir / "img.bin", image);
    device.memory[7] = flash;
    out.clear();
    EXPECT_EQ(VerifyImage(ctx, dir / "img.bin", 7, false), -1);
    EXPECT_NE(Progress().find("Verification failure at"), std::string::npos);
  }
}

// A read whose answer failed (here a wrong checksum) has still moved the
// boot loader on by a block: a read sent again at once would read the next
// block and compare it as this one. A flash with one stuck bit inside a run
// of 0xFF padding, whose read answer came once damaged, passed both
// verifications that way. Every further read attempt asks for its block
// with a set-up at its position first, at each of the three places a read
// is made: a block's first read, the read after a mismatch, the read of an
// odd image's last byte.
TEST_F(VerifyImageTest, ARepeatedReadAsksForItsOwnBlockAfterASetUp) {
  struct Case {
    const char* name;
    bool by_checksum;
    size_t size;
    size_t stuck;            // offset of the bad cell (0xFF read as 0xFE)
    std::set<int> damaged;   // reads (1-based) whose answer is damaged
    uint32_t repeated_at;    // position the repeat's set-up names
  } cases[] = {
      {"first read, by data", false, 4096, 2100, {2100 / 32 + 1}, 2080},
      {"first read, by checksum", true, 6144, 2100, {3}, 2048},
      {"read after a mismatch, by data", false, 4096, 2100, {2100 / 32 + 2}, 2080},
      {"read after a mismatch, by checksum", true, 6144, 2100, {4}, 2048},
      {"an odd image's last byte, by checksum", true, 6145, 6144, {7}, 6144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader dev(case_port);
    StringConsole case_out;
    IspContext link(case_port, case_clock, case_out);
    link.port_open = true;
    // The image: a pattern, then 0xFF padding to its end.
    Bytes image = testing::Pattern(1024, 6);
    image.resize(c.size, 0xFF);
    testing::WriteAll(dir / "img.bin", image);
    dev.memory[7] = image;
    dev.memory[7][c.stuck] = 0xFE;
    dev.damaged_reads = c.damaged;
    EXPECT_EQ(VerifyImage(link, dir / "img.bin", 7, c.by_checksum), -1) << case_out.text();
    EXPECT_EQ(case_out.text().find("Verification Successful"), std::string::npos);
    // Right after the damaged read: a set-up at its block, then the read.
    const int damaged = *c.damaged.begin();
    int reads = 0;
    size_t at = 0;
    while (at < dev.frames.size() && !(dev.frames[at][0] == ISP_READ && ++reads == damaged)) ++at;
    ASSERT_LT(at + 2, dev.frames.size());
    EXPECT_EQ(dev.frames[at + 1][0], ISP_SETUP);
    EXPECT_EQ(dev.frames[at + 1][3] | (dev.frames[at + 1][4] << 16), c.repeated_at);
    EXPECT_EQ(dev.frames[at + 1][5] | (dev.frames[at + 1][6] << 16), c.size);
    EXPECT_EQ(dev.frames[at + 2][0], ISP_READ);
  }
}

// A read whose answer fails three times fails the verification; each
// attempt after the first follows a set-up at its block.
TEST_F(VerifyImageTest, AReadThatFailsThreeTimesFailsTheVerification) {
  device.damaged_reads = {2, 3, 4};
  EXPECT_EQ(Verify(Counting(256), false), -1);
  EXPECT_EQ(Progress(), "Verifying data\n\r000000");
  EXPECT_EQ(Codes(), (std::vector<uint16_t>{ISP_SETUP, ISP_READ, ISP_READ, ISP_SETUP, ISP_READ,
                                            ISP_SETUP, ISP_READ}));
  EXPECT_EQ(device.frames[3][3], 32);
  EXPECT_EQ(device.frames[5][3], 32);
}

TEST_F(VerifyImageTest, RefusedDeviceAndFailedExchanges) {
  EXPECT_EQ(Verify(Counting(64), false, 6), -1);
  EXPECT_EQ(Progress(), "Invalid device #: 6\n");
  EXPECT_TRUE(device.frames.empty());
  EXPECT_EQ(Log(), "\r\nVerifying data\r\n");

  // A silent device: the set-up fails after its attempts, with no message.
  device.raw = false;
  EXPECT_EQ(Verify(Counting(64), true), -1);
  EXPECT_EQ(Progress(), "Verifying data\n");
  EXPECT_EQ(device.frames.size(), 3u);
}

}  // namespace
}  // namespace isp
