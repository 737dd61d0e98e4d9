#include "boot_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_host.h"

namespace bootloader {
namespace {

using namespace bootloader::test;
using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

// One exchange in yEnc; the responses it produced (none, one, or more).
std::vector<Response> Send(BootLoader& bl, const std::vector<uint16_t>& frame, bool yenc = true) {
  Bytes out;
  Bytes in = yenc ? Line(frame) : Raw(frame);
  bl.Receive(in.data(), in.size(), out);
  return Responses(out, yenc);
}

// Streams an image the way the host does: set-up, then 32-byte frames.
void Burn(BootLoader& bl, uint16_t op, uint16_t device, const Bytes& image, size_t from) {
  auto r = Send(bl, SetupFrame(op, device, static_cast<uint32_t>(from),
                          static_cast<uint32_t>(image.size() - from)));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].status(), kStatusOk);
  for (size_t p = from; p < image.size(); p += 32) ASSERT_EQ(Send(bl, Data(image, p)).size(), 1u);
}

TEST(BootLoader, ProbeIsAnsweredInTheEncodingsTheDeviceSpeaks) {
  BootLoader raw({StartEncoding::Raw, {}});
  auto r = Send(raw, Simple(kCodeProbe), /*yenc=*/false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].channel, 0);
  EXPECT_TRUE(r[0].sum_right);
  EXPECT_EQ(r[0].words[1] & 0x0FFF, kCodeProbe);

  BootLoader yenc_only({StartEncoding::YencOnly, {}});
  EXPECT_TRUE(Send(yenc_only, Simple(kCodeProbe), false).empty());
  r = Send(yenc_only, Simple(kCodeProbe), true);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].channel, 'G');
  EXPECT_TRUE(r[0].sum_right);
  EXPECT_EQ(r[0].words[1], kCodeProbe);
}

TEST(BootLoader, SwitchToYencEndsBareFramesAndCloseStartsOver) {
  BootLoader bl({StartEncoding::Raw, {}});
  auto r = Send(bl, Simple(kCodeYenc), false);
  ASSERT_EQ(r.size(), 1u);  // acknowledged in the old encoding
  EXPECT_TRUE(r[0].sum_right);
  EXPECT_TRUE(bl.yenc_link());
  EXPECT_TRUE(Send(bl, Simple(kCodeProbe), false).empty());
  EXPECT_EQ(Send(bl, Simple(kCodeProbe), true).size(), 1u);

  // The closing command is not answered; the next session starts in RAW.
  EXPECT_TRUE(Send(bl, Simple(kCodeClose), true).empty());
  EXPECT_EQ(bl.counters().closes, 1u);
  EXPECT_FALSE(bl.yenc_link());
  EXPECT_EQ(Send(bl, Simple(kCodeProbe), false).size(), 1u);
}

TEST(BootLoader, DriverAndImageLandWhereTheSetUpsSay) {
  BootLoader bl;
  Bytes driver = RandomBytes(4096 + 17, 1);
  Bytes image = RandomBytes(100'000 + 5, 2);  // not a multiple of 32
  Burn(bl, kOpWriteSram, 0, driver, 2048);
  Burn(bl, kOpWriteFlash, 7, image, 0);

  const Bytes& sram = bl.sram().Contents();
  ASSERT_EQ(sram.size(), driver.size());
  EXPECT_EQ(Bytes(sram.begin(), sram.begin() + 2048), Bytes(2048, 0));  // never sent
  EXPECT_EQ(Bytes(sram.begin() + 2048, sram.end()), Bytes(driver.begin() + 2048, driver.end()));
  EXPECT_EQ(bl.flash(7).Contents(), image);  // no filler beyond the end
  EXPECT_TRUE(bl.flash(1).Contents().empty());
  EXPECT_EQ(bl.counters().flash_sessions, 1u);
  EXPECT_EQ(bl.counters().flash_data_frames, (image.size() + 31) / 32);
}

TEST(BootLoader, RepeatedSetUpRepositionsWithoutMovingTheEnd) {
  BootLoader bl;
  Bytes image = RandomBytes(200, 3);
  ASSERT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 2, 0, 200)).size(), 1u);
  Bytes wrong(200, 0xEE);
  for (size_t p = 0; p < 200; p += 32) Send(bl, Data(wrong, p));
  // The host repeats from 64 with the whole size as length, as after a lost
  // response: the data from 64 on is replaced, the end stays at 200.
  ASSERT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 2, 64, 200))[0].status(), kStatusOk);
  for (size_t p = 64; p < 200; p += 32) Send(bl, Data(image, p));
  Bytes want = image;
  std::fill(want.begin(), want.begin() + 64, 0xEE);
  EXPECT_EQ(bl.flash(2).Contents(), want);
  EXPECT_EQ(bl.counters().flash_sessions, 1u);
}

