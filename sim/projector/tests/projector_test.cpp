/*
 * Drives the projector emulator in virtual time: the tests compute each byte's arrival time
 * themselves, so over a minute of line traffic needs no real waiting. Send() feeds text at line
 * rate and returns the time of its last byte, from which the next step is timed; takeOutput() then
 * drains what was said up to a chosen moment. RunDownload() chains these steps into a whole
 * main-processor download, shared by the normal case and the fault cases. Times must keep rising
 * within a test, since the projector does not go back.
 */
#include "sim/projector/projector.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

constexpr double kByteUs = 10e6 / 38400;  // 260.4 us per byte at 38400 baud

// Sends text at line rate starting at `t` and returns the time after it.
int64_t Send(sim::Projector& p, const std::string& s, int64_t t) {
  // Kept as a double so the fraction of 260.4 us is not lost at each byte; only the time handed
  // over is truncated.
  double at = static_cast<double>(t);
  for (char c : s) {
    at += kByteUs;
    p.receive(static_cast<uint8_t>(c), static_cast<int64_t>(at));
  }
  return static_cast<int64_t>(at);
}

std::string Text(const std::vector<sim::OutByte>& out) {
  std::string s;
  for (auto& b : out) s.push_back(static_cast<char>(b.byte));
  return s;
}

TEST(Projector, EchoesEachCharacterPacedAndAnswersNop) {
  sim::Projector p;
  int64_t end = Send(p, "ky nop\r", 0);
  auto out = p.takeOutput(end + 1'000'000);
  // The echo takes eight bytes, six characters plus CR LF, so out[8] below is the 'N' of the
  // answer.
  EXPECT_EQ(Text(out), "ky nop\r\nNOP\r\n");
  // Every byte leaves one byte time after the one before it, or later.
  for (size_t i = 1; i < out.size(); ++i)
    EXPECT_GE(out[i].readyUs - out[i - 1].readyUs, static_cast<int64_t>(kByteUs)) << i;
  // The first echo is ready one byte time after the 'k' arrived.
  EXPECT_NEAR(out[0].readyUs, 2 * kByteUs, 2);
  // The answer starts after the thinking time.
  EXPECT_GE(out[8].readyUs, end + 5'000);
  // The CR is recorded as received, while the LF exists only in the echo.
  EXPECT_EQ(p.receivedText(), "ky nop\r");
}

TEST(Projector, ConsoleAnswersByConfiguration) {
  struct Case {
    const char* name;
    std::function<void(sim::ProjectorOptions&)> set;
    const char* command;
    std::string expected;  // whole output
  };
  // Expected output includes the echo, which keeps the case and blanks as typed; lowerCase changes
  // only the answer, and trimming only affects how the command is matched.
  const Case cases[] = {
      {"model", [](auto&) {}, "op model.name ?\r", "op model.name ?\r\nQM2640\r\n"},
      {"other model", [](auto& o) { o.model = "5480"; }, "op model.name ?\r",
       "op model.name ?\r\nQM5480\r\n"},
      {"lower case", [](auto& o) { o.lowerCase = true; }, "ky nop\r", "ky nop\r\nnop\r\n"},
      {"lower case model", [](auto& o) { o.lowerCase = true; }, "op model.name ?\r",
       "op model.name ?\r\nqm2640\r\n"},
      {"garbled", [](auto& o) { o.garbled = true; }, "ky nop\r", "ky nop\r\n#%&~\x7f?\r\n"},
      {"silent", [](auto& o) { o.silent = true; }, "ky nop\r", ""},
      {"no echo", [](auto& o) { o.echo = false; }, "ky nop\r", "NOP\r\n"},
      {"unknown", [](auto&) {}, "xx yy\r", "xx yy\r\n?\r\n"},
      {"spaces around", [](auto&) {}, "  ky nop \r", "  ky nop \r\nNOP\r\n"},
  };
  for (const auto& c : cases) {
    sim::ProjectorOptions o;
    c.set(o);
    // A fresh projector for each case, so no state or queued output carries over.
    sim::Projector p(o);
    int64_t end = Send(p, c.command, 0);
    EXPECT_EQ(Text(p.takeOutput(end + 1'000'000)), c.expected) << c.name;
  }
}

TEST(Projector, UnpacedOutputIsReadyAtOnce) {
  sim::ProjectorOptions o;
  // Without pacing a byte takes no time on the line, so the echo is ready at its arrival time,
  // 100, and takeOutput(100) includes it because the limit is inclusive.
  o.pacing = false;
  o.replyDelayUs = 0;
  sim::Projector p(o);
  p.receive('k', 100);
  auto out = p.takeOutput(100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].readyUs, 100);
}

