#include "line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "test_host.h"

namespace bootloader {
namespace {

using namespace bootloader::test;
using Bytes = std::vector<uint8_t>;

// A boot loader served on a pty master by a thread; the test is the host on
// the slave.
class Served {
 public:
  Served(Options o, ServeOptions s) : loader_(o) {
    EXPECT_EQ(openpty(&master_, &host_, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(host_, &t);
    cfmakeraw(&t);
    tcsetattr(host_, TCSANOW, &t);
    server_ = std::make_unique<LineServer>(loader_, master_, s, /*own_fd=*/true);
    thread_ = std::thread([this] {
      end_ = server_->Run();
      end_set_ = true;
    });
  }
  ~Served() {
    Stop();
    close(host_);
  }
  ServeEnd Stop() {
    if (thread_.joinable()) {
      server_->RequestStop();
      thread_.join();
    }
    return end_;
  }
  // Waits (at most 5 s) for the thread to end by itself.
  bool Ended() {
    for (int i = 0; i < 500 && !done(); ++i) usleep(10'000);
    if (done()) thread_.join();
    return !thread_.joinable();
  }
  void Write(const Bytes& b) { ASSERT_EQ(write(host_, b.data(), b.size()), ssize_t(b.size())); }
  // Reads until a CR (a yEnc line) or `n` bytes; empty after `ms` of silence.
  Bytes ReadLine(int ms = 2000) {
    Bytes got;
    for (;;) {
      pollfd p{host_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return got;
      uint8_t c;
      if (read(host_, &c, 1) != 1) return got;
      got.push_back(c);
      if (c == '\r') return got;
    }
  }
  int host() const { return host_; }
  const LineServer& server() const { return *server_; }
  const BootLoader& loader() const { return loader_; }
  ServeEnd end() const { return end_; }

 private:
  bool done() const { return end_set_.load(); }

  BootLoader loader_;
  int master_ = -1, host_ = -1;
  std::unique_ptr<LineServer> server_;
  std::atomic<bool> end_set_{false};
  ServeEnd end_ = ServeEnd::Error;
  std::thread thread_;
};

int64_t Ms(int64_t ns) { return ns / 1'000'000; }

TEST(LineServer, AnswersAtOnceWithoutPacing) {
  const int64_t before = LineServer::Now();
  Served s({StartEncoding::YencOnly, {}}, {});
  for (int i = 0; i < 3; ++i) {
    s.Write(Line(Simple(kCodeProbe)));
    auto r = Responses(s.ReadLine(), true);
    ASSERT_EQ(r.size(), 1u) << i;
    EXPECT_TRUE(r[0].sum_right);
  }
  // The server stamps its last write just after it, so read the clock only
  // once the server has stopped.
  EXPECT_EQ(s.Stop(), ServeEnd::Stopped);
  const int64_t after = LineServer::Now();
  EXPECT_EQ(s.loader().counters().probes, 3u);
  EXPECT_GT(s.server().totals().last_tx_ns, before);
  EXPECT_LE(s.server().totals().last_tx_ns, after);
  EXPECT_EQ(s.server().totals().rx_bytes, 27u);
  EXPECT_EQ(s.server().totals().tx_bytes, 3 * Line(MakeFrame(0, {kCodeProbe})).size());
}

TEST(LineServer, PacedExchangeTakesAtLeastItsLineTime) {
  // 9 bytes each way at 9600 baud: 2 * 9 * 1.0417 ms = 18.75 ms at least,
  // whether the response goes out byte by byte or at once.
  for (bool byte_writes : {false, true}) {
    ServeOptions o;
    o.baud = 9600;
    o.byte_writes = byte_writes;
    Served s({StartEncoding::YencOnly, {}}, o);
    int64_t t0 = LineServer::Now();
    s.Write(Line(Simple(kCodeProbe)));
    Bytes line = s.ReadLine();
    int64_t took = LineServer::Now() - t0;
    ASSERT_EQ(Responses(line, true).size(), 1u) << byte_writes;
    EXPECT_GE(took, 18'750'000) << byte_writes;
    EXPECT_LT(Ms(took), 1000) << byte_writes;  // a generous bound: not stalled
  }
}

// The late answer goes out after its delay; the next frame, sent in the
// meantime, is answered only after it, in order.
TEST(LineServer, LateResponseHoldsBackTheAnswersAfterIt) {
  Faults f;
  f.late_at = 1;
  f.late_ms = 300;
  Served s({StartEncoding::YencOnly, f}, {});
  Bytes image(64, 3);
  s.Write(Line(SetupFrame(kOpWriteFlash, 7, 0, 64)));
  ASSERT_EQ(Responses(s.ReadLine(), true).size(), 1u);
  int64_t t0 = LineServer::Now();
  s.Write(Line(Data(image, 0)));
  EXPECT_TRUE(s.ReadLine(100).empty());  // not yet
  s.Write(Line(Data(image, 32)));
  Bytes first = s.ReadLine();
  int64_t t1 = LineServer::Now();
  Bytes second = s.ReadLine();
  auto r1 = Responses(first, true), r2 = Responses(second, true);
  ASSERT_EQ(r1.size(), 1u);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_GE(Ms(t1 - t0), 300);
  EXPECT_LT(Ms(t1 - t0), 2000);
  EXPECT_EQ(s.loader().counters().data_frames, 2u);
  EXPECT_EQ(s.Stop(), ServeEnd::Stopped);
  EXPECT_EQ(s.loader().flash(7).Contents(), image);
}

TEST(WakeMargin, FollowsTheWorstRecentLatenessWithinItsBounds) {
  WakeMargin m;
  EXPECT_EQ(m.ns(), WakeMargin::kMinNs);
  m.Observe(1'000'000, 1'005'000);  // 5 us late: the floor still holds
  EXPECT_EQ(m.ns(), WakeMargin::kMinNs);
  m.Observe(2'000'000, 2'200'000);  // 200 us late
  EXPECT_EQ(m.ns(), 2 * 200'000 + 10'000);
  m.Observe(3'000'000, 3'000'000);  // on time: the worst fades by 1/32
  EXPECT_EQ(m.ns(), 2 * (200'000 - 200'000 / 32) + 10'000);
  m.Observe(4'000'000, 9'000'000);  // 5 ms late: capped
  EXPECT_EQ(m.ns(), WakeMargin::kMaxNs);
  for (int i = 0; i < 400; ++i) m.Observe(0, 0);
  EXPECT_EQ(m.ns(), WakeMargin::kMinNs);
}

TEST(LineServer, BurnStatsCountTheBurnOnly) {
  Served s({StartEncoding::YencOnly, {}}, {});
  Bytes image(10 * 32, 0x5A);
  uint64_t rx = 0, tx = 0;
  auto exchange = [&](const std::vector<uint16_t>& f, bool counted) {
    Bytes l = Line(f);
    s.Write(l);
    Bytes r = s.ReadLine();
    ASSERT_FALSE(r.empty());
    if (counted) {
      rx += l.size();
      tx += r.size();
    }
  };
  exchange(Simple(kCodeProbe), false);
  exchange(SetupFrame(kOpWriteSram, 0, 2048, 64), false);
  exchange(Data(image, 0), false);
  exchange(SetupFrame(kOpWriteFlash, 7, 0, 320), true);
  for (size_t p = 0; p < image.size(); p += 32) exchange(Data(image, p), true);
  exchange(SetupFrame(kOpReadSum, 7, 0, 320), false);
  s.Write(Line(Simple(kCodeClose)));
  usleep(20'000);
  s.Stop();
  ASSERT_EQ(s.server().burns().size(), 1u);
  const BurnStats& b = s.server().burns()[0];
  EXPECT_EQ(b.data_frames, 10u);
  EXPECT_EQ(b.rx_bytes, rx);
  EXPECT_EQ(b.tx_bytes, tx);
  EXPECT_LT(b.start_ns, b.first_data_ns);
  EXPECT_LT(b.first_data_ns, b.last_data_ns);
  EXPECT_LE(b.last_data_ns, b.end_ns);
  EXPECT_EQ(s.loader().flash(7).Contents(), image);
}

TEST(LineServer, EndsOnCloseOrHangUp) {
  {
    Served s({StartEncoding::YencOnly, {}}, {0, /*exit_on_close=*/true, 100});
    s.Write(Line(Simple(kCodeClose)));
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(s.end(), ServeEnd::Closed);
  }
  {
    Faults f;
    f.hang_up_at_data_frame = 1;
    Served s({StartEncoding::YencOnly, f}, {});
    s.Write(Line(SetupFrame(kOpWriteFlash, 7, 0, 32)));
    ASSERT_FALSE(s.ReadLine().empty());
    s.Write(Line(Data(Bytes(32, 1), 0)));
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(s.end(), ServeEnd::HungUp);
    // The host sees the line drop.
    pollfd p{s.host(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
  }
}

TEST(LineServer, PartialFrameIsForgottenAfterTheQuietTime) {
  Served s({StartEncoding::Raw, {}}, {0, false, 20});
  Bytes probe = Raw(Simple(kCodeProbe));
  s.Write(Bytes(probe.begin(), probe.begin() + 4));
  usleep(80'000);
  s.Write(probe);
  pollfd p{s.host(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  uint8_t buf[64];
  usleep(20'000);
  ssize_t n = read(s.host(), buf, sizeof buf);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(Responses(Bytes(buf, buf + n), false).size(), 1u);
}

}  // namespace
}  // namespace bootloader
