// The Qt host pieces that need no widgets: the serial control on a pty, the
// event pump, the ISP tool's output feed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "serial/serial_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trap_number.h"
#include "upgrader/qtcore/process_output.h"
#include "upgrader/qtcore/qt_event_loop.h"
#include "upgrader/qtcore/qt_serial_control.h"

namespace fs = std::filesystem;
using upg::TrapError;
using upg::qt::QtEventLoop;
using upg::qt::QtSerialControl;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Pumps events until `done` or `limitMs` of real time have passed.
template <class F>
bool PumpUntil(QtEventLoop& loop, F done, int limitMs = 2000) {
  auto t0 = Clock::now();
  while (!done()) {
    if (MsSince(t0) > limitMs) return false;
    loop.processEvents(20);
  }
  return true;
}

using testsupport::TrapNumber;

// A program folder whose ports/COM3 leads to the slave side of a pty.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder + "/ports");
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slavePath = name;
    close(slave);
    fs::create_symlink(slavePath, folder + "/ports/COM3");
  }
  void TearDown() override {
    if (master >= 0) close(master);
  }

  void MasterWrite(const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Everything the upgrader sent, read until `n` bytes came or 2 s passed.
  std::string MasterRead(size_t n) {
    std::string got;
    uint8_t buf[4096];
    auto t0 = Clock::now();
    while (got.size() < n && MsSince(t0) < 2000) {
      serial::ReadResult r = serial::ReadTimed(master, buf, sizeof buf, 50);
      if (r.status == serial::ReadStatus::Data) got.append(reinterpret_cast<char*>(buf), r.count);
    }
    return got;
  }

  testsupport::TempFolder temp{"qt_host_test"};
  std::string folder = temp.path().string();
  std::string slavePath;
  int master = -1;
  QtEventLoop loop;
  QtSerialControl comm{[this] { return folder; }};
};

TEST_F(PtyPort, OpensOnPort3AndRaisesOneReceiveEventPerChunk) {
  EXPECT_EQ(comm.commPort(), 3);
  EXPECT_EQ(comm.devicePath(), folder + "/ports/COM3");
  ASSERT_NO_THROW(comm.setPortOpen(true));
  EXPECT_TRUE(comm.portOpen());

  std::vector<std::string> chunks;
  comm.onComm = [&] {
    EXPECT_EQ(comm.commEvent(), upg::kCommEvReceive);
    chunks.push_back(comm.input());
  };
  MasterWrite("NOP\r\n");
  ASSERT_TRUE(PumpUntil(loop, [&] { return chunks.size() == 1; }));
  MasterWrite("QM2640");
  ASSERT_TRUE(PumpUntil(loop, [&] { return chunks.size() == 2; }));
  // Nothing more arrives, so no further event is raised.
  loop.processEvents(100);
  EXPECT_EQ(chunks, (std::vector<std::string>{"NOP\r\n", "QM2640"}));

  // Text and bytes go out in order.
  comm.output("ky nop\r");
  comm.outputBytes({0x00, 0xff, 0x0d});
  EXPECT_EQ(MasterRead(10), std::string("ky nop\r\x00\xff\r", 10));

  // DTR toggling on a pty (no modem lines) is tolerated.
  EXPECT_NO_THROW(comm.setDtrEnable(!comm.dtrEnable()));
  EXPECT_NO_THROW(comm.setDtrEnable(!comm.dtrEnable()));

  comm.setPortOpen(false);
  EXPECT_FALSE(comm.portOpen());
  comm.setPortOpen(false);  // closing a closed port is no error
  // The device is free again: another program may take it.
  serial::OpenResult other = serial::OpenExclusive(slavePath, 38400);
  EXPECT_EQ(other.status, serial::OpenStatus::Ok);
  serial::Close(other.fd);
}

