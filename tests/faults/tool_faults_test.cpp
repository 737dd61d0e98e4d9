// vt5280isp as the upgrader starts it (-c 3 -l VT5280_CFI_DRIVER.BIN -d 7
// -b 115200 -p IMAGE), one fault per case, against the boot-loader
// emulator. Every case must end by itself with its status and message, a
// failed run must never leave the success mark at the end of log.txt, and a
// successful one must leave flash device 7 equal to the image.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "fault_rig.h"
#include "tests/support/temp_folder.h"

namespace faults {
namespace {

const std::string kDriver = "VT5280_CFI_DRIVER.BIN";
const std::string kImage = "image.bin";
const std::string kMark = "Command: 0503 0000 fafd ";
const std::string kProbe = "\r\nCommand: 050e 0000 faf2 ";
const std::string kUnableToProgram = "\nUnable to program image.bin.\n";
const std::string kUnableToLoad = "Unable to load VT5280_CFI_DRIVER.BIN.\n";

// The driver is 4096 bytes, of which the 64 data frames after its first
// 2048 bytes are sent; data frame 74 is then the image's tenth. The image's
// 20000 bytes are 0x4e20; the tenth frame starts at 9 * 32 = 0x0120.
constexpr size_t kDriverSize = 4096;
constexpr size_t kImageSize = 20000;
const std::string kResetAtTenthFrame = "Command: 5502 0100 0007 0120 0000 4e20 0000 ";
const std::string kFlashSetUp = "Command: 5502 0100 0007 0000 0000 4e20 0000 ";
const std::string kReadSetUp = "Command: 5502 0200 0007 0000 0000 4e20 0000 ";
const std::string kRead = "Command: 0639 0000 f9c7 ";

enum class Rig {
  Plain,          // the emulator on ports/COM3
  NoPort,         // nothing at ports/COM3
  HeldPort,       // another program holds ports/COM3 (flock)
  Proxy,          // a line proxy that loses some responses in between
  ImageFolder,    // a folder named as the image
  ImageDangling,  // the image is a link to nothing
  ImageFifo,      // the image is a FIFO nobody writes to
  DriverMissing,  // no driver file beside the tool
  LogFolder,      // log.txt is a folder, so the log cannot be created
  LogLink,        // log.txt is a symbolic link to a file elsewhere
  LogReadOnly,    // the tool runs as "nobody" in a folder it cannot write in
};

bool LogRig(Rig r) { return r == Rig::LogFolder || r == Rig::LogLink || r == Rig::LogReadOnly; }

// The command that runs `argv` as the unprivileged user "nobody" (root
// ignores permission bits), or nothing when no tool for it is installed.
// A user that is not root runs the tool as itself.
std::vector<std::string> AsUnprivileged(const std::vector<std::string>& argv) {
  if (geteuid() != 0) return argv;
  std::vector<std::string> prefix;
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((std::string(dir) + "setpriv").c_str(), X_OK) == 0) {
      prefix = {std::string(dir) + "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
      break;
    }
    if (access((std::string(dir) + "runuser").c_str(), X_OK) == 0) {
      prefix = {std::string(dir) + "runuser", "-u", "nobody", "--"};
      break;
    }
  }
  if (prefix.empty()) return {};
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

struct ToolCase {
  const char* name;
  std::vector<std::string> emulator;  // fault switches
  Rig rig = Rig::Plain;
  LostResponses lost{};
  std::vector<std::string> flags{};   // extra tool switches (-v, -x)
  int status = 0;
  std::vector<std::string> says{};    // texts the console must show
  std::string ends_with{};            // the console's last text, if checked
  std::vector<std::pair<std::string, size_t>> log_counts{};  // exact counts in log.txt
  int limit_s = 120;                  // hard limit for the run
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolFault : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "ports");
    fs::create_directory(dir_ / "dump");
    fs::copy_file(VT5280ISP_PATH, dir_ / "vt5280isp");
    driver_ = RandomBytes(kDriverSize, 21);
    image_ = RandomBytes(kImageSize, 22);
    Spit(dir_ / kDriver, driver_);
    Spit(dir_ / kImage, image_);
  }
  void TearDown() override {
    proxy_.reset();
    emulator_.reset();
  }

