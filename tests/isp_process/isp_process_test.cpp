// vt5280isp as the upgrader runs it: a copy of the program in a fresh
// program folder whose ports/COM3 is a pty served by bootloader_emulator.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "upgrader/common/line_errors.h"
#include "upgrader/upgrade/burn_progress.h"
#include "upgrader/upgrade/history.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kDriver = "VT5280_CFI_DRIVER.BIN";
const std::string kImage = "image.bin";
const std::string kMark = "\r\nCommand: 0503 0000 fafd ";

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Spit(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Starts `argv` in `cwd` with its stdout on a pipe (returned in `out_fd`)
// and its stderr on `err_path`. A `file_limit` (bytes) caps every file the
// program writes, as a full disk would: writes beyond it fail (EFBIG).
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd, int& out_fd,
            const fs::path& err_path, rlim_t file_limit = 0) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (file_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
      rlimit limit{file_limit, file_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    dup2(p[1], 1);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (e >= 0) dup2(e, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  out_fd = p[0];
  return pid;
}

// A piece of the tool's output as one read got it, `atMs` after the start.
struct OutputChunk {
  uint32_t atMs = 0;
  std::string text;
};

// Reads everything from `fd` until EOF or the deadline; false on the
// deadline. `chunks` gets each read's text with its time after `start`.
bool ReadAll(int fd, std::string& out, Clock::time_point deadline, Clock::time_point start,
             std::vector<OutputChunk>& chunks) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int k = poll(&p, 1, static_cast<int>(left.count()));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    chunks.push_back({static_cast<uint32_t>(at.count()), std::string(buf, static_cast<size_t>(n))});
  }
}

struct ToolRun {
  int status = -1000;  // exit status, -1000 when it did not end by itself
  std::string out;
  std::vector<OutputChunk> chunks;  // `out` as it came
  std::string log;
  double seconds = 0;
};

class Emulator {
 public:
  Emulator(const fs::path& dir, std::vector<std::string> args) {
    std::vector<std::string> argv = {EMULATOR_PATH, "--link", (dir / "ports/COM3").string(),
                                     "--dump-dir", (dir / "dump").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, dir, out_, dir / "emulator.err");
    // The first line says where it serves.
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    char c;
    while (Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    ready_ = line.rfind("READY /", 0) == 0;
    slave_ = ready_ ? line.substr(6) : "";
  }
  ~Emulator() { Stop(); }

  bool ready() const { return ready_; }
  const std::string& slave() const { return slave_; }

  // Ends the emulator (it writes its dumps first); its exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < deadline) usleep(5000);
    if (r == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    close(out_);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string slave_;
  int status_ = -1;
};

class IspProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "ports");
    fs::create_directory(dir_ / "dump");
    // A copy of the program: its program folder is then this folder, and
    // its COM3 is ports/COM3 here.
    fs::copy_file(VT5280ISP_PATH, dir_ / "vt5280isp");
    driver_ = RandomBytes(4096, 11);
    image_ = RandomBytes(100'000, 12);
    Spit(dir_ / kDriver, driver_);
    Spit(dir_ / kImage, image_);
  }
  void TearDown() override { emulator_.reset(); }

  void StartEmulator(std::vector<std::string> args) {
    emulator_ = std::make_unique<Emulator>(dir_, std::move(args));
    ASSERT_TRUE(emulator_->ready());
  }

