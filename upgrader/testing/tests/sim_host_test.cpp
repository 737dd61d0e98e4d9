// The simulation host itself: line timing, error numbers, event delivery.
#include "upgrader/testing/sim_host.h"

#include <gtest/gtest.h>

#include "tests/support/trap_number.h"

namespace upg::simhost {
namespace {

// Microseconds of virtual time one byte takes on the line: ten bit times at 38400 baud, about
// 260.4.
constexpr double kByteUs = 10e6 / 38400;

TEST(SimSerial, ErrorNumbersAndInitialPort) {
  SimHost sim;
  SimSerial& s = sim.serial;
  EXPECT_EQ(s.commPort(), 3);
  EXPECT_FALSE(s.portOpen());
  const auto number = testsupport::TrapNumber;
  EXPECT_EQ(number([&] { s.output("x"); }), 8018);
  EXPECT_EQ(number([&] { s.outputBytes({1}); }), 8018);
  EXPECT_EQ(number([&] { s.input(); }), 8018);
  EXPECT_EQ(number([&] { s.discardInput(); }), 8018);
  s.presentPorts = {1, 3};
  s.heldPorts = {1};
  s.setCommPort(2);
  // Port 2 is not among the present ports, so opening it gives 8002; port 1 is present but held,
  // which gives 8005 instead.
  EXPECT_EQ(number([&] { s.setPortOpen(true); }), 8002);
  s.setCommPort(1);
  EXPECT_EQ(number([&] { s.setPortOpen(true); }), 8005);
  EXPECT_FALSE(s.portOpen());
  s.setCommPort(3);
  // 0 stands for a call that raised no error.
  EXPECT_EQ(number([&] { s.setPortOpen(true); }), 0);
  EXPECT_TRUE(s.portOpen());
  EXPECT_EQ(number([&] { s.setCommPort(4); }), 8005);  // only while closed
  s.setPortOpen(false);
  s.setPortOpen(false);  // closing a closed port is a no-op
  EXPECT_EQ(s.closeCount(), 1);
}

TEST(SimSerial, WritesLeaveAtLineRateAndBlockWhenTheBufferIsFull) {
  sim::ProjectorOptions o;
  o.silent = true;
  SimHost sim(o);
  sim.serial.setPortOpen(true);
  std::vector<uint8_t> block(3000);
  // The cast wraps at 256, so the block runs through each byte value, zero included, and a dropped
  // or swapped byte shows in the final comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  sim.serial.outputBytes(block);
  // The write returns once all but a buffer's worth has left.
  const int64_t expected = static_cast<int64_t>((3000 - 1024) * kByteUs);
  // 1976 bytes at about 260.4 each come to some 514,583 us; the tolerance covers the fraction cut
  // off by the cast.
  EXPECT_NEAR(sim.clock.nowUs(), expected, 2);
  const auto& w = sim.serial.written();
  ASSERT_EQ(w.size(), 3000u);
  for (size_t i = 0; i < w.size(); ++i) {
    // Byte i arrives when its own last bit is through, hence i + 1: the first at about 260 us, the
    // last at 781,250 us, which is still ahead of the clock here.
    EXPECT_NEAR(w[i].arriveUs, (i + 1) * kByteUs, 1.0) << i;
    EXPECT_TRUE(w[i].binary);
  }
  // The bytes reach the projector in order, at their time.
  sim.loop.runFor(1000);
  // The 1024 bytes still buffered need about 267 ms, well within the 1000 ms just run.
  EXPECT_EQ(sim.projector.receivedText(), std::string(block.begin(), block.end()));
}

TEST(SimEventLoop, JumpsToTheNextEventAndDeliversEachChunk) {
  SimHost sim;
  std::vector<std::pair<int64_t, std::string>> chunks;
  sim.serial.onComm = [&] {
    // A failing ASSERT returns from this lambda only; the test itself goes on.
    ASSERT_EQ(sim.serial.commEvent(), kCommEvReceive);
    chunks.push_back({sim.clock.nowUs(), sim.serial.input()});
  };
  std::vector<int64_t> ticks;
  sim.loop.startTimer(1000, [&] { ticks.push_back(sim.clock.nowUs()); });

  sim.loop.processEvents(0);  // nothing pending: time stands still
  EXPECT_EQ(sim.clock.nowUs(), 0);
  // The loop takes milliseconds while the clock reads microseconds, so 300 becomes 300'000.
  sim.loop.processEvents(300);  // nothing before the deadline
  EXPECT_EQ(sim.clock.nowUs(), 300'000);
  sim.loop.processEvents(5000);  // wakes for the timer
  EXPECT_EQ(sim.clock.nowUs(), 1'000'000);
  EXPECT_EQ(ticks, (std::vector<int64_t>{1'000'000}));

  sim.serial.setPortOpen(true);
  sim.serial.output("k");
  sim.loop.processEvents(50);  // wakes for the echo: one byte out, one back
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].second, "k");
  EXPECT_NEAR(chunks[0].first - 1'000'000, 2 * kByteUs, 2);
  // Firing did not remove the timer: it is still registered.
  EXPECT_EQ(sim.loop.timerCount(), 1u);
}

TEST(SimEventLoop, OutputWhileClosedIsLost) {
  SimHost sim;
  sim.serial.setPortOpen(true);
  sim.serial.output("ky nop\r");
  // Closed before the loop runs, so the echo and the reply both find the port shut.
  sim.serial.setPortOpen(false);
  sim.loop.runFor(100);
  EXPECT_EQ(sim.serial.lostInput(), "ky nop\r\nNOP\r\n");
}

TEST(ScriptedMessages, DefaultsAndQueue) {
  SimHost sim;
  sim.messages.answers = {MsgResult::Yes};
  // An Ok box leaves the scripted Yes in the queue for the next question; once that is used up, a
  // YesNo box gets No.
  EXPECT_EQ(sim.messages.show("a", "t", MsgIcon::Error, MsgButtons::Ok), MsgResult::Ok);
  EXPECT_EQ(sim.messages.show("b", "t", MsgIcon::Question, MsgButtons::YesNo), MsgResult::Yes);
  EXPECT_EQ(sim.messages.show("c", "t", MsgIcon::Question, MsgButtons::YesNo), MsgResult::No);
  EXPECT_EQ(sim.messages.texts(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sim.messages.shown[1].icon, MsgIcon::Question);
}

}  // namespace
}  // namespace upg::simhost