  testsupport::TempFolder temp_{"faults_tool"};
  fs::path dir_ = temp_.path();
  std::string driver_, image_;
  std::unique_ptr<EmulatorProcess> emulator_;
  std::unique_ptr<LineProxy> proxy_;
};

TEST_P(ToolFault, EndsWithItsStatusAndNeverFakesSuccess) {
  const ToolCase& c = GetParam();
  const fs::path com3 = dir_ / "ports/COM3";

  switch (c.rig) {
    case Rig::ImageFolder:
      fs::remove(dir_ / kImage);
      fs::create_directory(dir_ / kImage);
      break;
    case Rig::ImageDangling:
      fs::remove(dir_ / kImage);
      fs::create_symlink(dir_ / "gone.bin", dir_ / kImage);
      break;
    case Rig::ImageFifo:
      fs::remove(dir_ / kImage);
      ASSERT_EQ(mkfifo((dir_ / kImage).c_str(), 0644), 0);
      break;
    case Rig::DriverMissing: fs::remove(dir_ / kDriver); break;
    case Rig::LogFolder: fs::create_directory(dir_ / "log.txt"); break;
    case Rig::LogLink:
      Spit(dir_ / "elsewhere.txt", "keep");
      fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "log.txt");
      break;
    default: break;
  }

  int holder = -1;
  if (c.rig != Rig::NoPort) {
    std::vector<std::string> argv = {EMULATOR_PATH, "--dump-dir", (dir_ / "dump").string()};
    argv.push_back("--link");
    argv.push_back((c.rig == Rig::Proxy ? dir_ / "device" : com3).string());
    argv.insert(argv.end(), c.emulator.begin(), c.emulator.end());
    emulator_ = std::make_unique<EmulatorProcess>(argv, dir_, dir_ / "emulator.out");
    ASSERT_TRUE(emulator_->ready()) << emulator_->output();
    if (c.rig == Rig::Proxy) {
      proxy_ = std::make_unique<LineProxy>(emulator_->slave(), c.lost);
      ASSERT_TRUE(proxy_->ok());
      fs::create_symlink(proxy_->slave_path(), com3);
    }
    if (c.rig == Rig::HeldPort) {
      holder = open(com3.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
  }

  std::vector<std::string> argv = {(dir_ / "vt5280isp").string(), "-c", "3", "-l", kDriver,
                                   "-d", "7", "-b", "115200", "-p"};
  argv.insert(argv.end(), c.flags.begin(), c.flags.end());
  argv.push_back(kImage);
  if (c.rig == Rig::LogReadOnly) {
    argv = AsUnprivileged(argv);
    if (argv.empty()) GTEST_SKIP() << "neither setpriv nor runuser to run the tool as nobody";
    // The pty is open to every user, so only the folder can stop the run.
    ASSERT_EQ(chmod(emulator_->slave().c_str(), 0666), 0);
    // The folder may be entered and read, not written (its output file is
    // made first, for the test's own use).
    Spit(dir_ / "tool.out", "");
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }
  auto t0 = Clock::now();
  pid_t pid = Spawn(argv, dir_, dir_ / "tool.out");
  ASSERT_GT(pid, 0);
  int status = WaitUntil(pid, t0 + std::chrono::seconds(c.limit_s));
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (holder >= 0) close(holder);
  if (c.rig == Rig::LogReadOnly) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  std::string out = Slurp(dir_ / "tool.out");
  std::string log = fs::is_regular_file(dir_ / "log.txt") ? Slurp(dir_ / "log.txt") : "";

  ASSERT_NE(status, kKilled) << "no end within " << c.limit_s << " s\n" << out;
  EXPECT_EQ(status, c.status) << out;
  for (const auto& s : c.says) {
    EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
  }
  if (!c.ends_with.empty()) {
    EXPECT_TRUE(EndsWith(out, c.ends_with)) << out;
  }
  for (const auto& [text, n] : c.log_counts) {
    EXPECT_EQ(Count(log, text), n) << text;
  }

  // The success mark and the console's last words follow the outcome alone.
  EXPECT_EQ(EndsWith(log, kMark), status == 0) << log.size();
  EXPECT_EQ(out.find("Connection closed.") != std::string::npos, status == 0) << out;
  // A device that went away is told once, not once per read.
  EXPECT_EQ(Count(out, "Serial Read Error"), 0u) << out;
  EXPECT_LE(Count(out, "Serial port closed by the device!"), 1u) << out;
  EXPECT_LT(seconds, c.limit_s);

  if (emulator_) {
    emulator_->Stop();
    std::string flash = Slurp(dir_ / "dump/flash7.bin");
    if (status == 0) {
      EXPECT_TRUE(flash == image_) << "flash device 7 differs from the image";
    }
    // Without its log the tool refuses before it opens the port.
    if (LogRig(c.rig)) {
      EXPECT_EQ(out, c.ends_with);  // nothing before: not even "Serial port opened..."
      EXPECT_NE(emulator_->output().find(" rx 0 bytes"), std::string::npos) << emulator_->output();
    }
  }
  if (c.rig == Rig::LogFolder) {
    EXPECT_TRUE(fs::is_directory(dir_ / "log.txt"));
  }
  if (c.rig == Rig::LogLink) {
    EXPECT_TRUE(fs::is_symlink(dir_ / "log.txt"));
    EXPECT_EQ(Slurp(dir_ / "elsewhere.txt"), "keep");
  }
  if (c.rig == Rig::LogReadOnly) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "log.txt")));
  }
  // The tool only ever reads its files.
  if (c.rig != Rig::DriverMissing) {
    EXPECT_TRUE(Slurp(dir_ / kDriver) == driver_);
  }
  if (c.rig == Rig::Plain || c.rig == Rig::Proxy) {
    EXPECT_TRUE(Slurp(dir_ / kImage) == image_);
  }
}