  // Runs the tool in the program folder; kills it after `limit_s`.
  ToolRun Run(std::vector<std::string> args, int limit_s = 90, rlim_t file_limit = 0) {
    ToolRun r;
    args.insert(args.begin(), (dir_ / "vt5280isp").string());
    int out = -1;
    auto t0 = Clock::now();
    pid_t pid = Spawn(args, dir_, out, dir_ / "tool.err", file_limit);
    EXPECT_GT(pid, 0);
    bool ended = ReadAll(out, r.out, t0 + std::chrono::seconds(limit_s), t0, r.chunks);
    close(out);
    if (!ended) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(ended) << "vt5280isp did not end within " << limit_s << " s";
    if (ended && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.log = Slurp(dir_ / "log.txt");
    return r;
  }

  // The dumps are written when the emulator ends.
  std::string Flash7() {
    emulator_->Stop();
    return Slurp(dir_ / "dump/flash7.bin");
  }

  std::vector<std::string> UpgraderArgs(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"-c", "3", "-l", kDriver, "-d", "7", "-b", "115200", "-p"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(kImage);
    return a;
  }

  std::string LoadReport(const std::string& name, size_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\nSize = 0x%08zx Bytes\n", size);
    return "\nLoaded Bin file: " + name + buf;
  }

  testsupport::TempFolder temp_{"isp_process"};
  fs::path dir_ = temp_.path();
  std::string driver_, image_;
  std::unique_ptr<Emulator> emulator_;
};

// The upgrader's command line, against a boot loader that answers yEnc lines
// only and one that starts in RAW.
TEST_F(IspProcess, UpgraderCallBurnsTheImageInBothEncodings) {
  struct Case {
    const char* encoding;
    const char* detected;
    size_t probe_lines;  // RAW probes unanswered by a yEnc-only device
  } cases[] = {{"yenc", "yEnc encoding detected.\n", 4}, {"raw", "RAW mode detected.\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    fs::remove(dir_ / "dump/flash7.bin");
    StartEmulator({"--encoding", c.encoding});
    ToolRun r = Run(UpgraderArgs());
    EXPECT_EQ(r.status, 0);
    // Two dots for the driver (at 2048 and 3072), one per KiB of the image.
    std::string want = "Serial port opened...\n" + LoadReport(kDriver, driver_.size()) +
                       c.detected + "\nLoading driver to SRAM." + ".." + "Done!" +
                       LoadReport(kImage, image_.size()) + "\nBurning flash." +
                       std::string((image_.size() + 1023) / 1024, '.') + "Done!\n" +
                       "Connection closed.\n";
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(EndsWith(r.log, kMark));
    EXPECT_EQ(r.log.substr(0, 2), "\r\n");
    EXPECT_EQ(Count(r.log, "Command: 050e 0000 faf2 "), c.probe_lines);
    EXPECT_EQ(Count(r.log, "Command: 0503 0000 fafd "), 1u);
    EXPECT_TRUE(Flash7() == image_) << "flash device 7 differs from the image";
    std::string sram = Slurp(dir_ / "dump/sram.bin");
    ASSERT_EQ(sram.size(), driver_.size());
    EXPECT_TRUE(sram.compare(2048, std::string::npos, driver_, 2048) == 0);
    EXPECT_EQ(sram.substr(0, 2048), std::string(2048, '\0'));  // never sent
  }
}

// The whole output of a burn verified by data, byte for byte: what scripts
// and the upgrader's progress reader see must not drift.
TEST_F(IspProcess, VerifiedBurnPrintsExactlyThis) {
  StartEmulator({"--encoding", "raw"});
  ToolRun r = Run(UpgraderArgs({"-v"}));
  EXPECT_EQ(r.status, 0);
  std::string positions;
  for (size_t pos = 0; pos < image_.size(); pos += 1024) {
    char text[24];
    std::snprintf(text, sizeof text, "\r%06zx", pos);
    positions += text;
  }
  EXPECT_EQ(r.out, "Serial port opened...\n" + LoadReport(kDriver, driver_.size()) +
                       "RAW mode detected.\n\nLoading driver to SRAM...Done!" +
                       LoadReport(kImage, image_.size()) + "\nBurning flash." +
                       std::string(98, '.') + "Done!\n" + LoadReport(kImage, image_.size()) +
                       "Verifying data\n" + positions + "\rVerification Successful\n" +
                       "Connection closed.\n");
  EXPECT_EQ(positions.substr(positions.size() - 7), "\r018400");
}

TEST_F(IspProcess, SilentDeviceTimesOutAfterTwelveProbes) {
  StartEmulator({"--silent"});
  ToolRun r = Run(UpgraderArgs());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nConnection timed out!\n")) << r.out;
  std::string probe = "\r\nCommand: 050e 0000 faf2 ";
  std::string want;
  for (int i = 0; i < 12; ++i) want += probe;
  EXPECT_EQ(r.log, want);
  EXPECT_GT(r.seconds, 11.0);  // twelve attempts of one second each
}

struct VerifyCase {
  const char* name;
  const char* flag;
  std::vector<std::string> faults;
  int status;
  std::vector<std::string> printed;  // texts the console must show
};
// Test names and failure messages show the case by its name.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class IspVerify : public IspProcess, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(IspVerify, ReadsTheBurnBack) {
  const VerifyCase& c = GetParam();
  std::vector<std::string> emu = {"--encoding", "raw"};
  emu.insert(emu.end(), c.faults.begin(), c.faults.end());
  StartEmulator(emu);
  ToolRun r = Run(UpgraderArgs({c.flag}));
  EXPECT_EQ(r.status, c.status);
  for (const auto& p : c.printed) EXPECT_NE(r.out.find(p), std::string::npos) << p << "\n" << r.out;
  EXPECT_EQ(EndsWith(r.log, kMark), c.status == 0);
  // Verification starts in the log after the burn.
  EXPECT_NE(r.log.find("\r\nVerifying data\r\n"), std::string::npos);
  EXPECT_EQ(r.log.find("\r\nVerification complete\r\n") != std::string::npos, c.status == 0);
}

// Offset 5000 lies in data block 0x1380 and in checksum block 0x1000.
INSTANTIATE_TEST_SUITE_P(
    Modes, IspVerify,
    ::testing::Values(
        VerifyCase{"ByData", "-v", {}, 0, {"\rVerification Successful\n", "Connection closed.\n"}},
        VerifyCase{"ByChecksum", "-x", {}, 0, {"\rVerification Successful\n"}},
        VerifyCase{"ByDataAfterOneBadRead", "-v", {"--bad-read", "5000:1"}, 0,
                   {"\nCommunication Error, response = ", "\rVerification Successful\n"}},
        VerifyCase{"ByChecksumAfterTwoBadReads", "-x", {"--bad-read", "5000:2"}, 0,
                   {"\nCommunication Error, Try again.....\n", "\rVerification Successful\n"}},
        VerifyCase{"ByDataFailing", "-v", {"--bad-read", "5000:3"}, 5,
                   {"\nVerification failure at 01380\n", "\n*** Verification failed.\n"}},
        VerifyCase{"ByChecksumFailing", "-x", {"--bad-read", "5000:3"}, 6,
                   {"\nVerification failure at 01000\n",
                    "\n*** Checksum verification failed.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BurnFault {
  const char* name;
  std::vector<std::string> faults;
  int status;
  const char* printed;  // last text on the console ("" when not checked)
};
// Test names and failure messages show the case by its name.
void PrintTo(const BurnFault& c, std::ostream* os) { *os << c.name; }

class IspBurnFault : public IspProcess, public ::testing::WithParamInterface<BurnFault> {};

// The driver is 64 data frames (4096 - 2048 bytes); data frame 74 is the
// image's tenth.
TEST_P(IspBurnFault, FailedBurnLeavesNoSuccessMark) {
  const BurnFault& c = GetParam();
  std::vector<std::string> emu = {"--encoding", "raw"};
  emu.insert(emu.end(), c.faults.begin(), c.faults.end());
  StartEmulator(emu);
  ToolRun r = Run(UpgraderArgs(), 60);
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_FALSE(EndsWith(r.log, kMark));
  EXPECT_EQ(Count(r.log, "Command: 0503"), 0u);  // no closing command
  EXPECT_EQ(r.out.find("Connection closed."), std::string::npos);
  if (*c.printed) {
    EXPECT_TRUE(EndsWith(r.out, c.printed)) << r.out;
  }
  // A device that is gone is reported once, not once per read; and no
  // failure here waits for the 20 s response time-out (a generous bound).
  EXPECT_EQ(Count(r.out, "Serial Read Error"), 0u);
  EXPECT_LT(r.seconds, 15.0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IspBurnFault,
    ::testing::Values(
        BurnFault{"DataChecksumBadThreeTimes", {"--bad-checksum", "74:3"}, 4,
                  "\nUnable to program image.bin.\n"},
        BurnFault{"WrongChannelThreeTimes", {"--wrong-channel", "74:3"}, 4,
                  "\nUnable to program image.bin.\n"},
        BurnFault{"FlashSetUpRefused", {"--refuse-flash-setup"}, 4,
                  "\nUnable to program image.bin.\n"},
        BurnFault{"DriverLoadFails", {"--bad-checksum", "10:3"}, 3,
                  "Unable to load VT5280_CFI_DRIVER.BIN.\n"},
        BurnFault{"DeviceHangsUp", {"--hang-up-at", "74"}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults that every burn answer hides: the flash is wrong although each
// frame was acknowledged. Only a verification that can see the fault finds
// it, fails the run and leaves no success mark; without one the tool cannot
// notice, and its success says only that every frame was acknowledged.
//  - A bad flash cell: the flash holds one byte that is not the image's.
//    Verification by checksum (-x, one per KiB, what the upgrader may add)
//    and by data (-v) both find it.
//  - Compensating flips: a frame damaged on the line so that its checksum
//    still holds (two bits flipped in opposite directions) is stored wrong
//    and answered as good. Verification by checksum cannot notice either,
//    its block sum being the same 16-bit word sum; only the data read-back
//    finds it.
// Offset 50000 (0xc350) lies in checksum block 0xc000 and data block
// 0xc340; offset 50001 in the word at 50000.
enum class HiddenFault { BadCell, CompensatingFlips };

struct HiddenFaultCase {
  const char* name;
  HiddenFault fault;
  std::vector<std::string> verify;
  int status;
  std::string tail;  // the console's last text
};
void PrintTo(const HiddenFaultCase& c, std::ostream* os) { *os << c.name; }

class IspHiddenFault : public IspProcess, public ::testing::WithParamInterface<HiddenFaultCase> {};

TEST_P(IspHiddenFault, OnlyAVerificationThatSeesItFindsIt) {
  const HiddenFaultCase& c = GetParam();
  if (c.fault == HiddenFault::BadCell) StartEmulator({"--flip-flash", "50000"});
  else StartEmulator({"--compensating-flips", "50001"});
  ToolRun r = Run(UpgraderArgs(c.verify));
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_TRUE(EndsWith(r.out, c.tail)) << r.out;
  EXPECT_EQ(EndsWith(r.log, kMark), c.status == 0);
  EXPECT_NE(r.out.find("\nBurning flash."), std::string::npos);
  EXPECT_NE(r.out.find("Done!\n"), std::string::npos);  // the burn itself went through
  EXPECT_EQ(Count(r.log, "Stale response"), 0u);
  // The fault is real in every case.
  std::string flash = Flash7();
  ASSERT_EQ(flash.size(), image_.size());
  if (c.fault == HiddenFault::BadCell) {
    std::string want = image_;
    want[50000] = static_cast<char>(~want[50000]);
    EXPECT_TRUE(flash == want) << "the flash should differ from the image in its bad cell only";
  } else {
    // Two words of one frame are wrong, one of them at 50000.
    std::vector<size_t> wrong;
    for (size_t w = 0; w < flash.size(); w += 2)
      if (flash.compare(w, 2, image_, w, 2) != 0) wrong.push_back(w);
    ASSERT_EQ(wrong.size(), 2u);
    EXPECT_TRUE(wrong[0] == 50000 || wrong[1] == 50000);
    EXPECT_EQ(wrong[0] / 32, wrong[1] / 32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verify, IspHiddenFault,
    ::testing::Values(
        HiddenFaultCase{"BadCellByChecksum", HiddenFault::BadCell, {"-x"}, 6,
                        "\nVerification failure at 0c000\n\n*** Checksum verification failed.\n"},
        HiddenFaultCase{"BadCellByData", HiddenFault::BadCell, {"-v"}, 5,
                        "\nVerification failure at 0c340\n\n*** Verification failed.\n"},
        HiddenFaultCase{"BadCellNoVerificationCannotNotice", HiddenFault::BadCell, {}, 0,
                        "Done!\nConnection closed.\n"},
        HiddenFaultCase{"FlipsNoVerificationCannotNotice", HiddenFault::CompensatingFlips, {}, 0,
                        "Done!\nConnection closed.\n"},
        HiddenFaultCase{"FlipsChecksumCannotNotice", HiddenFault::CompensatingFlips, {"-x"}, 0,
                        "\rVerification Successful\nConnection closed.\n"},
        HiddenFaultCase{"FlipsDataReadBackFindsThem", HiddenFault::CompensatingFlips, {"-v"}, 5,
                        "\nVerification failure at 0c340\n\n*** Verification failed.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read whose answer came damaged has still moved the boot loader on: a
// read sent again at once read the next block and compared it as this one.
// A flash with one stuck cell inside 0xFF padding (the image's last 40,000
// bytes), the answer to the read over it damaged once: both verifications
// said "Verification Successful" over the wrong flash. Now the read is
// asked again after a set-up at its block, and the cell is found.
TEST_F(IspProcess, DamagedReadAnswerOverPaddingNeverHidesABadCell) {
  image_ = RandomBytes(60'000, 13) + std::string(40'000, '\xFF');
  Spit(dir_ / kImage, image_);
  struct Case {
    const char* flag;
    int status;
    std::string tail;
  } cases[] = {
      {"-v", 5, "\nVerification failure at 11160\n\n*** Verification failed.\n"},
      {"-x", 6, "\nVerification failure at 11000\n\n*** Checksum verification failed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // Offset 70000 (0x11170): data block 0x11160, checksum block 0x11000.
    StartEmulator({"--encoding", "raw", "--flip-flash", "70000", "--damaged-read", "70000:1"});
    ToolRun r = Run(UpgraderArgs({c.flag}));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(EndsWith(r.out, c.tail)) << r.out;
    EXPECT_EQ(r.out.find("Verification Successful"), std::string::npos);
    EXPECT_FALSE(EndsWith(r.log, kMark));
    std::string flash = Flash7();
    ASSERT_EQ(flash.size(), image_.size());
    EXPECT_NE(flash, image_);
  }
}

// After trouble on the line, a burn without verification checks what it
// burned by block sums before its "Done!", from the KiB of the first
// troubled position. A flash that differs fails the run with a status of
// its own and no success mark, so the upgrader burns again; these devices
// once ended with status 0 and the mark over a wrong flash. A flash the
// check finds right ends as a success.
struct CheckCase {
  const char* name;
  std::vector<std::string> faults;
  int status;
  std::string check_setup;  // the check's first set-up in the log
  bool flash_right;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class IspBurnCheck : public IspProcess, public ::testing::WithParamInterface<CheckCase> {};

// The driver is 64 data frames; data frame 74 is the image's tenth (at
// 0x120), 80 its sixteenth (0x1e0, the tenth sent twice: 0x1c0).
TEST_P(IspBurnCheck, TroubleMakesTheBurnCheckWhatItBurned) {
  const CheckCase& c = GetParam();
  std::vector<std::string> emu = {"--encoding", "raw"};
  emu.insert(emu.end(), c.faults.begin(), c.faults.end());
  StartEmulator(emu);
  ToolRun r = Run(UpgraderArgs());
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_NE(r.out.find("\nChecking the burned flash\n\r"), std::string::npos) << r.out;
  EXPECT_NE(r.log.find("\r\nChecking the burn\r\n\r\nCommand: " + c.check_setup), std::string::npos);
  EXPECT_EQ(EndsWith(r.log, kMark), c.status == 0);
  if (c.status == 0) {
    EXPECT_TRUE(EndsWith(r.out, "\rBurned flash checked\nDone!\nConnection closed.\n")) << r.out;
  } else {
    EXPECT_TRUE(EndsWith(r.out, "\n\n*** Burn check failed.\n")) << r.out;
    EXPECT_EQ(r.out.find("Done!", r.out.find("\nBurning flash.")), std::string::npos);
  }
  EXPECT_EQ(Flash7() == image_, c.flash_right);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IspBurnCheck,
    ::testing::Values(
        // A lost answer, the frame sent again after a set-up: all stored.
        CheckCase{"LostAnswerAndItsRepeat", {"--drop-data", "74"}, 0, "5502 0300 0007 0000 0000 86a0 0001 ",
                  true},
        // Answered 3 s after the time-out, ahead of the set-up's answer: the
        // tool runs one answer behind and takes a neighbour's answer for the
        // lost frame's. Paced, so that the answers come one by one as on a
        // real line (not the late one and the next in one read).
        CheckCase{"LateAnswerThenALostFrame",
                  {"--baud", "115200", "--late-data", "74:23000", "--lose-data", "80"}, 7,
                  "5502 0300 0007 0000 0000 86a0 0001 ", false},
        // Status 1 on a data frame, which was not stored.
        CheckCase{"StatusOneNotStored", {"--unstored-data", "80"}, 7,
                  "5502 0300 0007 0000 0000 86a0 0001 ", false},
        // A repeated set-up acknowledged, the position kept: the rest of the
        // image 32 bytes off. The check starts at the troubled KiB.
        CheckCase{"RepeatedSetUpKeepsItsPosition", {"--drop-data", "110", "--keep-position"}, 7,
                  "5502 0300 0007 0400 0000 82a0 0001 ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A log cut short (the disk full, here a file size limit) cannot show the
// run's success: the burn goes through, yet the tool ends with status 1 and
// says why, and never "Connection closed.".
TEST_F(IspProcess, LogCutShortFailsTheRun) {
  StartEmulator({});
  constexpr rlim_t kLimit = 20'000;  // a small part of the run's log
  ToolRun r = Run(UpgraderArgs(), 90, kLimit);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Done!\nCould not write log file log.txt: File too large\n")) << r.out;
  EXPECT_EQ(r.out.find("Connection closed."), std::string::npos);
  EXPECT_EQ(r.log.size(), kLimit);
  EXPECT_FALSE(EndsWith(r.log, kMark));
  EXPECT_TRUE(Flash7() == image_);
}

// A lost response costs the 20 s response time-out; one is enough to see
// the repositioning set-up against a real peer.
TEST_F(IspProcess, BurnRecoversFromALostResponse) {
  StartEmulator({"--encoding", "raw", "--drop-data", "74"});
  ToolRun r = Run(UpgraderArgs());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(EndsWith(r.log, kMark));
  // The set-up names the image's tenth frame (start 9 * 32 = 0x0120) and the
  // whole size (100000 = 0x186a0) before the frame goes again.
  EXPECT_EQ(Count(r.log, "Command: 5502 0100 0007 0120 0000 86a0 0001 "), 1u);
  EXPECT_TRUE(Flash7() == image_);
  // The upgrader counts the frame sent again from this log, for the
  // history and for the detail of a failed upgrade.
  EXPECT_EQ(upg::CountRepeatedFrames(r.log), 1);
  EXPECT_EQ(upg::LineTroubleNote(upg::LineErrors{}, upg::CountRepeatedFrames(r.log)),
            "the line had 1 repeated frame: check the cable");
}

// Ports from COM10 up are their own ports, not COM1 with a digit more:
// COM1 is a link to nothing here, COM10 and COM255 reach the emulator.
TEST_F(IspProcess, ComPortsAboveNineAreOpenedByTheirWholeNumber) {
  StartEmulator({"--encoding", "raw"});
  fs::create_symlink(dir_ / "nothing", dir_ / "ports/COM1");
  fs::create_symlink(emulator_->slave(), dir_ / "ports/COM10");
  fs::create_symlink(emulator_->slave(), dir_ / "ports/COM255");
  for (const char* com : {"10", "255"}) {
    SCOPED_TRACE(com);
    ToolRun r = Run({"-c", com, "-l", kDriver, "-d", "7", "-p", kImage});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Connection closed.\n")) << r.out;
    EXPECT_TRUE(EndsWith(r.log, kMark));
  }
  EXPECT_TRUE(Flash7() == image_);
  ToolRun r = Run({"-c", "1", "image.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open serial port!\n");
  r = Run({"-c", "256", "image.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "COM port number must be between 1 and 255.\n");
}

TEST_F(IspProcess, PortHeldByAnotherProgram) {
  StartEmulator({});
  int fd = open(emulator_->slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ToolRun r = Run(UpgraderArgs());
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open serial port!\n");
  EXPECT_TRUE(fs::exists(dir_ / "log.txt"));
  EXPECT_EQ(r.log, "");
}

// The upgrader's burn-progress reader fed with what the real tool prints,
// in the pieces the pipe delivered, as the scaler download does: a first
// attempt, a second one with verification by checksum on the same reader,
// and a burn the device breaks off.
struct ReaderCase {
  const char* name;
  int attempt;
  std::vector<std::string> tool_args, emulator_faults;
  std::vector<upg::BurnPhase> phases;   // in the order shown
  std::vector<upg::BurnPhase> complete;  // phases that reach 100 %
  std::string last_line;                 // the tool's last line handed on
};

TEST_F(IspProcess, BurnProgressReaderFollowsTheRealTool) {
  using upg::BurnPhase;
  const ReaderCase cases[] = {
      {"first attempt", 1, {}, {},
       {BurnPhase::Connecting, BurnPhase::DriverLoad, BurnPhase::Burning, BurnPhase::Finishing},
       {BurnPhase::DriverLoad, BurnPhase::Burning}, "Connection closed."},
      {"second attempt, verified", 2, {"-x"}, {},
       {BurnPhase::Connecting, BurnPhase::DriverLoad, BurnPhase::Burning, BurnPhase::Verifying,
        BurnPhase::Finishing},
       {BurnPhase::DriverLoad, BurnPhase::Burning, BurnPhase::Verifying}, "Connection closed."},
      // A lost answer is trouble: the burn checks its range, a phase of its
      // own before its "Done!".
      {"burn checked after trouble", 1, {}, {"--drop-data", "74"},
       {BurnPhase::Connecting, BurnPhase::DriverLoad, BurnPhase::Burning, BurnPhase::Checking,
        BurnPhase::Finishing},
       {BurnPhase::DriverLoad, BurnPhase::Checking}, "Connection closed."},
      {"burn broken off", 1, {}, {"--bad-checksum", "74:3"},
       {BurnPhase::Connecting, BurnPhase::DriverLoad, BurnPhase::Burning},
       {BurnPhase::DriverLoad}, "Unable to program image.bin."},
  };
  upg::BurnProgress reader(driver_.size(), image_.size());
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> emu = {"--encoding", "raw"};
    emu.insert(emu.end(), c.emulator_faults.begin(), c.emulator_faults.end());
    StartEmulator(emu);
    ToolRun r = Run(UpgraderArgs(c.tool_args));
    emulator_->Stop();
    ASSERT_FALSE(r.chunks.empty());

    // Every character of every piece, with a look at the report after each,
    // so no state the reader passes through goes unseen.
    reader.startRun(c.attempt, 0);
    std::vector<BurnPhase> phases;
    std::vector<BurnPhase> complete;
    std::vector<std::string> lines;
    double percent = 0;
    std::map<BurnPhase, double> before_done;  // the highest percentage short of 100
    bool attempts_right = true;
    auto look = [&](uint32_t at) {
      const upg::BurnReport report = reader.take(at);
      attempts_right = attempts_right && report.attempt == c.attempt && report.running;
      if (!report.running) return;
      lines.insert(lines.end(), report.toolLines.begin(), report.toolLines.end());
      if (phases.empty() || phases.back() != report.phase) {
        phases.push_back(report.phase);
        percent = 0;
      }
      if (!report.percent) return;
      EXPECT_GE(*report.percent, percent) << upg::BurnPhaseText(report.phase);
      EXPECT_LE(*report.percent, 100.0);
      percent = *report.percent;
      if (percent < 100.0) before_done[report.phase] = percent;
      if (percent == 100.0 && (complete.empty() || complete.back() != report.phase))
        complete.push_back(report.phase);
    };
    look(0);
    for (const OutputChunk& chunk : r.chunks)
      for (char ch : chunk.text) {
        reader.feed(std::string(1, ch), chunk.atMs);
        look(chunk.atMs);
      }
    reader.endRun();
    EXPECT_FALSE(reader.take(r.chunks.back().atMs).running);

    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(complete, c.complete);
    // A phase that went through came within its last KiB before it said so:
    // the reader counts the bytes the tool really sends (the driver from
    // its third KiB on), so the bar does not leap to 100 at the end.
    for (BurnPhase phase : c.complete) {
      const double bytes = phase == BurnPhase::DriverLoad ? driver_.size() - 2048.0 : image_.size();
      EXPECT_GE(before_done[phase], 100.0 * (1 - 1024 / bytes)) << upg::BurnPhaseText(phase);
    }
    EXPECT_TRUE(attempts_right) << "a report of another attempt, or of no run";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Serial port opened...");
    EXPECT_EQ(lines.back(), c.last_line);
    // Headings, dots and positions are progress, never lines of their own.
    for (const std::string& line : lines)
      for (const char* progress : {"Loading driver", "Burning flash", "Verifying data", "Done!", "\r"})
        EXPECT_EQ(line.find(progress), std::string::npos) << "progress shown as a line: " << line;
  }
}

}  // namespace