TEST(BootLoader, ReadsReturnDataAndBlockSums) {
  BootLoader bl;
  Bytes image = RandomBytes(2048 + 33, 4);  // last sum block 33 bytes: 16 words
  Burn(bl, kOpWriteFlash, 3, image, 0);

  ASSERT_EQ(Send(bl, SetupFrame(kOpReadData, 3, 0, static_cast<uint32_t>(image.size())))[0].status(),
            kStatusOk);
  for (size_t p = 0; p < image.size(); p += 32) {
    auto r = Send(bl, Simple(kCodeRead));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].words.size(), 18u);
    ASSERT_TRUE(r[0].sum_right);
    for (size_t i = 0; i < 16 && p + 2 * i + 1 < image.size(); ++i)
      ASSERT_EQ(r[0].words[1 + i], image[p + 2 * i] | (image[p + 2 * i + 1] << 8)) << p;
  }

  ASSERT_EQ(Send(bl, SetupFrame(kOpReadSum, 3, 0, static_cast<uint32_t>(image.size())))[0].status(),
            kStatusOk);
  for (size_t p = 0; p < image.size(); p += 1024) {
    uint16_t want = 0;
    size_t len = std::min<size_t>(1024, image.size() - p);
    for (size_t i = 0; i + 1 < len; i += 2)
      want = static_cast<uint16_t>(want + (image[p + i] | (image[p + i + 1] << 8)));
    auto r = Send(bl, Simple(kCodeRead));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].words[1], want) << p;
  }
}

TEST(BootLoader, CommandsItCannotCarryOutGetNoAnswerOrARefusal) {
  BootLoader bl;
  Bytes image(64, 0x11);
  EXPECT_TRUE(Send(bl, Data(image, 0)).empty());      // no write set-up
  EXPECT_TRUE(Send(bl, Simple(kCodeRead)).empty());   // no read set-up
  EXPECT_TRUE(bl.flash(7).Contents().empty());
  for (uint16_t dev : {0, 6, 8}) {
    auto r = Send(bl, SetupFrame(kOpWriteFlash, dev, 0, 64));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status(), kStatusRefused) << dev;
  }
  EXPECT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 7, 8u << 20, 1))[0].status(), kStatusError);

  // A frame with a wrong checksum is thrown away; so is a line on another
  // channel and an overlong line.
  auto bad = Simple(kCodeProbe);
  bad[2] ^= 1;
  EXPECT_TRUE(Send(bl, bad).empty());
  Bytes out, line = testsupport::yenc::Line(FrameBytes(Simple(kCodeProbe)), 'H');
  bl.Receive(line.data(), line.size(), out);
  Bytes noise(400, 'x');
  noise.insert(noise.begin(), '=');
  noise.push_back('\r');
  bl.Receive(noise.data(), noise.size(), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(bl.counters().bad_frames, 3u);
  EXPECT_EQ(Send(bl, Simple(kCodeProbe)).size(), 1u);  // still in step
}

TEST(BootLoader, PartialFrameIsDroppedWhenTheLineGoesQuiet) {
  BootLoader bl({StartEncoding::Raw, {}});
  Bytes out, probe = Raw(Simple(kCodeProbe));
  bl.Receive(probe.data(), 3, out);
  EXPECT_TRUE(bl.receiving());
  bl.LineIdle();
  EXPECT_FALSE(bl.receiving());
  bl.Receive(probe.data(), probe.size(), out);
  EXPECT_EQ(Responses(out, false).size(), 1u);
}