// One lost response costs the 20 s response time-out, so the lost-response
// cases are the slow ones (20 s once, 60 s three times); ctest -j runs them
// side by side.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ToolFault,
    ::testing::Values(
        ToolCase{.name = "Healthy",
                 .emulator = {},
                 .says = {"yEnc encoding detected.\n", "Done!\n"},
                 .ends_with = "Connection closed.\n",
                 .log_counts = {{kProbe, 4}, {kFlashSetUp, 1}}},
        // Probing. A yEnc-only device sees only the yEnc probes, three a round.
        ToolCase{.name = "SilentDevice",
                 .emulator = {"--silent"},
                 .status = 1,
                 .ends_with = "\nConnection timed out!\n",
                 .log_counts = {{kProbe, 12}, {"Command: ", 12}}},
        ToolCase{.name = "FirstProbeLost",
                 .emulator = {"--encoding", "raw", "--answer-from-probe", "2"},
                 .says = {"RAW mode detected.\n"},
                 .log_counts = {{kProbe, 2}}},
        ToolCase{.name = "RawAnswersOnlyInSecondProbeRound",
                 .emulator = {"--encoding", "raw", "--answer-from-probe", "7"},
                 .says = {"RAW mode detected.\n"},
                 .log_counts = {{kProbe, 7}}},
        ToolCase{.name = "YencAnswersOnlyInSecondProbeRound",
                 .emulator = {"--encoding", "yenc", "--answer-from-probe", "4"},
                 .says = {"yEnc encoding detected.\n"},
                 .log_counts = {{kProbe, 10}}},
        // Data frames: each loss or damage costs one re-positioning set-up.
        ToolCase{.name = "DataResponseLostOnce",
                 .emulator = {"--drop-data", "74"},
                 .log_counts = {{kResetAtTenthFrame, 1}}},
        ToolCase{.name = "DataResponseLostThreeTimes",
                 .emulator = {"--drop-data", "74:3"},
                 .status = 4,
                 .ends_with = kUnableToProgram,
                 .log_counts = {{kResetAtTenthFrame, 3}},
                 .limit_s = 150},
        ToolCase{.name = "DataChecksumBadOnce",
                 .emulator = {"--bad-checksum", "74"},
                 .log_counts = {{kResetAtTenthFrame, 1}}},
        ToolCase{.name = "DataChecksumBadThreeTimes",
                 .emulator = {"--bad-checksum", "74:3"},
                 .status = 4,
                 .ends_with = kUnableToProgram,
                 .log_counts = {{kResetAtTenthFrame, 3}}},
        ToolCase{.name = "DataWrongChannelOnce",
                 .emulator = {"--wrong-channel", "74"},
                 .log_counts = {{kResetAtTenthFrame, 1}, {"Invalid response channel. =H", 1}}},
        ToolCase{.name = "DataWrongChannelThreeTimes",
                 .emulator = {"--wrong-channel", "74:3"},
                 .status = 4,
                 .ends_with = kUnableToProgram,
                 .log_counts = {{"Invalid response channel. =H", 3}}},
        // A response that comes after the time-out cannot be told from the
        // answer to a later frame (the answers carry no promised echo of
        // their command): the tool then runs one response behind, and a data
        // frame lost on the line goes by unnoticed (the rest of the image
        // one frame off). Paced at 115200 baud, so that the answers come one
        // by one as on a real line. Data frame 74 (the image's tenth) is
        // answered after 21 s, ahead of the answer to the set-up that
        // repositions it; data frame 76 (the image's eleventh, at 0x0140:
        // the tenth went twice) is lost. The failed attempt was trouble: the
        // burn checks its sums from its start, finds the flash differing and
        // fails with a status of its own, without the success mark.
        ToolCase{.name = "LateDataResponseThenLostDataFrame",
                 .emulator = {"--baud", "115200", "--late-data", "74", "--lose-data", "76"},
                 .status = 7,
                 .says = {"\nChecking the burned flash\n"},
                 .ends_with = "\n*** Burn check failed.\n",
                 .log_counts = {{kResetAtTenthFrame, 1},
                                // the check's set-up, and one before each repeated read of
                                // its first block, which differs three times
                                {"Command: 5502 0300 0007 0000 0000 4e20 0000 ", 4},
                                {"Stale response", 0}},
                 .limit_s = 150},
        ToolCase{.name = "DriverChecksumBadThreeTimes",
                 .emulator = {"--bad-checksum", "10:3"},
                 .status = 3,
                 .ends_with = kUnableToLoad,
                 .log_counts = {{kFlashSetUp, 0}}},
        // Set-up frames: the same frame goes again, up to three times.
        ToolCase{.name = "FlashSetUpResponseLostOnce",
                 .emulator = {},
                 .rig = Rig::Proxy,
                 .lost = {.code = 0x502, .op = 0x0100, .first = 1, .count = 1},
                 .log_counts = {{kFlashSetUp, 2}}},
        ToolCase{.name = "FlashSetUpResponseLostThreeTimes",
                 .emulator = {},
                 .rig = Rig::Proxy,
                 .lost = {.code = 0x502, .op = 0x0100, .first = 1, .count = 3},
                 .status = 4,
                 .ends_with = kUnableToProgram,
                 .log_counts = {{kFlashSetUp, 3}},
                 .limit_s = 150},
        ToolCase{.name = "DriverSetUpResponseLostThreeTimes",
                 .emulator = {},
                 .rig = Rig::Proxy,
                 .lost = {.code = 0x502, .op = 0x0000, .first = 1, .count = 3},
                 .status = 3,
                 .ends_with = kUnableToLoad,
                 .log_counts = {{"Command: 5502 0000 0000 0800 0000 0800 0000 ", 3}},
                 .limit_s = 150},
        ToolCase{.name = "FlashSetUpRefused",
                 .emulator = {"--refuse-flash-setup"},
                 .status = 4,
                 .ends_with = kUnableToProgram,
                 .log_counts = {{kFlashSetUp, 1}}},
        // Read-back.
        ToolCase{.name = "ReadResponseLostOnce",
                 .emulator = {},
                 .rig = Rig::Proxy,
                 .lost = {.code = 0x639, .first = 5, .count = 1},
                 .flags = {"-v"},
                 .says = {"\rVerification Successful\n"}},
        ToolCase{.name = "ReadResponseLostThreeTimes",
                 .emulator = {},
                 .rig = Rig::Proxy,
                 .lost = {.code = 0x639, .first = 5, .count = 3},
                 .flags = {"-v"},
                 .status = 5,
                 .ends_with = "\n*** Verification failed.\n",
                 .log_counts = {{kReadSetUp, 1}},
                 .limit_s = 150},
        ToolCase{.name = "ReadBackWrongOnceByData",
                 .emulator = {"--bad-read", "5000:1"},
                 .flags = {"-v"},
                 .says = {"\rVerification Successful\n"}},
        ToolCase{.name = "ReadBackWrongOnceByChecksum",
                 .emulator = {"--bad-read", "5000:1"},
                 .flags = {"-x"},
                 .says = {"\rVerification Successful\n"}},
        ToolCase{.name = "ReadBackWrongThreeTimesByData",
                 .emulator = {"--bad-read", "5000:3"},
                 .flags = {"-v"},
                 .status = 5,
                 .says = {"\nVerification failure at 01380\n"},
                 .ends_with = "\n*** Verification failed.\n"},
        ToolCase{.name = "ReadBackWrongThreeTimesByChecksum",
                 .emulator = {"--bad-read", "5000:3"},
                 .flags = {"-x"},
                 .status = 6,
                 .says = {"\nVerification failure at 01000\n"},
                 .ends_with = "\n*** Checksum verification failed.\n"},
        // A bad flash cell (offset 5000 in checksum block 0x1000): the burn
        // goes through, checksum verification finds it (isp_process has the
        // runs without verification, which cannot notice).
        ToolCase{.name = "BadFlashCellFoundByChecksum",
                 .emulator = {"--flip-flash", "5000"},
                 .flags = {"-x"},
                 .status = 6,
                 .says = {"Done!\n", "\nVerification failure at 01000\n"},
                 .ends_with = "\n*** Checksum verification failed.\n"},
        // The line itself.
        ToolCase{.name = "DeviceHangsUpMidBurn",
                 .emulator = {"--hang-up-at", "74"},
                 .status = 1,
                 .ends_with = "\nSerial port closed by the device!\n",
                 .limit_s = 60},
        ToolCase{.name = "PortHeldByAnotherProgram",
                 .emulator = {},
                 .rig = Rig::HeldPort,
                 .status = 1,
                 .ends_with = "Could not open serial port!\n",
                 .log_counts = {{"Command: ", 0}}},
        ToolCase{.name = "PortMissing",
                 .emulator = {},
                 .rig = Rig::NoPort,
                 .status = 1,
                 .ends_with = "Could not open serial port!\n",
                 .log_counts = {{"Command: ", 0}}},
        // Files.
        ToolCase{.name = "ImageIsAFolder",
                 .emulator = {},
                 .rig = Rig::ImageFolder,
                 .status = 1,
                 .ends_with = "Could not open bin file: image.bin\n"},
        ToolCase{.name = "ImageIsADanglingLink",
                 .emulator = {},
                 .rig = Rig::ImageDangling,
                 .status = 1,
                 .ends_with = "Could not open bin file: image.bin\n"},
        ToolCase{.name = "ImageIsAFifo",
                 .emulator = {},
                 .rig = Rig::ImageFifo,
                 .status = 1,
                 .ends_with = "Could not open bin file: image.bin\n",
                 .limit_s = 30},
        ToolCase{.name = "DriverMissing",
                 .emulator = {},
                 .rig = Rig::DriverMissing,
                 .status = 1,
                 .ends_with = "Could not open bin file: VT5280_CFI_DRIVER.BIN\n",
                 .log_counts = {{"Command: ", 0}}},
        // Without its log no run can show success: the tool refuses to start.
        ToolCase{.name = "LogIsAFolder",
                 .emulator = {},
                 .rig = Rig::LogFolder,
                 .status = 1,
                 .ends_with = "Could not create log file log.txt: Is a directory\n"},
        ToolCase{.name = "LogIsASymbolicLink",
                 .emulator = {},
                 .rig = Rig::LogLink,
                 .status = 1,
                 .ends_with = "Could not create log file log.txt: it is a symbolic link\n"},
        ToolCase{.name = "LogFolderNotWritable",
                 .emulator = {},
                 .rig = Rig::LogReadOnly,
                 .status = 1,
                 .ends_with = "Could not create log file log.txt: Permission denied\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
