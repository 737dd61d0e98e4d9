#include "isp/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "fake_device.h"
#include "isp/command_line.h"
#include "isp/frame.h"
#include "test_support.h"

namespace isp {
namespace {

using testing::Bytes;
using testing::FakeBootLoader;
using testing::ReadAll;
using testing::WriteAll;

const std::string kMark = "\r\nCommand: 0503 0000 fafd ";

bool EndsWithMark(const std::string& log) {
  return log.size() >= kMark.size() && log.compare(log.size() - kMark.size(), kMark.size(), kMark) == 0;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  RunSequenceTest() : port(clock) {}

  int Run(std::vector<std::string> args) {
    for (auto& a : args) {
      if (a == "DRV") a = drv;
      if (a == "IMG") a = img;
    }
    return RunProgram(args, port, clock, out, log);
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::FakePort port;
  StringConsole out;
  const std::string log = dir / "log.txt";
  const std::string drv = dir / "drv.bin";
  const std::string img = dir / "img.bin";
};

TEST_F(RunSequenceTest, OnlyADeviceFileSendsTheClosingCommandInRaw) {
  FakeBootLoader device(port);
  EXPECT_EQ(Run({"image.bin"}), 0);
  EXPECT_EQ(out.text(), "Serial port opened...\nConnection closed.\n");
  EXPECT_EQ(ReadAll(log), kMark);
  EXPECT_EQ(port.opened_name, "COM1");
  EXPECT_EQ(port.opened_baud, 115200u);
  EXPECT_FALSE(port.is_open);
  EXPECT_EQ(port.closes, 1);
  EXPECT_EQ(port.writes, (std::vector<Bytes>{{0x03, 0x05, 0x00, 0x00, 0xFD, 0xFA}}));
}

TEST_F(RunSequenceTest, ExactLogAndOutputOfASmallYencRun) {
  WriteAll(drv, Bytes(2048 + 32, 0x11));
  WriteAll(img, Bytes(32, 0x22));
  // Ignores RAW frames; answers every awaited yEnc command with the all-zero
  // frame, whose checksum is right.
  port.on_write = [&](const Bytes& b) {
    if (b[0] != '=') return;
    uint16_t code = testing::ToWords(testing::UnYenc(b)).at(0) & 0xFFF;
    if (code != 0x504 && code != 0x503) port.Queue({'=', 'G', '*', '*', '*', '*', '*', '*', '\r'});
  };
  EXPECT_EQ(Run({"-c", "3", "-l", "DRV", "-d", "7", "-b", "57600", "-p", "IMG"}), 0);
  EXPECT_EQ(port.opened_name, "COM3");
  EXPECT_EQ(port.opened_baud, 57600u);
  EXPECT_EQ(out.text(), "Serial port opened...\n"
                        "\nLoaded Bin file: " + drv + "\nSize = 0x00000820 Bytes\n"
                        "yEnc encoding detected.\n"
                        "\nLoading driver to SRAM..Done!"
                        "\nLoaded Bin file: " + img + "\nSize = 0x00000020 Bytes\n"
                        "\nBurning flash..Done!\n"
                        "Connection closed.\n");
  const std::string answer =
      "\r\nMessage: =G******\r"
      "\r\nResponse: 0000 0000 0000 \r\n\r\n";
  const std::string probe = "\r\nCommand: 050e 0000 faf2 ";
  EXPECT_EQ(ReadAll(log),
            probe + probe + probe + probe + answer +
            "\r\nCommand: 0504 0000 fafc "
            "\r\nCommand: 5502 0000 0000 0800 0000 0020 0000 a2de " + answer +
            "\r\nCommand: f501 1111 1111 1111 1111 1111 1111 1111 1111 1111 1111 1111 1111 1111 "
            "1111 1111 1111 f9ef " + answer +
            "\r\nCommand: 5502 0100 0007 0000 0000 0020 0000 a9d7 " + answer +
            "\r\nCommand: f501 2222 2222 2222 2222 2222 2222 2222 2222 2222 2222 2222 2222 2222 "
            "2222 2222 2222 e8df " + answer +
            "\r\nCommand: 0503 0000 fafd ");
}

TEST_F(RunSequenceTest, SilentDeviceLeavesTwelveProbeLinesAndNoMark) {
  FakeBootLoader device(port);
  device.raw = device.yenc = false;
  WriteAll(drv, Bytes(4096, 1));
  EXPECT_EQ(Run({"-l", "DRV", "-p", "IMG"}), 1);
  const std::string& text = out.text();
  EXPECT_EQ(text.substr(text.size() - 23), "\nConnection timed out!\n");
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "\r\nCommand: 050e 0000 faf2 ";
  EXPECT_EQ(ReadAll(log), expected);
  EXPECT_FALSE(port.is_open);
}

TEST_F(RunSequenceTest, EveryFailureEndsNonZeroWithoutTheMark) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(FakeBootLoader&, testing::FakePort&)> setup;
    int status;
    std::string tail;  // end of the console text
  } cases[] = {
      {"port held", {"-p", "IMG"}, [](FakeBootLoader&, testing::FakePort& p) { p.open_ok = false; }, 1,
       "Could not open serial port!\n"},
      {"driver file missing", {"-l", "nodrv.bin", "IMG"}, nullptr, 1, "Could not open bin file: nodrv.bin\n"},
      {"driver load", {"-l", "DRV", "IMG"},
       [](FakeBootLoader& d, testing::FakePort&) { d.drop_data = {1, 2, 3}; }, 3,
       "Unable to load DRV.\n"},
      {"burn", {"-p", "IMG"}, [](FakeBootLoader& d, testing::FakePort&) { d.refuse_flash = true; }, 4,
       "\nUnable to program IMG.\n"},
      {"device 6", {"-d", "6", "-p", "IMG"}, nullptr, 4, "Invalid device #: 6\n\nUnable to program IMG.\n"},
      {"verify by data", {"-v", "IMG"}, [](FakeBootLoader& d, testing::FakePort&) { d.bad_reads = 3; }, 5,
       "\nVerification failure at 00000\n\n*** Verification failed.\n"},
      {"verify by checksum", {"-x", "IMG"}, [](FakeBootLoader& d, testing::FakePort&) { d.bad_reads = 3; }, 6,
       "\nVerification failure at 00000\n\n*** Checksum verification failed.\n"},
      {"verify device 6", {"-d", "6", "-x", "IMG"}, nullptr, 6,
       "Invalid device #: 6\n\n*** Checksum verification failed.\n"},
      {"hang-up mid-burn", {"-p", "IMG"},
       [](FakeBootLoader& d, testing::FakePort& p) {
         auto serve = p.on_write;
         p.on_write = [&d, &p, serve](const Bytes& b) {
           if (d.data_frames == 2) p.reads.push_back({ReadKind::HangUp, {}});
           else serve(b);
         };
       },
       1, "\nBurning flash..\nSerial port closed by the device!\n"},
      {"stop requested", {"-p", "IMG"},
       [](FakeBootLoader&, testing::FakePort& p) { p.reads.push_back({ReadKind::Stopped, {}}); }, 130,
       "\nBurning flash.\nStopped.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    device.memory[5] = Bytes(3000, 0x5A);
    WriteAll(drv, Bytes(4096, 0x33));
    WriteAll(img, Bytes(3000, 0x5A));
    if (c.setup) c.setup(device, case_port);
    StringConsole case_out;
    std::vector<std::string> args = c.args;
    for (auto& a : args) a = a == "DRV" ? drv : a == "IMG" ? img : a;
    std::string tail = c.tail;
    for (auto [name, path] : {std::pair{"DRV", drv}, std::pair{"IMG", img}})
      if (size_t at = tail.find(name); at != std::string::npos) tail.replace(at, 3, path);
    std::filesystem::remove(log);
    EXPECT_EQ(RunProgram(args, case_port, case_clock, case_out, log), c.status);
    const std::string& text = case_out.text();
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("Connection closed."), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_FALSE(EndsWithMark(ReadAll(log)));
    EXPECT_FALSE(case_port.is_open);
  }
}

// A late answer that comes after the discard, ahead of the set-up's
// answer, cannot be told from it, and a frame lost later then goes
// unnoticed by the burn's answers. The failed attempt was trouble: without
// a verification the burn checks its range and fails with a status of its
// own; a verification by checksum finds the damage itself. No success mark
// either way.
TEST_F(RunSequenceTest, LateAnswerThenALostFrameFailsTheRunWithOrWithoutVerification) {
  struct Case {
    std::vector<std::string> verify;
    int status;
    std::string tail;
  } cases[] = {
      {{}, 7, "\nBurned flash differs at 00000\n\n*** Burn check failed.\n"},
      {{"-x"}, 6, "\n*** Checksum verification failed.\n"},
  };
  WriteAll(img, testing::Pattern(3000, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    device.late_data = 3;
    device.late_quiet_reads = -1;
    device.drop_data = {7};
    StringConsole case_out;
    std::vector<std::string> args = {"-d", "7", "-p"};
    args.insert(args.end(), c.verify.begin(), c.verify.end());
    args.push_back(img);
    EXPECT_EQ(RunProgram(args, case_port, case_clock, case_out, log), c.status);
    const std::string& text = case_out.text();
    EXPECT_TRUE(text.size() >= c.tail.size() && text.substr(text.size() - c.tail.size()) == c.tail)
        << text;
    // With -x the burn leaves the checking to the verification.
    EXPECT_EQ(text.find("Checking the burned flash") != std::string::npos, c.verify.empty());
    EXPECT_EQ(text.find("Done!") != std::string::npos, !c.verify.empty());
    EXPECT_FALSE(EndsWithMark(ReadAll(log)));
  }
}

// Word 1 of an answer is promised to echo the command only for the RAW
// probe; it never decides which answer is taken. A device that numbers its
// answers or its blocks there (its numbers run through every command code)
// burns as fast as one that echoes, and so does one that echoes for its
// first answers and then answers the last data frame with the close's code
// (a rule that passed over such answers once failed that burn after 65 s
// over a correct flash). None of these has trouble, so none is checked. A
// device that echoes, answers one data frame past the time-out and loses
// the next frame but one: the late answer is taken, the lost frame goes by
// unnoticed, and the burn's check after the failed attempt finds it.
TEST_F(RunSequenceTest, WordOneOfTheAnswersNeverDecidesAndTroubleIsChecked) {
  struct Case {
    const char* name;
    std::function<void(FakeBootLoader&)> setup;
    double max_seconds;  // virtual time of the whole run
    int status;
  } cases[] = {
      {"numbers its answers", [](FakeBootLoader& d) { d.number_answers = true; }, 5, 0},
      {"numbers its blocks",
       [](FakeBootLoader& d) {
         d.echo_code = true;
         d.number_blocks = true;
       },
       5, 0},
      {"echoes, then names the close in the last data answer",
       [](FakeBootLoader& d) {
         d.echo_code = true;
         d.data_word1 = {{128 + 6250, 0x0503}};  // the driver's 128 frames, then the image's
       },
       5, 0},
      {"echoes, one answer late, the next frame but one lost",
       [](FakeBootLoader& d) {
         d.echo_code = true;
         d.late_data = 200;
         d.late_quiet_reads = -1;
         d.drop_data = {203};
       },
       // the late answer's own time-out, and a check of the image's sums
       30, 7},
  };
  const Bytes image = testing::Pattern(200'000, 9);
  WriteAll(drv, testing::Pattern(2048 + 4096, 8));
  WriteAll(img, image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    c.setup(device);
    StringConsole case_out;
    const int64_t start = case_clock.now;
    EXPECT_EQ(RunProgram({"-c", "3", "-l", drv, "-d", "7", "-p", img}, case_port, case_clock,
                         case_out, log),
              c.status)
        << case_out.text();
    EXPECT_LT((case_clock.now - start) / 1e7, c.max_seconds);
    Bytes& flash = device.memory[7];
    const bool holds = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    EXPECT_EQ(holds, c.status == 0);
    const std::string text = ReadAll(log);
    EXPECT_EQ(EndsWithMark(text), c.status == 0);
    EXPECT_EQ(text.find("\r\nChecking the burn\r\n") != std::string::npos, c.status != 0);
  }
}

TEST_F(RunSequenceTest, RejectedCommandLineTouchesNeitherLogNorPort) {
  WriteAll(log, Bytes{'o', 'l', 'd'});
  EXPECT_EQ(Run({"-c", "0", "image.bin"}), 2);
  EXPECT_EQ(Run({}), -1);
  EXPECT_EQ(ReadAll(log), "old");
  EXPECT_EQ(port.opened_name, "");
  EXPECT_TRUE(port.writes.empty());
}

// No log, no run: the upgrader could never see the run's success, so the
// port is not even opened.
TEST_F(RunSequenceTest, LogThatCannotBeCreatedEndsTheRunBeforeThePortIsOpened) {
  FakeBootLoader device(port);
  std::filesystem::create_directory(log);
  EXPECT_EQ(Run({"-c", "3", "-p", "image.bin"}), 1);
  EXPECT_EQ(out.text(), "Could not create log file " + log + ": Is a directory\n");
  EXPECT_EQ(port.opened_name, "");
  EXPECT_TRUE(port.writes.empty());
  EXPECT_TRUE(std::filesystem::is_directory(log));
}

// A log that cannot be written whole (a full disk: /dev/full takes the
// open and fails every write) is a failed run, whether the error shows
// while the burn runs (more than the log's 64 KiB buffer) or only when the
// log is closed; a failed step keeps its own status and the log's error is
// told too. The burn itself is not cut short.
TEST_F(RunSequenceTest, LogThatCannotBeWrittenWholeFailsTheRun) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string full_disk = "Could not write log file /dev/full: No space left on device\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool refuse;
    int status;
    std::string tail;
  } cases[] = {
      {"nothing but the closing command", {"IMG"}, false, 1, "Serial port opened...\n" + full_disk},
      {"a burn whose log outgrows its buffer", {"-d", "7", "-p", "IMG"}, false, 1, "Done!\n" + full_disk},
      {"a failed burn", {"-d", "7", "-p", "IMG"}, true, 4, "\nUnable to program IMG.\n" + full_disk},
  };
  const Bytes image = testing::Pattern(40'000, 3);  // about 110 KiB of log
  WriteAll(img, image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    device.refuse_flash = c.refuse;
    StringConsole case_out;
    std::vector<std::string> args = c.args;
    for (auto& a : args) a = a == "IMG" ? img : a;
    std::string tail = c.tail;
    if (size_t at = tail.find("IMG"); at != std::string::npos) tail.replace(at, 3, img);
    EXPECT_EQ(RunProgram(args, case_port, case_clock, case_out, "/dev/full"), c.status);
    const std::string& text = case_out.text();
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("Connection closed."), std::string::npos);
    if (c.status == 1 && c.args.size() > 1) {
      EXPECT_TRUE(std::equal(image.begin(), image.end(), device.memory[7].begin()));
    }
  }
}

TEST_F(RunSequenceTest, PortFailureLeavesAnEmptyLog) {
  port.open_ok = false;
  EXPECT_EQ(Run({"-p", "image.bin"}), 1);
  EXPECT_EQ(out.text(), "Could not open serial port!\n");
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(ReadAll(log), "");
}

// A burn whose last cell of an odd-sized image stores wrong: every answer of
// the burn calls it good, and both verifications must find it.
TEST_F(RunSequenceTest, BadLastCellOfAnOddImageFailsBothVerifications) {
  struct Case {
    const char* verify;
    bool bad_cell;
    int status;
    std::string tail;
  } cases[] = {
      {"-v", true, 5, "\nVerification failure at 00ee0\n\n*** Verification failed.\n"},
      {"-x", true, 6, "\nVerification failure at 00ee0\n\n*** Checksum verification failed.\n"},
      {"-v", false, 0, "\rVerification Successful\nConnection closed.\n"},
      {"-x", false, 0, "\rVerification Successful\nConnection closed.\n"},
  };
  const Bytes image = testing::Pattern(3825, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.verify << " bad cell " << c.bad_cell);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    if (c.bad_cell) {
      auto serve = case_port.on_write;
      case_port.on_write = [&device, &image, serve](const Bytes& b) {
        serve(b);
        Bytes& flash = device.memory[7];
        if (flash.size() >= image.size()) flash[image.size() - 1] = static_cast<uint8_t>(~image.back());
      };
    }
    WriteAll(img, image);
    StringConsole case_out;
    EXPECT_EQ(RunProgram({"-d", "7", "-p", c.verify, img}, case_port, case_clock, case_out, log), c.status);
    const std::string& text = case_out.text();
    ASSERT_GE(text.size(), c.tail.size());
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    EXPECT_EQ(EndsWithMark(ReadAll(log)), c.status == 0);
  }
}

TEST_F(RunSequenceTest, FullRunWithBothVerificationsKeepsTheMark) {
  for (const char* verify : {"-v", "-x"}) {
    SCOPED_TRACE(verify);
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    device.split = true;  // every answer arrives over two reads
    Bytes image = testing::Pattern(5000, 9);
    WriteAll(drv, testing::Pattern(6000, 4));
    WriteAll(img, image);
    StringConsole case_out;
    EXPECT_EQ(RunProgram({"-l", drv, "-d", "7", "-p", verify, img}, case_port, case_clock, case_out, log), 0);
    const std::string& text = case_out.text();
    EXPECT_NE(text.find("Done!\n"), std::string::npos);
    EXPECT_NE(text.find("\rVerification Successful\nConnection closed.\n"), std::string::npos);
    Bytes burned = device.memory[7];
    burned.resize(image.size());
    EXPECT_EQ(burned, image);
    std::string written = ReadAll(log);
    EXPECT_TRUE(EndsWithMark(written));
    EXPECT_NE(written.find("\r\nVerifying data\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nVerification complete\r\n"), std::string::npos);
  }
}

// A line that gives every byte back (a projector console that never went
// into ISP mode echoes what it hears) answers each frame with the frame
// itself: a right sum, and in yEnc a line that decodes. Such an echo is no
// answer (the probe's excepted, which a boot loader may answer with its own
// words): alone it fails the run at the driver's set-up, never with the
// mark. Before a real boot loader's answer it is passed over and the burn
// goes through, but an answer passed over is trouble: the burn then checks
// its sums, whose reads are exempt from the rule, so the echoed read is
// taken for the sum and the check fails the run (status 7), never with
// the mark.
TEST_F(RunSequenceTest, OurOwnFramesEchoedBackAreNeverTakenForAnswers) {
  for (const bool device_behind : {false, true}) {
    SCOPED_TRACE(device_behind ? "echo, then the boot loader's answer" : "echo alone");
    testing::FakeClock case_clock;
    testing::FakePort case_port(case_clock);
    FakeBootLoader device(case_port);
    std::function<void(const Bytes&)> answer = case_port.on_write;
    case_port.on_write = [&](const Bytes& sent) {
      case_port.Queue(sent);
      if (device_behind) answer(sent);
    };
    const Bytes image = testing::Pattern(3000, 5);
    WriteAll(drv, testing::Pattern(4096, 2));
    WriteAll(img, image);
    StringConsole case_out;
    const int status = RunProgram({"-l", drv, "-d", "7", "-p", img}, case_port, case_clock, case_out, log);
    const std::string written = ReadAll(log);
    EXPECT_NE(written.find("\r\nEchoed command: 5502 "), std::string::npos) << written.substr(0, 2000);
    if (device_behind) {
      EXPECT_EQ(status, 7) << case_out.text();
      EXPECT_FALSE(EndsWithMark(written));
      EXPECT_NE(written.find("\r\nChecking the burn\r\n"), std::string::npos);
      Bytes burned = device.memory[7];
      burned.resize(image.size());
      EXPECT_EQ(burned, image);
    } else {
      EXPECT_EQ(status, 3) << case_out.text();  // the driver load failed
      EXPECT_FALSE(EndsWithMark(written));
      EXPECT_EQ(written.find("\r\nResponse: 5502"), std::string::npos);
      EXPECT_TRUE(device.memory[7].empty());
    }
  }
}

}  // namespace
}  // namespace isp