TEST(BootLoader, DataFrameFaultsHitExactlyTheirFrames) {
  struct Case {
    const char* name;
    Faults faults;
    // What each of data frames 1..6 gets: 'o' good, '-' nothing, 's' bad
    // checksum, 'c' wrong channel.
    const char* want;
  };
  auto with = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"none", {}, "oooooo"},
      {"drop once", with([](Faults& f) { f.drop = {3, 1}; }), "oo-ooo"},
      {"drop three", with([](Faults& f) { f.drop = {2, 3}; }), "o---oo"},
      {"lose two", with([](Faults& f) { f.lose = {4, 2}; }), "ooo--o"},
      {"bad checksum", with([](Faults& f) { f.bad_checksum = {5, 2}; }), "ooooss"},
      {"wrong channel", with([](Faults& f) { f.wrong_channel = {1, 1}; }), "cooooo"},
      {"silent", with([](Faults& f) { f.silent = true; }), "------"},
  };
  for (const auto& c : cases) {
    const std::string want = c.want;
    BootLoader bl({StartEncoding::YencOnly, c.faults});
    Bytes image(6 * 32, 0x42);
    Bytes out;
    Bytes setup = Line(SetupFrame(kOpWriteFlash, 7, 0, static_cast<uint32_t>(image.size())));
    bl.Receive(setup.data(), setup.size(), out);
    std::string got;
    for (size_t p = 0; p < image.size(); p += 32) {
      out.clear();
      Bytes in = Line(Data(image, p));
      bl.Receive(in.data(), in.size(), out);
      auto r = Responses(out, true);
      if (r.empty()) got += '-';
      else if (r[0].channel != 'G') got += 'c';
      else if (!r[0].sum_right) got += 's';
      else got += 'o';
    }
    EXPECT_EQ(got, want) << c.name;
    // A lost or damaged response does not lose the data itself; a lost
    // frame leaves its place as it was (erased), and the next frame lands
    // where the lost one should have.
    if (c.faults.lose.at != 0) {
      EXPECT_EQ(bl.flash(7).Contents(), Bytes(image.begin(), image.begin() + 4 * 32)) << c.name;
      EXPECT_EQ(bl.counters().flash_data_frames, 4u) << c.name;
    } else if (!c.faults.silent) {
      EXPECT_EQ(bl.flash(7).Contents(), image) << c.name;
    }
  }
}

// The boot loader has no clock: it answers the late frame at once, with the
// delay for its line server to hold the answer back.
TEST(BootLoader, LateResponseIsMarkedForItsFrameOnly) {
  Faults f;
  f.late_at = 2;
  f.late_ms = 1234;
  BootLoader bl({StartEncoding::YencOnly, f});
  Bytes image(96, 9);
  Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 96));
  EXPECT_EQ(bl.TakeResponseDelayMs(), 0u);
  for (size_t p = 0; p < image.size(); p += 32) {
    auto r = Send(bl, Data(image, p));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].words[1], kCodeData);  // the answer names its command
    EXPECT_EQ(bl.TakeResponseDelayMs(), p == 32 ? 1234u : 0u) << p;
    EXPECT_EQ(bl.TakeResponseDelayMs(), 0u);  // taken once
  }
  EXPECT_EQ(bl.flash(7).Contents(), image);
}

TEST(BootLoader, ProbesBeforeTheChosenOneGoUnanswered) {
  Faults f;
  f.answer_from_probe = 4;
  BootLoader bl({StartEncoding::YencOnly, f});
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Send(bl, Simple(kCodeProbe)).empty()) << i;
  EXPECT_EQ(Send(bl, Simple(kCodeProbe)).size(), 1u);
  EXPECT_EQ(Send(bl, Simple(kCodeProbe)).size(), 1u);
}

TEST(BootLoader, FlashSetUpRefusalLeavesSramLoadAlone) {
  Faults f;
  f.refuse_flash_setup = true;
  BootLoader bl({StartEncoding::YencOnly, f});
  EXPECT_EQ(Send(bl, SetupFrame(kOpWriteSram, 0, 2048, 100))[0].status(), kStatusOk);
  EXPECT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 100))[0].status(), kStatusRefused);
  EXPECT_TRUE(Send(bl, Data(Bytes(32, 1), 0)).empty());  // the refusal ended the transfer
}

