/*
 * Checks how a list of command-line words becomes an EmulatorArgs, which lists are refused, what
 * the usage text mentions and what the memory dumps contain. The parser tests pass the words
 * without a program name, then look at the filled struct or at the error string. The dump test
 * skips the parser: it sends yEnc frames to a BootLoader, sets the dump options by hand and reads
 * the written files back.
 */
#include "emulator_args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_folder.h"
#include "tests/support/yenc.h"

namespace bootloader {
namespace {

TEST(EmulatorArgs, SwitchesSetTheirOptions) {
  EmulatorArgs a;
  std::string err;
  ASSERT_TRUE(ParseEmulatorArgs(
      {"--link", "/tmp/x/ports/COM3", "--encoding", "raw", "--baud", "115200",
       "--exit-on-close", "--byte-writes", "--busy-poll", "--answer-from-probe", "7", "--drop-data", "70:3", "--lose-data", "80:2",
       "--late-data", "74:25000", "--bad-checksum",
       "5", "--wrong-channel", "0x10:2", "--refuse-flash-setup", "--bad-read", "1500:2",
       "--hang-up-at", "99", "--flip-flash", "0x1234", "--compensating-flips", "5000", "--dump-sram", "s.bin", "--dump-flash7", "f7.bin", "--dump-dir",
       "/tmp/d"},
      a, err))
      << err;
  const Faults& f = a.loader.faults;
  EXPECT_EQ(a.link, "/tmp/x/ports/COM3");
  EXPECT_EQ(a.loader.start, StartEncoding::Raw);
  EXPECT_EQ(a.serve.baud, 115200u);
  EXPECT_TRUE(a.serve.exit_on_close);
  EXPECT_TRUE(a.serve.byte_writes);
  EXPECT_TRUE(a.serve.busy_poll);
  EXPECT_EQ(f.answer_from_probe, 7u);
  // A value such as 70:3 is split at the colon into the first frame hit and the number of frames.
  EXPECT_EQ(f.drop.at, 70u);
  EXPECT_EQ(f.drop.times, 3u);
  EXPECT_EQ(f.lose.at, 80u);
  EXPECT_EQ(f.lose.times, 2u);
  EXPECT_EQ(f.late_at, 74u);
  // Here the part after the colon is a delay in milliseconds, not a count.
  EXPECT_EQ(f.late_ms, 25000u);
  EXPECT_EQ(f.bad_checksum.at, 5u);
  // The switch gave 5 with no colon, so the count falls back to 1.
  EXPECT_EQ(f.bad_checksum.times, 1u);
  // Numbers may be hexadecimal: 0x10 is frame 16.
  EXPECT_EQ(f.wrong_channel.at, 16u);
  EXPECT_EQ(f.wrong_channel.times, 2u);
  EXPECT_TRUE(f.refuse_flash_setup);
  EXPECT_EQ(f.bad_read_offset, 1500u);
  EXPECT_EQ(f.bad_read_times, 2u);
  EXPECT_EQ(f.hang_up_at_data_frame, 99u);
  EXPECT_EQ(f.flip_flash_offset, 0x1234u);
  EXPECT_EQ(f.compensating_flips_offset, 5000u);
  EXPECT_EQ(a.dump_sram, "s.bin");
  EXPECT_EQ(a.dump_flash.at(7), "f7.bin");
  EXPECT_EQ(a.dump_dir, "/tmp/d");
}

TEST(EmulatorArgs, BadSwitchesAreRefused) {
  // Among these are missing values, zero frames and counts, an empty part after the colon, and
  // offsets of 99999999, beyond the 8388608 bytes of kDeviceCapacity.
  const std::vector<std::vector<std::string>> bad = {
      {"--baud"},           {"--baud", "fast"},         {"--encoding", "ebcdic"},
      {"--drop-data", "0"}, {"--drop-data", "3:0"},     {"--drop-data", "-1"},
      {"--dump-flash8", "x"}, {"--dump-flash", "x"},    {"--bad-read", "99999999"},
      {"--whatever"},       {"--link", "a", "--device", "b"}, {"--answer-from-probe", "0"},
      {"--lose-data", "0"}, {"--lose-data"},            {"--late-data", "0"},
      {"--late-data", "x"}, {"--late-data", "5:"},      {"--late-data", "5:99999999"},
      {"--flip-flash"},     {"--flip-flash", "x"},      {"--flip-flash", "99999999"},
      {"--compensating-flips"}, {"--compensating-flips", "99999999"},
  };
  for (const auto& args : bad) {
    EmulatorArgs a;
    // Declared afresh for each case, since a message left from the previous one would satisfy the
    // check below.
    std::string err;
    EXPECT_FALSE(ParseEmulatorArgs(args, a, err)) << args[0];
    EXPECT_FALSE(err.empty()) << args[0];
  }
}

TEST(EmulatorArgs, LateResponseWaitsPastTheToolsTimeOutByDefault) {
  EmulatorArgs a;
  std::string err;
  ASSERT_TRUE(ParseEmulatorArgs({"--late-data", "9"}, a, err)) << err;
  EXPECT_EQ(a.loader.faults.late_at, 9u);
  EXPECT_GT(a.loader.faults.late_ms, 20'000u);
}

TEST(EmulatorArgs, UsageListsEveryFaultSwitch) {
  const std::string usage = EmulatorUsage("bootloader_emulator");
  // This list is kept by hand, so a new switch is checked only once it is added here.
  for (const char* s : {"--silent", "--answer-from-probe", "--drop-data", "--lose-data", "--late-data",
                        "--bad-checksum", "--wrong-channel", "--refuse-flash-setup", "--bad-read",
                        "--hang-up-at", "--flip-flash", "--compensating-flips"})
    EXPECT_NE(usage.find(s), std::string::npos) << s;
}

TEST(EmulatorArgs, DumpsHoldWhatWasWritten) {
  testsupport::TempFolder temp("bootloader_dump");
  const std::string d = temp.path().string();
  BootLoader bl;
  // Drive one short flash burn straight through the byte interface.
  std::vector<uint8_t> out;
  auto feed = [&](const std::vector<uint16_t>& f) {
    auto l = testsupport::yenc::Line(FrameBytes(f));
    bl.Receive(l.data(), l.size(), out);
  };
  // Device 4, offset 0, length 5; each 32-bit value is sent as two words, low word first.
  feed(MakeFrame(kCodeSetup, {kOpWriteFlash, 4, 0, 0, 5, 0}));
  // Each word is stored low byte first, as 12 34. Of the 32 bytes sent only the 5 announced are
  // kept, which cuts the third word in half.
  feed(MakeFrame(kCodeData, std::vector<uint16_t>(16, 0x3412)));
  EmulatorArgs a;
  // Flash 4 is requested twice, by its own file name and through the folder, and both files must
  // match.
  a.dump_flash[4] = d + "/four.bin";
  a.dump_dir = d;
  std::string err;
  ASSERT_TRUE(WriteDumps(bl, a, err)) << err;
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(slurp(d + "/four.bin"), "\x12\x34\x12\x34\x12");
  EXPECT_EQ(slurp(d + "/flash4.bin"), "\x12\x34\x12\x34\x12");
  EXPECT_EQ(slurp(d + "/sram.bin"), "");
  // This folder is never created, so the dump must report failure.
  a.dump_dir = d + "/missing";
  EXPECT_FALSE(WriteDumps(bl, a, err));
}

}  // namespace
}  // namespace bootloader
