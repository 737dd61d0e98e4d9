// The wait after the uP image until it is on the line, over fake device
// queues on the simulation host.
#include <cmath>
#include <cstdint>
#include <vector>

#include "upgrader/common/stop.h"
#include "download_fixture.h"

namespace upg {
namespace {

using namespace testing_support;
using QueueReport = simhost::SimSerial::QueueReport;

double LastArrivalMs(const DownloadFixture& t) { return t.sim.serial.written().back().arriveUs / 1000.0; }

// 16 KiB: 4267 ms on the line at 38400 baud (3840 B/s).
constexpr size_t kBytes = 16 * 1024;

// 16 KiB written at once, then the wait: when it ends, from the start of
// the wait, against when the last byte reached the projector.
TEST(TransmitDrain, EndsWhenTheBytesAreOnTheLineAndNeverWaitsUnbounded) {
  struct Case {
    const char* name;
    size_t deviceTakes;
    bool model;
    QueueReport report;
    size_t bytes;
    // When the wait ends (ms from its start), given the last byte's arrival.
    double (*endsAt)(double lastArrivalMs);
    double slackMs;
  } cases[] = {
      {"a queue that drains at 3840 B/s: until it is empty", 20000, false, QueueReport::Honest, kBytes,
       [](double last) { return last; }, 25},
      {"a device that says 0 while it holds bytes: the model covers them", 1024, true,
       QueueReport::SaysEmpty, 1024, [](double last) { return last; }, 3},
      {"a queue that never drains: its bytes' line time and 1 s", 20000, false, QueueReport::NeverDrains,
       kBytes, [](double) { return std::ceil(kBytes * 10e3 / 38400) + 1000; }, 25},
      {"a device that tells nothing: at once", 20000, false, QueueReport::None, kBytes,
       [](double) { return 0.0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.sim.serial.txBufferSize = c.deviceTakes;
    t.sim.serial.reportsModel = c.model;
    t.sim.serial.queueReport = c.report;
    t.sim.serial.outputBytes(std::vector<uint8_t>(c.bytes, 0x55));
    const double start = t.nowMs();
    t.app.WaitForTransmitDrain();
    const double took = t.nowMs() - start;
    const double want = c.endsAt(LastArrivalMs(t) - start);
    EXPECT_GE(took, want);
    EXPECT_LE(took, want + c.slackMs);
  }
}

// A stop request ends the wait on a queue that never drains: during an
// upgrade as the stopped upgrade's unwinding, outside one as a return.
TEST(TransmitDrain, AStopRequestEndsTheWait) {
  for (bool upgrading : {true, false}) {
    SCOPED_TRACE(upgrading ? "during an upgrade" : "outside an upgrade");
    DownloadFixture t;
    t.sim.serial.txBufferSize = 20000;
    t.sim.serial.queueReport = QueueReport::NeverDrains;
    t.sim.serial.outputBytes(std::vector<uint8_t>(kBytes, 0x55));
    t.app.upgradeActive = upgrading;
    const double start = t.nowMs();
    t.sim.loop.startTimer(1000, [&] { t.app.stopRequested = true; });
    bool unwound = false;
    try {
      t.app.WaitForTransmitDrain();
    } catch (const UpgradeStopped&) {
      unwound = true;
    }
    EXPECT_EQ(unwound, upgrading);
    EXPECT_GE(t.nowMs() - start, 1000);
    EXPECT_LE(t.nowMs() - start, 1025);
  }
}

// A device that takes 20000 bytes at once and tells what it still holds
// (the Windows control, which has no model): the image is 5 s from being
// on the line when its last write returns, the projector's "Right!" comes
// 200 ms after the whole image, and the eight checks find it because they
// begin once the queue is empty.
TEST(TransmitDrain, RightAfterADeepDeviceQueueIsFound) {
  DownloadFixture t;
  t.sim.serial.txBufferSize = 20000;
  t.sim.serial.queueReport = QueueReport::Honest;
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  EXPECT_TRUE(t.sim.projector.imageComplete());
  EXPECT_TRUE(t.app.upConfirmed);
  EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
  EXPECT_EQ(t.sim.messages.texts(), (std::vector<std::string>{kConfirm, kComplete}));
}

}  // namespace
}  // namespace upg
