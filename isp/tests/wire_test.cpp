#include "isp/wire.h"

#include <gtest/gtest.h>

#include <functional>

#include "wire_fixture.h"

namespace isp {
namespace {

using testing::Bytes;
using testing::ToBytes;
using testing::WithSum;
using testing::Words;
using testing::YencLine;

class WireTest : public testing::WireFixture {};

TEST_F(WireTest, SendFrameLogsAndWritesOneBufferPerFrame) {
  Frame close = MakeCommand(ISP_CLOSE);
  SendFrame(ctx, close);
  EXPECT_EQ(close[2], 0xfafd);  // checksum filled in place
  ctx.link_mode = LinkMode::Yenc;
  uint8_t bytes[32] = {0xD6};
  Frame data = MakeData(bytes);
  SendFrame(ctx, data);
  ASSERT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[0], (Bytes{0x03, 0x05, 0x00, 0x00, 0xFD, 0xFA}));
  Bytes frame = ToBytes(WithSum({0xF501, 0x00D6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(port.writes[1], YencLine(frame));
  EXPECT_EQ(port.writes[1][4], 0x3D);  // the image byte 0xD6 escaped ...
  EXPECT_EQ(port.writes[1][5], 0x40);
  EXPECT_EQ(Log(),
            "\r\nCommand: 0503 0000 fafd "
            "\r\nCommand: f501 00d6 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 "
            "0000 0000 0000 0a29 ");
}

TEST_F(WireTest, ExchangeAttemptsPerCommand) {
  // A silent device: a set-up goes out three times, a data frame and a read
  // once (each moves the boot loader on: their callers repeat them after a
  // set-up); the yEnc switch and the close only drain and succeed.
  struct Case {
    uint16_t word0;
    bool ok;
    size_t sends;
    double seconds;  // 20 s time-out, tested between 20 ms reads; then, after
                     // a failed wait, 100 ms of quiet line thrown away
  } cases[] = {
      {ISP_SETUP, false, 3, 3 * 20.12},
      {ISP_DATA, false, 1, 20.12},
      {ISP_READ, false, 1, 20.12},
      {ISP_YENC, true, 1, 20.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word0);
    port.writes.clear();
    int64_t start = clock.now;
    Frame cmd = MakeCommand(c.word0), response{};
    EXPECT_EQ(Exchange(ctx, cmd, response), c.ok);
    EXPECT_EQ(port.writes.size(), c.sends);
    EXPECT_NEAR(Seconds(start), c.seconds, 0.03);
  }
  std::string log = Log();
  EXPECT_EQ(log.find("Response"), std::string::npos);
  size_t lines = 0;
  for (size_t p = 0; (p = log.find("\r\nCommand: ", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 3u + 1u + 1u + 1u);
}

TEST_F(WireTest, DamagedResponseFailsTheAttemptAtOnceAndTheNextAttemptSucceeds) {
  int sends = 0;
  port.on_write = [&](const Bytes&) {
    Bytes answer = ToBytes(WithSum({0x0502, 0x1234}));
    if (++sends == 1) answer[4] ^= 1;  // wrong checksum
    port.Queue(answer);
  };
  int64_t start = clock.now;
  Frame setup = MakeSetup(OP_WRITE_FLASH, 7, 0, 64), response{};
  ASSERT_TRUE(Exchange(ctx, setup, response));
  EXPECT_EQ(sends, 2);
  EXPECT_NEAR(Seconds(start), 0.1, 0.001);  // no wait for the time-out, only the discard
  EXPECT_EQ(response[1], 0x1234);
  EXPECT_EQ(Log(),
            "\r\nCommand: 5502 0100 0007 0000 0000 0040 0000 a9b7 "
            "\r\nCommand: 5502 0100 0007 0000 0000 0040 0000 a9b7 "
            "\r\nResponse: 0502 1234 e8ca \r\n\r\n");
}

TEST_F(WireTest, RawResponseIsAssembledOverReadsAndOnlyWhenComplete) {
  // N = 15: 36 bytes; every byte but the last leaves the response pending.
  Words words{0xF639};
  for (uint16_t i = 0; i < 16; ++i) words.push_back(static_cast<uint16_t>(0x1111 * i));
  Bytes frame = ToBytes(WithSum(words));
  ASSERT_EQ(frame.size(), 36u);
  Frame response{};
  port.Queue(Bytes(frame.begin(), frame.begin() + 1));
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Pending);
  port.Queue(Bytes(frame.begin() + 1, frame.begin() + 35));
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Pending);
  EXPECT_EQ(ctx.rx.count, 35u);
  Bytes last{frame[35], 0x55, 0x66};  // bytes beyond the frame are thrown away
  port.Queue(last);
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Complete);
  EXPECT_EQ(ctx.rx.count, 0u);
  EXPECT_EQ(response[15], 0xEEEE);
  EXPECT_EQ(response[17], WithSum(words).back());
}

// The bytes of a response that did not complete in time belong to the
// failed attempt: the next attempt assembles its answer from fresh bytes.
TEST_F(WireTest, PartialResponseOfAFailedWaitIsForgotten) {
  for (LinkMode mode : {LinkMode::Raw, LinkMode::Yenc}) {
    SCOPED_TRACE(mode == LinkMode::Raw ? "raw" : "yenc");
    ctx.link_mode = mode;
    ctx.reply_timeout = kTimeout1s;
    Bytes old_answer = ToBytes(WithSum({0x1000, 0x0502, 0x1111}));
    Bytes new_answer = ToBytes(WithSum({0x1000, 0x0502, 0x2222}));
    if (mode == LinkMode::Yenc) {
      old_answer = YencLine(old_answer);
      new_answer = YencLine(new_answer);
    }
    int sends = 0;
    port.on_write = [&](const Bytes&) {
      if (++sends == 1) port.Queue(Bytes(old_answer.begin(), old_answer.begin() + 3));
      else port.Queue(new_answer);
    };
    Frame setup = MakeSetup(OP_READ_SUM, 1, 0, 2), response{};
    EXPECT_TRUE(Exchange(ctx, setup, response));
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(response[2], 0x2222);
    EXPECT_EQ(ctx.rx.count, 0u);
  }
}

// A late answer to a failed frame: what comes soon after the failed wait
// is thrown away with the quiet line, and the next frame gets its own
// answer. What comes later still, once the next frame is out, cannot be
// told from that frame's answer (the answers carry no promised echo of
// their command): it is taken, and the failed attempt is trouble, which
// makes the burn check what it burned (program_image_test).
TEST_F(WireTest, LateAnswerToAFailedFrameIsThrownAwayOrTakenWithTrouble) {
  const Bytes late_data = YencLine(ToBytes(WithSum({0x0000, 0x0501})));
  const Bytes setup_answer = YencLine(ToBytes(WithSum({0x0000, 0x0502})));
  enum class When { DuringTheDiscard, AfterItAlone, AfterItWithTheAnswer };
  const When cases[] = {When::DuringTheDiscard, When::AfterItAlone, When::AfterItWithTheAnswer};
  for (When when : cases) {
    SCOPED_TRACE(static_cast<int>(when));
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    StringConsole case_out;
    IspContext link(case_port, case_clock, case_out);
    link.port_open = true;
    link.link_mode = LinkMode::Yenc;
    link.reply_timeout = 1'000'000;  // 100 ms: six reads of 20 ms, then the wait fails
    link.trouble.on = true;
    link.trouble.position = 0x40;
    const std::string log_path = dir / "late.txt";
    link.log.Create(log_path);
    // The data frame: no answer within its wait (six quiet reads). The
    // set-up: answered at once, or right behind the late answer.
    int sends = 0;
    case_port.on_write = [&](const Bytes&) {
      if (++sends == 1) {
        for (int i = 0; i < 6; ++i) case_port.reads.push_back({ReadKind::Nothing, {}});
        if (when == When::DuringTheDiscard) {
          case_port.reads.push_back({ReadKind::Nothing, {}});
          case_port.Queue(late_data);  // the discard's second read
        }
        return;
      }
      if (when == When::AfterItWithTheAnswer) {
        Bytes both = late_data;
        both.insert(both.end(), setup_answer.begin(), setup_answer.end());
        case_port.Queue(both);
        return;
      }
      if (when == When::AfterItAlone) case_port.Queue(late_data);
      case_port.Queue(setup_answer);
    };
    Frame data = MakeData(std::vector<uint8_t>(32, 7).data()), response{};
    ASSERT_FALSE(Exchange(link, data, response));
    EXPECT_EQ(case_port.writes.size(), 1u);
    ASSERT_TRUE(link.trouble.first.has_value());
    EXPECT_EQ(*link.trouble.first, 0x40u);
    link.trouble.position = 0x80;
    Frame setup = MakeSetup(OP_WRITE_FLASH, 7, 32, 64);
    ASSERT_TRUE(Exchange(link, setup, response));
    EXPECT_EQ(response[1], when == When::DuringTheDiscard ? 0x0502 : 0x0501);
    EXPECT_EQ(case_port.writes.size(), 2u);  // the set-up went once
    EXPECT_EQ(*link.trouble.first, 0x40u);   // the first troubled position stays
    link.log.Close();
    const std::string log = testing::ReadAll(log_path);
    EXPECT_EQ(log.find("Stale response"), std::string::npos) << log;
  }
}

// Word 1 of an answer is the boot loader's own affair except in the RAW
// probe's answer: whatever it names (its command's code, another
// command's, a counter, nothing) the first complete answer of right sum is
// the one taken, in RAW as in yEnc, whatever answers came before it; a
// second answer in the same read is thrown away. (A device that echoed for
// its first eight answers once had a later answer naming another command
// passed over, and failed a sound burn.)
TEST(AnswerTest, WordOneNeverDecidesWhichAnswerIsTaken) {
  struct Step {
    uint16_t command;
    uint16_t word1;
  };
  const Step echo{ISP_SETUP, 0x0502}, read{ISP_READ, 0x0501};
  auto times = [](int n, Step s) { return std::vector<Step>(static_cast<size_t>(n), s); };
  auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<Step> history;
    uint16_t command;  // the frame whose answer is tested
    uint16_t word1;    // word 1 of the first answer in its read
  } cases[] = {
      {"no answer yet", {}, ISP_SETUP, 0x0501},
      {"seven echoes", times(7, echo), ISP_SETUP, 0x0501},
      {"eight echoes", times(8, echo), ISP_SETUP, 0x0501},
      {"eight echoes, reads between", join({times(4, echo), times(3, read), times(4, echo)}), ISP_SETUP,
       0x0501},
      {"a data answer that echoes counts", join({times(7, echo), {{ISP_DATA, 0x0501}}}), ISP_SETUP,
       0x0501},
      {"a counter among the first eight, echoes after it",
       join({times(7, echo), {{ISP_SETUP, 0x0007}}, times(20, echo)}), ISP_SETUP, 0x0501},
      {"a word 1 that names another command among the first eight",
       join({times(3, echo), {{ISP_DATA, 0x0502}}, times(20, echo)}), ISP_SETUP, 0x0501},
      {"on, then an answer naming no command", join({times(8, echo), {{ISP_SETUP, 0x1234}}}),
       ISP_SETUP, 0x0501},
      {"eight echoes, then a data answer naming the close", times(8, echo), ISP_DATA, 0x0503},
      {"a set-up answered with its own code", {}, ISP_SETUP, 0x0502},
      {"a set-up answered naming a read", {}, ISP_SETUP, 0x0639},
      {"a set-up answered with zero", {}, ISP_SETUP, 0x0000},
      {"a set-up answered with no command", {}, ISP_SETUP, 0x1234},
      {"a data frame answered with its own code", {}, ISP_DATA, 0x0501},
      {"a data frame answered naming a set-up", {}, ISP_DATA, 0x0502},
      {"a data frame answered naming the probe", {}, ISP_DATA, 0x050E},
      {"a data frame answered with high bits set", {}, ISP_DATA, 0xF502},
      {"a probe answered naming a data frame", {}, ISP_PROBE, 0x0501},
      {"a read answered naming a set-up", {}, ISP_READ, 0x0502},
  };
  for (const bool yenc : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (yenc ? " (yEnc)" : " (RAW)"));
      testing::Link link;
      testing::FakePort& port = link.port;
      IspContext& ctx = link.ctx;
      ctx.link_mode = yenc ? LinkMode::Yenc : LinkMode::Raw;
      auto encode = [&](const Bytes& frame) { return yenc ? YencLine(frame) : frame; };
      Frame response{};
      for (const Step& step : c.history) {
        port.on_write = [&](const Bytes&) { port.Queue(encode(ToBytes(WithSum({0x0000, step.word1})))); };
        Frame command = step.command == ISP_SETUP ? MakeSetup(OP_WRITE_FLASH, 7, 0, 64)
                                                  : MakeCommand(step.command);
        ASSERT_TRUE(Exchange(ctx, command, response));
      }
      Bytes both = encode(ToBytes(WithSum({0x0000, c.word1})));
      const Bytes own = encode(ToBytes(WithSum({0x1000, FrameCode(c.command), 0x0042})));
      both.insert(both.end(), own.begin(), own.end());
      port.on_write = [&](const Bytes&) { port.Queue(both); };
      Frame command = c.command == ISP_SETUP ? MakeSetup(OP_WRITE_FLASH, 7, 0, 64)
                      : c.command == ISP_DATA ? MakeData(std::vector<uint8_t>(32, 1).data())
                                              : MakeCommand(c.command);
      const size_t sends = port.writes.size();
      ASSERT_TRUE(Exchange(ctx, command, response));
      EXPECT_EQ(response[0], 0x0000);
      EXPECT_EQ(response[1], c.word1);
      EXPECT_EQ(port.writes.size(), sends + 1);
    }
  }
}