TEST(BootLoader, BadReadDamagesTheCoveringBlockTheGivenNumberOfTimes) {
  Bytes image = RandomBytes(4096, 5);
  auto word = [&](size_t at) { return static_cast<uint16_t>(image[at] | (image[at + 1] << 8)); };
  for (uint16_t op : {kOpReadData, kOpReadSum}) {
    Faults f;
    f.bad_read_offset = 1500;
    f.bad_read_times = 2;
    BootLoader bl({StartEncoding::YencOnly, f});
    Burn(bl, kOpWriteFlash, 7, image, 0);
    const size_t step = op == kOpReadData ? 32 : 1024;
    auto read_ok = [&](size_t p) {
      Send(bl, SetupFrame(op, 7, static_cast<uint32_t>(p), 4096));
      auto w = Send(bl, Simple(kCodeRead)).at(0).words;
      if (op == kOpReadData) {
        for (size_t i = 0; i < 16; ++i)
          if (w[1 + i] != word(p + 2 * i)) return false;
        return true;
      }
      uint16_t sum = 0;
      for (size_t i = 0; i < step; i += 2) sum = static_cast<uint16_t>(sum + word(p + i));
      return w[1] == sum;
    };
    const size_t block = 1500 / step * step;
    EXPECT_TRUE(read_ok(0)) << op;
    EXPECT_FALSE(read_ok(block)) << op;
    EXPECT_FALSE(read_ok(block)) << op;
    EXPECT_TRUE(read_ok(block)) << op;
  }
}

// The hostile shapes behind the burn's own check and the repeated read: a
// read answer damaged on its way (the block was read, the position moved
// on), a data frame answered with status 1 and not stored, a repeated
// set-up acknowledged with the position kept, a frame of any kind lost, an
// answer to any frame held back.
TEST(BootLoader, HostileShapesOfReadsDataAndSetUps) {
  Bytes image = RandomBytes(4096, 6);
  {  // damaged read answer: a wrong sum once, then the next block follows
    Faults f;
    f.damaged_read_offset = 100;
    BootLoader bl({StartEncoding::YencOnly, f});
    Burn(bl, kOpWriteFlash, 7, image, 0);
    Send(bl, SetupFrame(kOpReadData, 7, 96, 4096));
    auto r = Send(bl, Simple(kCodeRead));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].sum_right);
    r = Send(bl, Simple(kCodeRead));
    ASSERT_TRUE(r.at(0).sum_right);
    EXPECT_EQ(r[0].words[1], image[128] | (image[129] << 8));  // the block at 96 was passed
    Send(bl, SetupFrame(kOpReadData, 7, 96, 4096));
    EXPECT_TRUE(Send(bl, Simple(kCodeRead)).at(0).sum_right);  // once only
  }
  {  // unstored data frame: status 1, the position stays
    Faults f;
    f.unstored = {3, 1};
    BootLoader bl({StartEncoding::YencOnly, f});
    Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 4096));
    for (size_t p = 0; p < 4 * 32; p += 32) {
      auto r = Send(bl, Data(image, p));
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].status(), p == 64 ? kStatusError : kStatusOk) << p;
    }
    // The fourth frame landed where the third belongs.
    EXPECT_TRUE(std::equal(image.begin() + 96, image.begin() + 128, bl.flash(7).Contents().begin() + 64));
  }
  {  // a repeated set-up that keeps the position
    Faults f;
    f.keep_position = true;
    BootLoader bl({StartEncoding::YencOnly, f});
    Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 4096));
    Send(bl, Data(image, 0));
    Send(bl, Data(image, 32));
    ASSERT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 7, 32, 4096)).at(0).status(), kStatusOk);
    Send(bl, Data(image, 32));
    EXPECT_TRUE(std::equal(image.begin() + 32, image.begin() + 64, bl.flash(7).Contents().begin() + 64));
  }
  {  // any frame lost, any answer late: counted over every frame
    Faults f;
    f.lost_frame = {2, 1};
    f.late_frame_at = 3;
    f.late_frame_ms = 500;
    BootLoader bl({StartEncoding::YencOnly, f});
    EXPECT_EQ(Send(bl, Simple(kCodeProbe)).size(), 1u);
    EXPECT_EQ(bl.TakeResponseDelayMs(), 0u);
    EXPECT_TRUE(Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 4096)).empty());  // lost
    EXPECT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 4096)).size(), 1u);
    EXPECT_EQ(bl.TakeResponseDelayMs(), 500u);
  }
  {  // a repeat's set-up near the end of a large image is a reposition, not
     // a new transfer past the capacity
    BootLoader bl;
    const uint32_t size = 4'800'000;
    Send(bl, SetupFrame(kOpWriteFlash, 7, 0, size));
    EXPECT_EQ(Send(bl, SetupFrame(kOpWriteFlash, 7, 4'000'000, size)).at(0).status(), kStatusOk);
  }
}