// The strings hold what the projector said after each step; image holds what was sent to it, for
// comparison with receivedImage().
struct Dialogue {
  std::string afterDlmy, afterY, afterSize, afterImage;
  std::vector<uint8_t> image;
};

// Runs the whole main-processor download against `p` and collects what the
// projector said at each stage.
Dialogue RunDownload(sim::Projector& p, const std::string& sizeText = "40000") {
  Dialogue d;
  int64_t t = Send(p, "op dlmy\r", 0);
  // Draining after each step keeps the stages apart; half a second is ample for the 5 ms reply
  // delay and the prompt.
  d.afterDlmy = Text(p.takeOutput(t + 500'000));
  t = Send(p, "y", t + 500'000);
  d.afterY = Text(p.takeOutput(t + 500'000));
  t = Send(p, sizeText, t + 1'000'000);
  // The fifth hex digit ends the size text at once, so the file prompt is collected here and stays
  // out of afterImage.
  d.afterSize = Text(p.takeOutput(t + 1'000'000));
  t += 1'000'000;
  d.image.resize(262144);
  // The i * 7 part repeats every 256 bytes, so i >> 10 adds one per KB to make a lost or swapped 1
  // KB block visible: byte 0 is 0, byte 1024 is 1.
  for (size_t i = 0; i < d.image.size(); ++i) d.image[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
  for (uint8_t b : d.image) {
    // One byte time rounded up to whole microseconds; the image takes about 68 s of virtual time.
    t += 261;
    p.receive(b, t);
  }
  // This closing CR LF is swallowed without an echo, so it must not show up in afterImage.
  t = Send(p, "\r\n", t);
  // Ten seconds cover the default 0.2 s before "Right!" and the 2 s more before "BOOT".
  d.afterImage = Text(p.takeOutput(t + 10'000'000));
  return d;
}

TEST(Projector, MainDownloadDialogue) {
  sim::Projector p;
  Dialogue d = RunDownload(p);
  EXPECT_NE(d.afterDlmy.find("'y'"), std::string::npos) << d.afterDlmy;
  EXPECT_NE(d.afterY.find("40000H"), std::string::npos) << d.afterY;
  // "ile" catches both "file" and "File", so the size prompt must not mention a file in either
  // spelling.
  EXPECT_EQ(d.afterY.find("ile"), std::string::npos) << d.afterY;
  EXPECT_NE(d.afterSize.find("file"), std::string::npos) << d.afterSize;
  EXPECT_EQ(p.sizeText(), "40000");
  EXPECT_TRUE(p.imageComplete());
  EXPECT_EQ(p.receivedImage(), d.image);
  // The image is not echoed; Right! comes before BOOT.
  EXPECT_EQ(d.afterImage, "\r\nRight!\r\nBOOT\r\n");
  EXPECT_FALSE(p.inIspMode());
}

TEST(Projector, MainDownloadFaults) {
  struct Case {
    const char* name;
    std::function<void(sim::ProjectorOptions&)> set;
    std::function<void(const Dialogue&)> check;
  };
  // Each case changes one option and checks the one stage it affects. RunDownload() sends the same
  // bytes whatever the prompts say, so the dialogue goes on even when a prompt is missing.
  const Case cases[] = {
      {"no y prompt", [](auto& o) { o.yesPrompt = sim::ProjectorOptions::YesPrompt::Missing; },
       [](const Dialogue& d) {
         EXPECT_EQ(d.afterDlmy.find("'y'"), std::string::npos);
         EXPECT_EQ(d.afterDlmy.find("'Y'"), std::string::npos);
       }},
      {"upper-case Y", [](auto& o) { o.yesPrompt = sim::ProjectorOptions::YesPrompt::UpperCase; },
       [](const Dialogue& d) {
         EXPECT_NE(d.afterDlmy.find("'Y'"), std::string::npos);
         EXPECT_EQ(d.afterDlmy.find("'y'"), std::string::npos);
       }},
      {"40000h", [](auto& o) { o.sizePromptLowerCase = true; },
       [](const Dialogue& d) {
         EXPECT_NE(d.afterY.find("40000h"), std::string::npos);
         EXPECT_EQ(d.afterY.find("40000H"), std::string::npos);
       }},
      {"FILE", [](auto& o) { o.filePromptUpperCase = true; },
       [](const Dialogue& d) {
         EXPECT_NE(d.afterSize.find("FILE"), std::string::npos);
         EXPECT_EQ(d.afterSize.find("file"), std::string::npos);
       }},
      {"file in size prompt", [](auto& o) { o.fileInSizePrompt = true; },
       [](const Dialogue& d) { EXPECT_NE(d.afterY.find("File"), std::string::npos); }},
      {"no Right!", [](auto& o) { o.noRight = true; },
       [](const Dialogue& d) { EXPECT_EQ(d.afterImage, "BOOT\r\n"); }},
      {"no BOOT", [](auto& o) { o.noBoot = true; },
       [](const Dialogue& d) { EXPECT_EQ(d.afterImage, "\r\nRight!\r\n"); }},
      {"boot", [](auto& o) { o.bootLowerCase = true; },
       [](const Dialogue& d) { EXPECT_EQ(d.afterImage, "\r\nRight!\r\nboot\r\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ProjectorOptions o;
    c.set(o);
    sim::Projector p(o);
    Dialogue d = RunDownload(p);
    c.check(d);
    // Faults in the wording must not disturb the transfer itself.
    EXPECT_EQ(p.receivedImage(), d.image);
  }
}

TEST(Projector, SizeTextEndsAfterAPause) {
  sim::Projector p;
  int64_t t = Send(p, "op dlmy\r", 0);
  t = Send(p, "y", t + 100'000);
  // Empties the queue of the size prompt, so the next output is only the echo of the digits.
  p.takeOutput(t + 100'000);
  t = Send(p, "400", t + 200'000);  // three digits, then silence
  // 200 ms is still inside the 300 ms pause, so no file prompt yet.
  EXPECT_EQ(Text(p.takeOutput(t + 200'000)), "400");
  ASSERT_TRUE(p.nextEventTime());
  // With no output left, the next event is the deadline, counted from the last digit.
  EXPECT_EQ(*p.nextEventTime(), t + 300'000);  // the pause that ends the size text
  // The pause ends at 300 ms and the prompt begins 5 ms later, so it is complete well before 400
  // ms.
  EXPECT_NE(Text(p.takeOutput(t + 400'000)).find("file"), std::string::npos);
  // "400" is read as hex, hence 0x400 = 1024 bytes. They come 1 us apart, which is fine as
  // receive() only needs times that do not decrease.
  for (int i = 0; i < 0x400; ++i) p.receive(0xAA, t + 500'000 + i);
  EXPECT_TRUE(p.imageComplete());
  EXPECT_EQ(p.receivedImage().size(), 0x400u);
}

TEST(Projector, DlgfHandsTheLineToTheBootLoader) {
  sim::Projector p;
  int64_t t = Send(p, "op dlgf\r", 0);
  // ISP mode starts with the CR itself, before the answer has left the line.
  EXPECT_TRUE(p.inIspMode());
  // Also drains the echo and the answer, without which the nextOutputTime() check below would find
  // them.
  EXPECT_NE(Text(p.takeOutput(t + 100'000)).find("TAVRON"), std::string::npos);
  std::vector<uint8_t> got;
  p.ispSink = [&](uint8_t b, int64_t) { got.push_back(b); };
  // The CR here is plain data: it reaches the sink like the other bytes and ends no command line.
  Send(p, "\x05\x01\r", t + 200'000);
  EXPECT_EQ(got, (std::vector<uint8_t>{5, 1, '\r'}));
  EXPECT_FALSE(p.nextOutputTime());  // no echo in ISP mode

  sim::ProjectorOptions o;
  o.noIsp = true;
  sim::Projector q(o);
  t = Send(q, "op dlgf\r", 0);
  EXPECT_FALSE(q.inIspMode());
  // Only the echo comes back, and the line stays in console mode.
  EXPECT_EQ(Text(q.takeOutput(t + 1'000'000)), "op dlgf\r\n");
}

}  // namespace
