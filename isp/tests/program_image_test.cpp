#include "isp/program_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "wire_fixture.h"

namespace isp {
namespace {

using testing::Bytes;
using testing::FakeBootLoader;
using testing::Pattern;
using testing::Words;
using testing::WriteAll;

Words SetupWords(uint16_t op, uint16_t dev, uint32_t start, uint32_t len) {
  return {0x5502, op, dev, static_cast<uint16_t>(start), static_cast<uint16_t>(start >> 16),
          static_cast<uint16_t>(len), static_cast<uint16_t>(len >> 16)};
}

// Frames received, without their checksum word.
std::vector<Words> Bare(const std::vector<Words>& frames) {
  std::vector<Words> r;
  for (auto w : frames) {
    w.pop_back();
    r.push_back(w);
  }
  return r;
}

class ProgramImageTest : public testing::WireFixture {
 protected:
  std::string File(const std::string& name, const Bytes& content) {
    WriteAll(dir / name, content);
    return dir / name;
  }
};

// A run state of its own for each case of a table.
struct Session {
  Session() : port(clock), ctx(port, clock, out), device(port) { ctx.port_open = true; }
  testing::FakeClock clock;
  testing::FakePort port;
  StringConsole out;
  IspContext ctx;
  FakeBootLoader device;
};

TEST_F(ProgramImageTest, BurnSizesSetUpAndFrameCounts) {
  struct Case {
    size_t size;
    const char* size_text;
    int frames;
    std::string dots;
  } cases[] = {{0, "0x00000000", 0, ""},
               {33, "0x00000021", 2, "."},
               {1024, "0x00000400", 32, "."},
               {1056, "0x00000420", 33, ".."},
               {3000, "0x00000bb8", 94, "..."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Session s;
    Bytes image = Pattern(c.size);
    std::string file = File("img.bin", image);
    ASSERT_EQ(ProgramImage(s.ctx, file, 7), 0);
    EXPECT_EQ(s.out.text(), "\nLoaded Bin file: " + file + "\nSize = " + c.size_text +
                                " Bytes\n\nBurning flash." + c.dots + "Done!\n");
    ASSERT_EQ(s.device.frames.size(), 1u + c.frames);
    EXPECT_EQ(Bare(s.device.frames)[0], SetupWords(OP_WRITE_FLASH, 7, 0, static_cast<uint32_t>(c.size)));
    EXPECT_EQ(s.device.data_frames, c.frames);
    // The last frame's bytes beyond the image are zero filler.
    Bytes expected = image;
    expected.resize(32 * c.frames, 0);
    EXPECT_EQ(s.device.memory[7], expected);
  }
}

TEST_F(ProgramImageTest, DriverLoadStartsTheLinkAndSkipsTheFirst2KiB) {
  struct Case {
    size_t size;
    int frames;
    uint32_t length;  // length words of the first set-up
    std::string dots;
  } cases[] = {
      {2048, 0, 0, ""},
      {1000, 0, 0xFFFFFBE8u, ""},  // S - 2048 modulo 2^32
      {2048 + 33, 2, 33, "."},
      {4096, 64, 2048, ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Session s;
    Bytes driver = Pattern(c.size, 3);
    ASSERT_EQ(ProgramImage(s.ctx, File("drv.bin", driver), 0), 0);
    const std::string& text = s.out.text();
    const std::string tail = "RAW mode detected.\n\nLoading driver to SRAM." + c.dots + "Done!";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Probe, yEnc switch, set-up, data.
    ASSERT_EQ(s.device.frames.size(), 3u + c.frames);
    EXPECT_EQ(Bare(s.device.frames)[2], SetupWords(OP_WRITE_SRAM, 0, 2048, c.length));
    EXPECT_TRUE(s.device.as_yenc[2]);
    Bytes expected;
    if (c.frames) {
      expected.assign(2048, 0xFF);  // never sent
      expected.insert(expected.end(), driver.begin() + 2048, driver.end());
      expected.resize(2048 + 32 * c.frames, 0);
    }
    EXPECT_EQ(s.device.memory[0], expected);
  }
}

// After trouble the burn checks its range by block sums before "Done!".
const char kCheckedTail[] = "\nChecking the burned flash\n\r000000\rBurned flash checked\nDone!\n";

TEST_F(ProgramImageTest, FailedDataFrameIsRepeatedAfterASetUpAtItsPosition) {
  FakeBootLoader device(port);
  device.drop_data = {2};
  Bytes image = Pattern(96);
  const int64_t start = clock.now;
  ASSERT_EQ(ProgramImage(ctx, File("img.bin", image), 3), 0);
  auto frames = Bare(device.frames);
  ASSERT_EQ(frames.size(), 6u + 2u);
  EXPECT_EQ(frames[0], SetupWords(OP_WRITE_FLASH, 3, 0, 96));
  EXPECT_EQ(frames[2][0], ISP_DATA);
  EXPECT_EQ(frames[2][1], image[32] | (image[33] << 8));
  EXPECT_EQ(frames[3], SetupWords(OP_WRITE_FLASH, 3, 32, 96));  // start P, the whole length
  EXPECT_EQ(frames[4], frames[2]);
  // The failed attempt was trouble: the burn's KiB is checked by its sum.
  EXPECT_EQ(frames[6], SetupWords(OP_READ_SUM, 3, 0, 96));
  EXPECT_EQ(frames[7], (Words{ISP_READ, 0}));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), device.memory[3].begin()));
  const std::string& text = out.text();
  EXPECT_EQ(text.substr(text.find("\nBurning flash.")), "\nBurning flash.." + std::string(kCheckedTail));
  // A missing data response is not waited for three times: one time-out,
  // then 100 ms of quiet line thrown away; the listen for 1 s of quiet
  // after the last frame.
  EXPECT_NEAR(Seconds(start), 20.12 + 1.0, 0.05);
}

// A data frame answered only after the time-out, and a later data frame
// lost on the line. A late answer that comes soon after the time-out is
// thrown away; the lost frame's wait then fails and it is sent again. One
// that comes later, ahead of the set-up's answer, is taken for it, whether
// or not the device echoes the command in word 1: the burn runs one answer
// behind and passes over the lost frame. Either way the failed attempt was
// trouble, so the burn checks its range, and that check finds the frame
// missing (a success over it once claimed the image burned).
TEST_F(ProgramImageTest, LateAnswerThenALostFrameIsFoundByTheBurnsCheck) {
  struct Case {
    const char* name;
    bool echo;
    int late_quiet_reads;
    int result;
  } cases[] = {
      {"late answer during the discard", false, 1001 + 2, 0},
      {"late answer during the discard, echoing", true, 1001 + 2, 0},
      {"late answer just before the set-up's", false, -1, kBurnCheckFailed},
      {"late answer just before the set-up's, echoing", true, -1, kBurnCheckFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.device.echo_code = c.echo;
    s.device.late_data = 3;
    s.device.late_quiet_reads = c.late_quiet_reads;
    s.device.drop_data = {7};  // the image's sixth frame, the repeat counted
    Bytes image = Pattern(320);
    ASSERT_EQ(ProgramImage(s.ctx, File("img.bin", image), 7), c.result);
    const std::string& text = s.out.text();
    auto frames = Bare(s.device.frames);
    const Bytes& flash = s.device.memory[7];
    const bool holds = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    EXPECT_EQ(holds, c.result == 0);
    if (c.result == 0) {
      // Set-up, frames 1-3, set-up at 64, frame 3 again, frames 4-5, frame 6
      // lost, set-up at 160, frame 6 again, frames 7-10; the check.
      ASSERT_EQ(frames.size(), 1u + 3 + 1 + 1 + 2 + 1 + 1 + 1 + 4 + 2);
      EXPECT_EQ(frames[4], SetupWords(OP_WRITE_FLASH, 7, 64, 320));
      EXPECT_EQ(frames[9], SetupWords(OP_WRITE_FLASH, 7, 160, 320));
      EXPECT_EQ(frames[15], SetupWords(OP_READ_SUM, 7, 0, 320));
      EXPECT_EQ(text.substr(text.size() - sizeof kCheckedTail + 1), kCheckedTail);
    } else {
      EXPECT_NE(text.find("\nChecking the burned flash\n\r000000"), std::string::npos) << text;
      const std::string tail = "\nBurned flash differs at 00000\n";
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
      EXPECT_EQ(text.find("Done!"), std::string::npos);
    }
  }
}

// The answers a burn can get that say its frame may not be stored, each
// trouble that makes the burn check its range from the KiB of the first
// troubled position: a status other than 0 (whatever the boot loader means
// by it), a device that acknowledges a repeated set-up but keeps its
// position. The check passes where the flash holds the image and fails
// the burn where it does not; a burn without trouble is never checked.
TEST_F(ProgramImageTest, TroubleMakesTheBurnCheckItsRangeFromTheTroubledKiB) {
  struct Case {
    const char* name;
    std::function<void(FakeBootLoader&)> fault;
    int result;
    uint32_t check_from;  // start of the check's set-up (none when 0xFFFFFFFF)
    bool flash_right = true;
  } cases[] = {
      {"no trouble", [](FakeBootLoader&) {}, 0, 0xFFFFFFFF},
      {"status 1, not stored", [](FakeBootLoader& d) { d.unstored_status = {{40, 1}}; },
       kBurnCheckFailed, 0x400, false},
      {"status 3 on two frames, not stored",
       [](FakeBootLoader& d) { d.unstored_status = {{70, 3}, {71, 3}}; }, kBurnCheckFailed, 0x800, false},
      {"a repeated set-up that keeps the position",
       [](FakeBootLoader& d) {
         d.keep_position = true;
         d.drop_answers = {50};
       },
       kBurnCheckFailed, 0x400, false},
      {"a failed attempt, repeated rightly", [](FakeBootLoader& d) { d.drop_data = {50}; }, 0, 0x400},
      // No failed attempt: the tool runs one answer behind from frame 40 on
      // and hears the last answer in its listen after the last frame. Where
      // it fell behind is not known: the check runs from the start.
      {"an answer given twice", [](FakeBootLoader& d) { d.doubled_answers = {40}; }, 0, 0},
      // The limit: given twice, then a later frame lost with no failed
      // attempt between; the answers line up again and nothing shows.
      // Only a verification finds it.
      {"an answer given twice, a later frame lost",
       [](FakeBootLoader& d) {
         d.doubled_answers = {40};
         d.drop_data = {60};
       },
       0, 0xFFFFFFFF, false},
  };
  const Bytes image = Pattern(3000, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    c.fault(s.device);
    ASSERT_EQ(ProgramImage(s.ctx, File("img.bin", image), 7), c.result);
    auto frames = Bare(s.device.frames);
    auto check = std::find_if(frames.begin(), frames.end(),
                              [](const Words& w) { return w[0] == ISP_SETUP && w[1] == OP_READ_SUM; });
    const Bytes& flash = s.device.memory[7];
    EXPECT_EQ(flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()),
              c.flash_right && c.result == 0);
    if (c.check_from == 0xFFFFFFFF) {
      EXPECT_EQ(check, frames.end());
      EXPECT_EQ(s.out.text().find("Checking"), std::string::npos);
      continue;
    }
    ASSERT_NE(check, frames.end());
    EXPECT_EQ(*check, SetupWords(OP_READ_SUM, 7, c.check_from, 3000 - c.check_from));
  }
}

// The driver cannot be read back: a load that had trouble is sent again
// whole after the line is quiet, and the burn after it is checked from its
// start. After five loads the last one counts unless an answer of it may
// be out of place (a lost answer, the frame sent again); statuses other
// than 0 alone fail nothing, as a boot loader may answer every frame so.
TEST_F(ProgramImageTest, TroubledDriverLoadIsSentAgain) {
  struct Case {
    const char* name;
    std::set<int> unstored;  // data frames (1-based over the run) answered with status 1
    std::set<int> drop;      // data frames whose answers are lost (the frame is sent again)
    int result;
    int loads;
  } cases[] = {
      {"one troubled load", {10}, {}, 0, 2},  // 64 data frames a load
      {"four troubled loads", {10, 74, 138, 202}, {}, 0, 5},
      {"five loads with statuses only", {10, 74, 138, 202, 266}, {}, 0, 5},
      // 65 data frames a load: the one whose answer was lost goes twice.
      {"five loads with a lost answer each", {}, {10, 75, 140, 205, 270}, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    for (int frame : c.unstored) s.device.unstored_status[frame] = 1;
    s.device.drop_data = c.drop;
    Bytes driver = Pattern(4096, 3);
    ASSERT_EQ(ProgramImage(s.ctx, File("drv.bin", driver), 0), c.result);
    auto frames = Bare(s.device.frames);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), SetupWords(OP_WRITE_SRAM, 0, 2048, 2048)),
              c.loads);
    std::string heading = "\nLoading driver to SRAM.";
    size_t headings = 0;
    for (size_t at = s.out.text().find(heading); at != std::string::npos;
         at = s.out.text().find(heading, at + 1))
      ++headings;
    EXPECT_EQ(headings, static_cast<size_t>(c.loads));
    if (c.result != 0) continue;
    // The burn that follows checks from its start.
    ASSERT_TRUE(s.ctx.trouble.first.has_value());
    EXPECT_EQ(*s.ctx.trouble.first, 0u);
    if (c.unstored.size() == 5) continue;  // the last load left its frame out, as it said
    Bytes expected(2048, 0xFF);
    expected.insert(expected.end(), driver.begin() + 2048, driver.end());
    EXPECT_EQ(s.device.memory[0], expected);
  }
}