// Signs that an answer may not belong to its frame, noted while a driver
// load or a burn watches (and never otherwise): a failed attempt, an answer
// whose status is not 0, an echo passed over, an answer when none is
// awaited. Each at the position in hand, the listen at the burn's start.
TEST(TroubleTest, SignsOfTroubleAreNotedAtTheirPosition) {
  const Bytes ok = ToBytes(WithSum({0x0000, 0x0502}));
  struct Case {
    const char* name;
    std::function<void(testing::FakePort&, const Bytes&)> answer;
    bool listen;     // listen after the exchange
    bool expected;   // trouble noted
    uint32_t first;  // at this position
  } cases[] = {
      {"a right answer", [&](testing::FakePort& p, const Bytes&) { p.Queue(ok); }, false, false, 0},
      {"no answer at first", [&, n = 0](testing::FakePort& p, const Bytes&) mutable {
         if (++n > 1) p.Queue(ok);
       }, false, true, 0x400},
      {"a wrong checksum at first", [&, n = 0](testing::FakePort& p, const Bytes&) mutable {
         Bytes b = ok;
         if (++n == 1) b[4] ^= 1;
         p.Queue(b);
       }, false, true, 0x400},
      {"status 1", [](testing::FakePort& p, const Bytes&) { p.Queue(ToBytes(WithSum({0x0001, 0x0502}))); },
       false, true, 0x400},
      {"status 3 with words", [](testing::FakePort& p, const Bytes&) {
         p.Queue(ToBytes(WithSum({0x1003, 0x0502, 0})));
       }, false, true, 0x400},
      {"our own frame, then the answer", [&](testing::FakePort& p, const Bytes& sent) {
         Bytes both = sent;
         both.insert(both.end(), ok.begin(), ok.end());
         p.Queue(both);
       }, false, true, 0x400},
      {"a right answer, then one more after it", [&](testing::FakePort& p, const Bytes&) {
         p.Queue(ok);
         p.Queue(ok);
       }, true, true, 0},
      {"a right answer, then a quiet line", [&](testing::FakePort& p, const Bytes&) { p.Queue(ok); },
       true, false, 0},
  };
  for (const Case& c : cases) {
    for (const bool watching : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (watching ? "" : ", not watched"));
      testing::Link link;
      testing::FakePort& port = link.port;
      testing::FakeClock& clock = link.clock;
      IspContext& ctx = link.ctx;
      ctx.trouble.on = watching;
      ctx.trouble.position = 0x400;
      port.on_write = [&](const Bytes& sent) { c.answer(port, sent); };
      Frame setup = MakeSetup(OP_WRITE_FLASH, 7, 0x400, 0x1000), response{};
      ASSERT_TRUE(Exchange(ctx, setup, response));
      const int64_t before = clock.now;
      if (c.listen) {
        EXPECT_EQ(ListenUntilQuiet(ctx), c.expected);
        EXPECT_GE(clock.now - before, kListenQuiet);
      }
      EXPECT_EQ(ctx.trouble.first.has_value(), watching && c.expected);
      if (watching && c.expected) {
        EXPECT_EQ(*ctx.trouble.first, c.first);
      }
    }
  }
}