TEST_F(PtyPort, InputTakesEverythingWaitingAndDiscardDropsIt) {
  comm.setPortOpen(true);
  int events = 0;
  comm.onComm = [&] { ++events; };

  // Bytes that arrived without an event yet are part of what waits.
  MasterWrite("abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(comm.input(), "abc");
  EXPECT_EQ(comm.input(), "");

  MasterWrite("junk");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  comm.discardInput();
  loop.processEvents(50);
  EXPECT_EQ(comm.input(), "");
  EXPECT_EQ(events, 0);

  MasterWrite("x");
  ASSERT_TRUE(PumpUntil(loop, [&] { return events == 1; }));
  EXPECT_EQ(comm.input(), "x");
}

TEST_F(PtyPort, AWriteLargerThanTheDeviceBufferArrivesWholeAndInOrder) {
  comm.setPortOpen(true);
  std::string big(256 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  std::string got;
  std::thread reader([&] { got = MasterRead(big.size()); });
  comm.output(big);
  reader.join();
  EXPECT_TRUE(got == big) << "received " << got.size() << " of " << big.size() << " bytes";
}

// The transmit buffer holds 1024 characters and drains at 38400 baud, so
// with the line modelled (UPGRADER_PACED_PTY=1 on a pty) block writes keep
// pace with the line even though the pty would take 20 KB at once: four
// 1024-byte writes take at least three blocks' line time.
TEST_F(PtyPort, BlockWritesKeepPaceWithTheLineWhenAskedTo) {
  ASSERT_EQ(setenv(QtSerialControl::kPacedPtyVariable, "1", 1), 0);
  QtSerialControl paced{[this] { return folder; }};
  unsetenv(QtSerialControl::kPacedPtyVariable);
  paced.setPortOpen(true);
  EXPECT_TRUE(paced.lineModelled());
  std::string block(1024, 'u');
  std::string got;
  std::thread reader([&] { got = MasterRead(4 * block.size()); });
  auto t0 = Clock::now();
  for (int i = 0; i < 4; ++i) paced.outputBytes(std::vector<uint8_t>(block.begin(), block.end()));
  double ms = MsSince(t0);
  // The last block is still in the modelled buffer, on its way.
  const int32_t modelMs = paced.transmitBacklog().modelMs;
  EXPECT_GT(modelMs, 0);
  EXPECT_LE(modelMs, 268);
  reader.join();
  const double blockMs = 1024 * 10 * 1000.0 / 38400;  // 266.7 ms
  EXPECT_GE(ms, 3 * blockMs - 1);
  EXPECT_LT(ms, 3 * blockMs + 1500);
  EXPECT_EQ(got.size(), 4 * block.size());
  // A single character after a pause goes out at once.
  usleep(static_cast<useconds_t>(blockMs * 1000) + 10'000);
  t0 = Clock::now();
  paced.output("y");
  EXPECT_LT(MsSince(t0), blockMs) << "the single character waited for pacing";
}

// Without the switch a pty has no line to keep pace with: sixteen blocks
// (over four seconds of line time) go out as fast as the pty takes them.
// Any other value of the variable leaves the model off.
TEST_F(PtyPort, BlockWritesOnAPtyAreNotPacedByDefault) {
  ASSERT_EQ(setenv(QtSerialControl::kPacedPtyVariable, "yes", 1), 0);
  QtSerialControl unpaced{[this] { return folder; }};
  unsetenv(QtSerialControl::kPacedPtyVariable);
  for (QtSerialControl* c : {&comm, &unpaced}) {
    c->setPortOpen(true);
    EXPECT_FALSE(c->lineModelled());
    std::string block(1024, 'u');
    std::string got;
    std::thread reader([&] { got = MasterRead(16 * block.size()); });
    auto t0 = Clock::now();
    for (int i = 0; i < 16; ++i) c->outputBytes(std::vector<uint8_t>(block.begin(), block.end()));
    double ms = MsSince(t0);
    reader.join();
    EXPECT_LT(ms, 1000) << "writes to a pty waited for a modelled line";
    EXPECT_EQ(got.size(), 16 * block.size());
    const upg::TransmitBacklog backlog = c->transmitBacklog();
    EXPECT_EQ(backlog.modelMs, 0);
    EXPECT_EQ(backlog.queuedBytes, std::optional<uint32_t>(0)) << "TIOCOUTQ of a read pty";
    c->setPortOpen(false);
  }
}

TEST_F(PtyPort, OpenAndClosedPortErrors) {
  // A device that another program holds.
  serial::OpenResult holder = serial::OpenExclusive(slavePath, 38400);
  ASSERT_EQ(holder.status, serial::OpenStatus::Ok);
  EXPECT_EQ(TrapNumber([&] { comm.setPortOpen(true); }), upg::kCommPortInUse);
  EXPECT_FALSE(comm.portOpen());
  serial::Close(holder.fd);

  // Missing devices: a dangling port link, a path that is no terminal,
  // port numbers that name nothing.
  fs::create_symlink("/nonexistent/ttyQ9", folder + "/ports/COM4");
  std::FILE* f = std::fopen((folder + "/ports/COM5").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (int16_t port : {int16_t(4), int16_t(5), int16_t(0), int16_t(-1)}) {
    comm.setCommPort(port);
    EXPECT_EQ(TrapNumber([&] { comm.setPortOpen(true); }), upg::kCommNoSuchPort) << port;
    EXPECT_FALSE(comm.portOpen()) << port;
  }

  // Operations that need an open port.
  EXPECT_EQ(TrapNumber([&] { comm.output("x"); }), upg::kCommPortClosed);
  EXPECT_EQ(TrapNumber([&] { comm.outputBytes({1, 2}); }), upg::kCommPortClosed);
  EXPECT_EQ(TrapNumber([&] { (void)comm.input(); }), upg::kCommPortClosed);
  EXPECT_EQ(TrapNumber([&] { comm.discardInput(); }), upg::kCommPortClosed);

  // The number changes only while the port is closed.
  comm.setCommPort(3);
  comm.setPortOpen(true);
  EXPECT_NE(TrapNumber([&] { comm.setCommPort(4); }), 0);
  EXPECT_EQ(comm.commPort(), 3);
}

TEST_F(PtyPort, AWriteToADeviceThatHungUpFailsWith8018AndClosesThePort) {
  comm.setPortOpen(true);
  close(master);
  master = -1;
  EXPECT_EQ(TrapNumber([&] { comm.output("ky nop\r"); }), upg::kCommPortClosed);
  EXPECT_FALSE(comm.portOpen());
  EXPECT_EQ(comm.hangUps(), 1);
  loop.processEvents(50);
  EXPECT_EQ(comm.hangUps(), 1);
}

TEST_F(PtyPort, AHangUpClosesThePortOnceWithoutAFloodOfEvents) {
  comm.setPortOpen(true);
  int events = 0, told = 0;
  comm.onComm = [&] { ++events; };
  comm.onHangUp = [&](const std::string&) { ++told; };
  close(master);
  master = -1;
  ASSERT_TRUE(PumpUntil(loop, [&] { return !comm.portOpen(); }));
  // Go on pumping: a dead descriptor must not keep waking the loop.
  int passes = 0;
  auto t0 = Clock::now();
  while (MsSince(t0) < 300) {
    loop.processEvents(300);
    ++passes;
  }
  EXPECT_EQ(comm.hangUps(), 1);
  EXPECT_EQ(told, 1) << "the hang-up is told once, from the loop";
  EXPECT_EQ(events, 0);
  EXPECT_LT(passes, 10);
  EXPECT_EQ(TrapNumber([&] { (void)comm.input(); }), upg::kCommPortClosed);
  comm.onComm = nullptr;
  comm.onHangUp = nullptr;
}

TEST(QtEventLoop, ADelayLikeWaitSleepsInsteadOfSpinning) {
  QtEventLoop loop;
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  auto t0 = Clock::now();
  uint32_t start = loop.tickCount();
  // The shape of Delay(2000): wait in slices until the tick count passed.
  int passes = 0;
  while (true) {
    int32_t left = 2000 - static_cast<int32_t>(loop.tickCount() - start);
    if (left < 0) break;
    loop.processEvents(left + 1);
    ++passes;
  }
  double wall = MsSince(t0);
  getrusage(RUSAGE_SELF, &r1);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  double cpu = ms(r1.ru_utime) - ms(r0.ru_utime) + ms(r1.ru_stime) - ms(r0.ru_stime);
  std::printf("2 s wait: %.1f ms CPU over %.1f ms wall (%.2f %%), %d passes\n", cpu, wall,
              100.0 * cpu / wall, passes);
  EXPECT_GE(wall, 2000);
  EXPECT_LT(wall, 4000);
  EXPECT_LT(cpu, 0.05 * wall) << "cpu " << cpu << " ms over " << wall << " ms, " << passes
                              << " passes";
}

TEST(QtEventLoop, APassEndsAtTheNextEventAndTimerTicksGoThroughDispatch) {
  QtEventLoop loop;
  bool fired = false;
  QTimer::singleShot(30, [&] { fired = true; });
  auto t0 = Clock::now();
  while (!fired && MsSince(t0) < 5000) loop.processEvents(10000);
  EXPECT_TRUE(fired);
  EXPECT_LT(MsSince(t0), 3000);  // woke for the event, not at the 10 s deadline

  // Nothing pending: a zero wait returns at once.
  t0 = Clock::now();
  loop.processEvents(0);
  EXPECT_LT(MsSince(t0), 500);

  int ticks = 0, dispatched = 0, passes = 0;
  loop.dispatch = [&](const std::function<void()>& f) {
    ++dispatched;
    f();
  };
  loop.onPass = [&] { ++passes; };
  loop.startTimer(20, [&] { ++ticks; });
  ASSERT_TRUE(PumpUntil(loop, [&] { return ticks >= 3; }));
  EXPECT_EQ(dispatched, ticks);
  EXPECT_GE(passes, 2);
}

// A stand-in for the real process host: the "tool" is whatever the test
// writes into a pipe, and it ends when the test says so.
struct PipeTool : upg::ProcessHost {
  int fds[2] = {-1, -1};
  bool ended = false;
  upg::StartResult result = upg::StartResult::Started;
  upg::StartResult start(const std::string&, const std::vector<std::string>&,
                         const std::string&) override {
    if (result != upg::StartResult::Started) return result;
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    return result;
  }
  bool hasEnded() override { return ended; }
  std::optional<int> exitStatus() override { return ended ? std::optional<int>(0) : std::nullopt; }
  void stop() override { ended = true; }
  std::string drain() {
    std::string out;
    char buf[256];
    ssize_t n;
    while (fds[0] >= 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  ~PipeTool() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

TEST(FeedingProcessHost, FeedsTheToolsOutputWhileItRunsAndDrainsTheRestAtTheEnd) {
  QtEventLoop loop;
  PipeTool tool;
  upg::qt::FeedingProcessHost host(tool, {[&] { return tool.fds[0]; }, [&] { return tool.drain(); }});
  std::string shown;
  int started = 0, ended = 0;
  host.onStarted = [&] { ++started; };
  host.onOutput = [&](const std::string& s) { shown += s; };
  host.onEnded = [&] { ++ended; };

  ASSERT_EQ(host.start("/x/vt5280isp", {"-c", "3"}, "/x"), upg::StartResult::Started);
  EXPECT_EQ(started, 1);
  ASSERT_EQ(write(tool.fds[1], "Link start", 10), 10);
  ASSERT_TRUE(PumpUntil(loop, [&] { return shown == "Link start"; }));
  EXPECT_FALSE(host.hasEnded());

  // The last words come right before the end and are not lost.
  ASSERT_EQ(write(tool.fds[1], "...done\n", 8), 8);
  close(tool.fds[1]);
  tool.fds[1] = -1;
  tool.ended = true;
  EXPECT_TRUE(host.hasEnded());
  EXPECT_EQ(shown, "Link start...done\n");
  EXPECT_TRUE(host.hasEnded());
  EXPECT_EQ(ended, 1);

  // A start that fails reports its reason and no run.
  tool.result = upg::StartResult::FileNotFound;
  EXPECT_EQ(host.start("/x/vt5280isp", {}, "/x"), upg::StartResult::FileNotFound);
  EXPECT_EQ(started, 1);
}

TEST(FeedingProcessHost, TheUpgradeAndTheConsoleWindowEachGetAllTheOutput) {
  QtEventLoop loop;
  PipeTool tool;
  upg::qt::FeedingProcessHost host(tool, {[&] { return tool.fds[0]; }, [&] { return tool.drain(); }});
  std::string shown;
  host.onOutput = [&](const std::string& s) { shown += s; };
  ASSERT_EQ(host.start("/x/vt5280isp", {}, "/x"), upg::StartResult::Started);

  // Fed to the window by the event loop first, taken by the upgrade after.
  ASSERT_EQ(write(tool.fds[1], "\nBurning flash.", 15), 15);
  ASSERT_TRUE(PumpUntil(loop, [&] { return shown.size() == 15; }));
  std::string taken = host.takeOutput();
  // Taken before the event loop ran: the window gets it all the same.
  ASSERT_EQ(write(tool.fds[1], "..", 2), 2);
  taken += host.takeOutput();
  EXPECT_EQ(shown, "\nBurning flash...");
  EXPECT_EQ(host.takeOutput(), "") << "nothing is handed out twice";
  // The last words, drained as the tool ends.
  ASSERT_EQ(write(tool.fds[1], "Done!\n", 6), 6);
  tool.ended = true;
  EXPECT_TRUE(host.hasEnded());
  taken += host.takeOutput();
  EXPECT_EQ(taken, "\nBurning flash...Done!\n");
  EXPECT_EQ(shown, taken);
}

TEST(FeedingProcessHost, ConsoleTextKeepsLinesAndDropsControlBytes) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"\rVerification Successful\n", "\nVerification Successful\n"},
      {std::string("x\0y\x07\tz", 6), "xy\tz"},
      {"....", "...."},
  };
  for (const Case& c : cases) EXPECT_EQ(upg::qt::ConsoleText(c.raw), c.shown) << c.raw;
}

}  // namespace
