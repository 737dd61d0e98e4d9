#include "isp/link_start.h"

#include <gtest/gtest.h>

#include "isp/wire.h"
#include "wire_fixture.h"

namespace isp {
namespace {

using testing::Bytes;
using testing::FakeBootLoader;

class LinkStartTest : public testing::WireFixture {};

TEST_F(LinkStartTest, SilentDeviceTimesOutAfterTwelveProbes) {
  FakeBootLoader device(port);
  device.raw = device.yenc = false;
  int64_t start = clock.now;
  try {
    StartLink(ctx);
    ADD_FAILURE() << "no time-out";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  // Each attempt: the 1 s time-out tested between 20 ms reads, then 100 ms
  // of quiet line thrown away.
  EXPECT_NEAR(Seconds(start), 12 * 1.12, 0.05);
  EXPECT_EQ(out.text(), "\nConnection timed out!\n");
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "\r\nCommand: 050e 0000 faf2 ";
  EXPECT_EQ(Log(), expected);
  // RAW and yEnc in turn, three attempts each.
  ASSERT_EQ(device.as_yenc.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(device.as_yenc[i], (i / 3) % 2 == 1) << i;
}

TEST_F(LinkStartTest, DetectsTheEncodingAndSwitchesToYenc) {
  struct Case {
    const char* name;
    bool raw, yenc;
    int silent_probes;
    bool echo;  // the RAW answer carries 0x50E in word 1
    const char* printed;
    size_t probes;        // probe frames sent
    bool switch_as_yenc;  // encoding of the ISP_YENC frame
    double seconds;
  } cases[] = {
      {"raw", true, true, 0, true, "RAW mode detected.\n", 1, false, 1.0},
      {"yenc only", false, true, 0, true, "yEnc encoding detected.\n", 4, true, 3 * 1.12 + 1.0},
      {"raw without echo", true, true, 0, false, "yEnc encoding detected.\n", 2, true, 1.0},
      {"second round", true, true, 6, true, "RAW mode detected.\n", 7, false, 6 * 1.12 + 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    StringConsole case_out;
    IspContext link(case_port, case_clock, case_out);
    link.port_open = true;
    FakeBootLoader device(case_port);
    device.raw = c.raw;
    device.yenc = c.yenc;
    device.silent_probes = c.silent_probes;
    if (!c.echo) {
      // Answers RAW probes with a well-formed frame that lacks the echo.
      case_port.on_write = [&](const Bytes& b) {
        if (b[0] != '=') {
          device.frames.push_back(testing::ToWords(b));
          device.as_yenc.push_back(false);
          case_port.Queue(testing::ToBytes(testing::WithSum({0x050E, 0x0000})));
        } else {
          device.frames.push_back({});
          device.as_yenc.push_back(true);
          if (testing::UnYenc(b)[0] == 0x0E)
            case_port.Queue(testing::YencLine(testing::ToBytes(testing::WithSum({0x050E, 0}))));
        }
      };
    }
    int64_t start = case_clock.now;
    StartLink(link);
    EXPECT_EQ(case_out.text(), c.printed);
    ASSERT_EQ(device.as_yenc.size(), c.probes + 1);
    EXPECT_EQ(device.as_yenc.back(), c.switch_as_yenc);
    if (c.echo) {
      EXPECT_EQ(device.frames.back()[0], ISP_YENC);
    }
    // The switch drains the input for the 1 s probe time-out.
    EXPECT_NEAR((case_clock.now - start) / 1e7, c.seconds, 0.05);
    EXPECT_EQ(link.link_mode, LinkMode::Yenc);
    EXPECT_EQ(link.reply_timeout, kTimeout20s);
    // Every frame after the link start is a yEnc line.
    Frame setup = MakeSetup(OP_WRITE_SRAM, 0, 2048, 0);
    SendFrame(link, setup);
    EXPECT_EQ(case_port.writes.back()[0], '=');
  }
}

TEST_F(LinkStartTest, CloseLinkSendsTheClosingCommandWithoutWaiting) {
  FakeBootLoader device(port);
  int64_t start = clock.now;
  CloseLink(ctx);
  EXPECT_LE(Seconds(start), 0.021);
  EXPECT_EQ(ctx.reply_timeout, kTimeoutClose);
  ASSERT_EQ(port.writes.size(), 1u);
  EXPECT_EQ(port.writes[0], (Bytes{0x03, 0x05, 0x00, 0x00, 0xFD, 0xFA}));  // RAW: never probed
  EXPECT_EQ(Log(), "\r\nCommand: 0503 0000 fafd ");
}

}  // namespace
}  // namespace isp