TEST_F(WireTest, YencLineOverReadsAndBytesAfterItsCrAreLost) {
  ctx.link_mode = LinkMode::Yenc;
  Bytes line = YencLine(ToBytes(WithSum({0x0502, 0x00D6})));
  Bytes second = YencLine(ToBytes(WithSum({0x0502, 0x4444})));
  Frame response{};
  port.Queue(Bytes(line.begin(), line.begin() + 4));
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Pending);
  Bytes rest(line.begin() + 4, line.end());
  rest.insert(rest.end(), second.begin(), second.end());
  port.Queue(rest);
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Complete);
  EXPECT_EQ(response[1], 0x00D6);
  EXPECT_EQ(ctx.rx.count, 0u);
  // The second line came in the same chunk: it is gone.
  int64_t start = clock.now;
  EXPECT_FALSE(AwaitReply(ctx, &response));
  EXPECT_NEAR(Seconds(start), 20.02, 0.03);
  std::string expected_message(line.begin(), line.end());
  EXPECT_EQ(Log(), "\r\nMessage: " + expected_message);
}

TEST_F(WireTest, InvalidYencLinesAreLoggedAndFailTheAttempt) {
  ctx.link_mode = LinkMode::Yenc;
  Bytes good = ToBytes(WithSum({0x0502, 0}));
  Bytes other_channel = YencLine(good, 'H');
  Bytes no_equals = YencLine(good);
  no_equals[0] = 'X';
  struct Case {
    Bytes line;
    std::string log;
  } cases[] = {
      {no_equals, "Invalid response. " + std::string(no_equals.begin(), no_equals.end()) + "\r\n"},
      {other_channel, "\r\nMessage: " + std::string(other_channel.begin(), other_channel.end()) +
                          "Invalid response channel. " +
                          std::string(other_channel.begin(), other_channel.end()) + "\r\n"},
      // A line shorter than its frame, and an empty one: no response either.
      // (zero words after "=G**" would pass the checksum test)
      {{'=', 'G', '*', '*', '\r'}, "\r\nMessage: =G**\r"},
      {{'=', 'G', '\r'}, "\r\nMessage: =G\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    ctx.log.Create(dir / "log.txt");
    port.Queue(c.line);
    Frame response{};  // zeros would pass the checksum test
    int64_t start = clock.now;
    EXPECT_FALSE(AwaitReply(ctx, &response));
    EXPECT_LT(Seconds(start), 0.001);
    EXPECT_EQ(ctx.rx.count, 0u);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(WireTest, EndlessStreamWithoutCrTimesOutAndNeverOverflows) {
  ctx.link_mode = LinkMode::Yenc;
  port.endless = true;
  Frame response{};
  int64_t start = clock.now;
  EXPECT_FALSE(AwaitReply(ctx, &response));
  EXPECT_NEAR(Seconds(start), 20.0, 0.01);
  EXPECT_EQ(ctx.rx.count, RxBuffer::kCapacity);
  // A CR at last: the over-long line is logged as stored, 258 bytes.
  port.endless = false;
  port.Queue({'\r'});
  EXPECT_EQ(ReceiveStep(ctx, &response), StepResult::Rejected);  // 'A' is no '='
  EXPECT_EQ(Log(), "Invalid response. " + std::string(258, 'A') + "\r\n");
}

TEST_F(WireTest, OverlongValidLineKeepsItsFirstFrame) {
  ctx.link_mode = LinkMode::Yenc;
  Bytes line = YencLine(ToBytes(WithSum({0x0502, 0x0042})));
  line.pop_back();
  line.insert(line.end(), 400, '*');  // 400 more encoded zeros, then CR
  line.push_back('\r');
  port.Queue(line);
  Frame response{};
  EXPECT_TRUE(AwaitReply(ctx, &response));
  EXPECT_EQ(response[1], 0x0042);
  EXPECT_EQ(Log(), "\r\nMessage: " + std::string(line.begin(), line.begin() + 258));
}

TEST_F(WireTest, ReadErrorsAreReportedOnlyWhileAwaiting) {
  ctx.reply_timeout = 1;
  port.reads.push_back({ReadKind::Failed, {}});
  Frame response{};
  EXPECT_FALSE(AwaitReply(ctx, &response));
  EXPECT_EQ(out.text(), "Serial Read Error = 0\n");
  port.reads.push_back({ReadKind::Failed, {}});
  EXPECT_FALSE(AwaitReply(ctx, nullptr));
  EXPECT_EQ(out.text(), "Serial Read Error = 0\n");
}

TEST_F(WireTest, HangUpEndsTheRunOnceWhileAwaitingAndEndsADrainQuietly) {
  port.reads.push_back({ReadKind::HangUp, {}});
  int64_t start = clock.now;
  EXPECT_FALSE(AwaitReply(ctx, nullptr));  // the drain stops at once
  EXPECT_LT(Seconds(start), 0.001);
  EXPECT_EQ(out.text(), "");

  port.reads.push_back({ReadKind::HangUp, {}});
  Frame setup = MakeSetup(OP_WRITE_FLASH, 7, 0, 32), response{};
  try {
    Exchange(ctx, setup, response);
    ADD_FAILURE() << "the run went on after a hang-up";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out.text(), "\nSerial port closed by the device!\n");
  EXPECT_EQ(port.writes.size(), 1u);
}

TEST_F(WireTest, CloseDrainEndsAfterOneReadAtMost) {
  ctx.reply_timeout = kTimeoutClose;
  Frame close = MakeCommand(ISP_CLOSE), response{};
  EXPECT_TRUE(Exchange(ctx, close, response));
  EXPECT_LE(port.read_calls, 1);
  EXPECT_EQ(Log(), "\r\nCommand: 0503 0000 fafd ");
}

}  // namespace
}  // namespace isp