// A boot loader whose every data answer carries status 1 (its own meaning)
// and stores the frame: the driver goes in after five loads, and the burn
// is checked from its start and succeeds.
TEST_F(ProgramImageTest, AStatusOnEveryAnswerFailsNothing) {
  Session s;
  s.device.stored_status = 1;
  Bytes driver = Pattern(4096, 3), image = Pattern(6000, 5);
  ASSERT_EQ(ProgramImage(s.ctx, File("drv.bin", driver), 0), 0);
  ASSERT_EQ(ProgramImage(s.ctx, File("img.bin", image), 7), 0);
  auto frames = Bare(s.device.frames);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), SetupWords(OP_WRITE_SRAM, 0, 2048, 2048)), 5);
  EXPECT_NE(s.out.text().find("Checking the burned flash"), std::string::npos) << s.out.text();
  Bytes flash = s.device.memory[7];
  flash.resize(image.size());
  EXPECT_EQ(flash, image);
}

TEST_F(ProgramImageTest, FailuresOfTheBurn) {
  struct Case {
    const char* name;
    std::set<int> drop;
    bool refuse;
    int device;
    size_t frames;  // frames received by the device
    std::string tail;
  } cases[] = {
      {"three failed data frames", {2, 3, 4}, false, 7, 1 + 1 + 6, "\nBurning flash.."},
      {"status 2 on the set-up", {}, true, 7, 1, "\nBurning flash."},
      {"device 6", {}, false, 6, 0, "Invalid device #: 6\n"},
      {"device 8", {}, false, 8, 0, "Invalid device #: 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.device.drop_data = c.drop;
    s.device.refuse_flash = c.refuse;
    std::string file = File("img.bin", Pattern(2048));
    EXPECT_EQ(ProgramImage(s.ctx, file, c.device), -1);
    const std::string& text = s.out.text();
    EXPECT_EQ(text.substr(0, text.find(" Bytes\n") + 7), "\nLoaded Bin file: " + file + "\nSize = 0x00000800 Bytes\n");
    EXPECT_EQ(text.substr(text.find(" Bytes\n") + 7), c.tail);
    EXPECT_EQ(s.device.frames.size(), c.frames);
  }
}

TEST_F(ProgramImageTest, SetUpFailingDuringARepeatEndsTheBurnAtOnce) {
  FakeBootLoader device(port);
  device.drop_data = {1};
  int setups = 0;
  auto serve = port.on_write;
  port.on_write = [&](const Bytes& b) {
    // The repeat's set-up goes unanswered (three attempts).
    if (testing::ToWords(b)[0] == ISP_SETUP && ++setups > 1) return;
    serve(b);
  };
  EXPECT_EQ(ProgramImage(ctx, File("img.bin", Pattern(64)), 1), -1);
  EXPECT_EQ(setups, 1 + 3);
  EXPECT_EQ(device.data_frames, 1);
}

TEST_F(ProgramImageTest, ImageOfMoreThan8MiBIsCut) {
  FakeBootLoader device(port);
  Bytes image = Pattern(kImageCapacity + 1);
  ASSERT_EQ(ProgramImage(ctx, File("big.bin", image), 2), 0);
  EXPECT_NE(out.text().find("Size = 0x00800000 Bytes\n"), std::string::npos);
  EXPECT_EQ(device.data_frames, static_cast<int>(kImageCapacity / 32));
  image.pop_back();
  EXPECT_TRUE(device.memory[2] == image);
}

// Whatever is not a regular file ends the run before any traffic; a FIFO
// must not hold the run waiting for a writer that never comes.
TEST_F(ProgramImageTest, ImageThatIsNoRegularFileEndsTheRunBeforeAnyTraffic) {
  const std::string folder = dir / "folder.bin";
  const std::string fifo = dir / "fifo.bin";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {dir / "missing.bin", folder, fifo}) {
    SCOPED_TRACE(name);
    out.clear();
    FakeBootLoader device(port);
    try {
      ProgramImage(ctx, name, 0);
      ADD_FAILURE() << "the run went on";
    } catch (const FatalExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(out.text(), "Could not open bin file: " + name + "\n");
    EXPECT_TRUE(port.writes.empty());
  }
}

}  // namespace
}  // namespace isp