// A bad cell: the burn is answered as usual, the flash holds one byte
// inverted, and the block read over it shows it (data and sum alike).
TEST(BootLoader, BadFlashCellKeepsOneByteInverted) {
  Bytes image = RandomBytes(3000, 8);
  Faults f;
  f.flip_flash_offset = 2500;
  BootLoader bl({StartEncoding::YencOnly, f});
  Burn(bl, kOpWriteSram, 0, image, 0);  // SRAM has no bad cell
  EXPECT_EQ(bl.sram().Contents(), image);
  Burn(bl, kOpWriteFlash, 7, image, 0);
  Bytes want = image;
  want[2500] = static_cast<uint8_t>(~want[2500]);
  EXPECT_EQ(bl.flash(7).Contents(), want);
  Send(bl, SetupFrame(kOpReadSum, 7, 2048, 3000));
  auto r = Send(bl, Simple(kCodeRead));
  ASSERT_EQ(r.size(), 1u);
  uint16_t sum = 0;
  for (size_t i = 2048; i + 1 < 3000; i += 2) sum = static_cast<uint16_t>(sum + (image[i] | (image[i + 1] << 8)));
  EXPECT_NE(r[0].words[1], sum);
}

// Two compensating flips: the frame covering the offset is stored with
// exactly two words changed by one bit each, in opposite directions, so the
// frame's word sum and the block sum of its KiB are those of the image; a
// data read of the block shows the difference. Images of equal words and a
// frame with a single word give no pair and are stored as sent.
TEST(BootLoader, CompensatingFlipsKeepEverySumButNotTheData) {
  auto sum = [](const Bytes& b, size_t from, size_t to) {
    uint16_t s = 0;
    for (size_t i = from; i + 1 < std::min(to, b.size()); i += 2)
      s = static_cast<uint16_t>(s + (b[i] | (b[i + 1] << 8)));
    return s;
  };
  struct Case {
    const char* name;
    Bytes image;
    uint32_t offset;
    size_t changed_words;  // 2, or 0 when the frame offers no pair
  } cases[] = {
      {"random data", RandomBytes(3000, 9), 2501, 2},
      {"all words equal", Bytes(3000, 0x5A), 2501, 0},
      {"a last frame of one word", RandomBytes(2978, 9), 2976, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults f;
    f.compensating_flips_offset = c.offset;
    BootLoader bl({StartEncoding::YencOnly, f});
    Burn(bl, kOpWriteFlash, 7, c.image, 0);
    const Bytes flash = bl.flash(7).Contents();
    ASSERT_EQ(flash.size(), c.image.size());
    const size_t frame = c.offset / 32 * 32;
    size_t changed = 0;
    for (size_t w = 0; w + 1 < flash.size(); w += 2) {
      const uint16_t stored = static_cast<uint16_t>(flash[w] | (flash[w + 1] << 8));
      const uint16_t sent = static_cast<uint16_t>(c.image[w] | (c.image[w + 1] << 8));
      if (stored == sent) continue;
      ++changed;
      EXPECT_TRUE(w >= frame && w < frame + 32) << w;  // inside the one frame
      EXPECT_EQ(__builtin_popcount(stored ^ sent), 1) << w;
    }
    EXPECT_EQ(changed, c.changed_words);
    if (c.changed_words) {
      const size_t word_at = c.offset & ~size_t{1};
      EXPECT_NE(flash[word_at] | (flash[word_at + 1] << 8), c.image[word_at] | (c.image[word_at + 1] << 8));
    }
    EXPECT_EQ(sum(flash, frame, frame + 32), sum(c.image, frame, frame + 32));
    EXPECT_EQ(sum(flash, 2048, 3000), sum(c.image, 2048, 3000));
    // The device's own block sum agrees with the image's.
    Send(bl, SetupFrame(kOpReadSum, 7, 2048, static_cast<uint32_t>(c.image.size() - 2048)));
    auto r = Send(bl, Simple(kCodeRead));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].words[1], sum(c.image, 2048, c.image.size()));
  }
}

TEST(BootLoader, HangUpOnTheChosenDataFrame) {
  Faults f;
  f.hang_up_at_data_frame = 2;
  BootLoader bl({StartEncoding::YencOnly, f});
  Bytes image(96, 7);
  Send(bl, SetupFrame(kOpWriteFlash, 7, 0, 96));
  EXPECT_EQ(Send(bl, Data(image, 0)).size(), 1u);
  EXPECT_FALSE(bl.hung_up());
  EXPECT_TRUE(Send(bl, Data(image, 32)).empty());
  EXPECT_TRUE(bl.hung_up());
  EXPECT_TRUE(Send(bl, Simple(kCodeProbe)).empty());
}

}  // namespace
}  // namespace bootloader
