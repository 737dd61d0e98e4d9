// Whole upgrades through `upgrader --console --port 3 --list FILE --yes` in
// a fresh program folder, one fault per case, against the projector
// emulator on ports/COM3. Every case must end by itself, with its message
// and a status that is not 0 unless the upgrade completed; success must
// never be claimed for a scaler burn that did not leave flash device 7 equal
// to the image; and the list and its images must come out of every case
// byte for byte as they went in (except where the case itself changes them).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

#include "fault_rig.h"
#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"

namespace faults {
namespace {

using testsupport::kScalerSize;
using testsupport::ProgramFolderRig;

const std::string kComplete = upg::kDownloadComplete;
const std::string kCommFailed = upg::kCommFailed;
const std::string kUpFailed = upg::kUpDownloadFailed;
const std::string kScalerButNoUp = upg::kScalerBurnedUpUnconfirmed;
const std::string kNotValid = upg::kListNotValid;
const std::string kNotFound = upg::NotFoundMessage("File not found");
const std::string kQuestion = "Do you want to continue?";
const std::string kMark = "Command: 0503 0000 fafd ";
const std::string kNoDownloadPrompt = "The projector did not ask for the uP software.";
const std::string kNoSizePrompt = "The projector did not ask for the size of the uP software.";
const std::string kNoFilePrompt = "The projector did not ask for the uP software file.";
const std::string kNoBoot = "The projector did not restart (no BOOT report)";
const std::string kOldLogStays = "cannot be deleted";
const std::string kNoFolderInUse = "There is no folder to keep settings.ini and log.txt in";
const std::string kKeptInHome = "Settings, log and port links are kept in ";

enum class Rig {
  Plain,
  NoPort,                // nothing at ports/COM3
  HeldPort,              // another program holds ports/COM3 (flock)
  UpMissing,             // the list names a uP image that is not there
  UpFolder,              // a folder named as the uP image
  UpShort,               // uP image one byte short
  ScalerDangling,        // the scaler image is a link to nothing
  ScalerFifo,            // the scaler image is a FIFO nobody writes to
  ScalerShort,           // scaler image one byte below the smallest size
  BadChecksum,           // the list's uP checksum is wrong
  LogFolder,             // log.txt in the program folder is a folder
  HistoryFolder,         // history.jsonl in the program folder is a folder
  HangUpMidTransfer,     // the projector's line drops during the uP transfer
  HangUpMidBurn,         // the line drops while the tool burns the scaler
  UpShrinksMidTransfer,  // the uP image is cut short during its transfer
  ScalerReplacedMidTransfer,  // the scaler image is rewritten during the uP transfer
  ReadOnlyFolder,        // the program folder cannot be written (run as nobody), no home
  ReadOnlyFolderWithHome,  // the same with a home folder the user can write
  DeniedPort,            // the same, and the user may not open the projector's line
  DriverMissing,         // no VT5280_CFI_DRIVER.BIN in the program folder
  ToolNotExecutable,     // vt5280isp without its execute permission
};

struct UpgradeCase {
  const char* name;
  std::vector<std::string> emulator;  // fault switches
  Rig rig = Rig::Plain;
  std::vector<int> status{};          // the statuses the front end may give
  std::vector<std::string> says{};    // texts the console must show
  std::vector<std::string> never{};   // texts it must not show
  std::vector<std::string> once{};    // texts it must show exactly once
  bool asks = false;                  // the upgrade question is reached
  bool scaler_burned = false;         // flash device 7 must hold the scaler image
  bool nothing_sent = false;          // not one uP byte may reach the projector
  bool refused_before_sending = false;  // the projector never hears "op dlmy"
  bool burned_unconfirmed = false;    // the scaler burned after an unconfirmed uP half
  int port = 3;                       // the COM number of the projector's line
  int limit_s = 400;
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

// The rigs whose upgrader runs as an unprivileged user.
bool OnlyForNobody(Rig rig) {
  return rig == Rig::ReadOnlyFolder || rig == Rig::ReadOnlyFolderWithHome || rig == Rig::DeniedPort;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

class UpgradeFault : public ::testing::TestWithParam<UpgradeCase>, protected ProgramFolderRig {
 protected:
  UpgradeFault() : ProgramFolderRig({.prefix = "faults_upgrade", .seed = 31}) {}
};

TEST_P(UpgradeFault, EndsAndNeverClaimsAFailedUpgrade) {
  const UpgradeCase& c = GetParam();
  const std::string port = std::to_string(c.port);
  const fs::path com3 = program_ / ("ports/COM" + port);

  std::string up_sum = Checksum(up_), scaler_sum = Checksum(scaler_);
  switch (c.rig) {
    case Rig::UpShort: up_.pop_back(); break;
    case Rig::ScalerShort: scaler_.pop_back(); break;
    case Rig::BadChecksum: up_sum = up_sum == "0000" ? "0001" : "0000"; break;
    default: break;
  }
  Spit(up_path_, up_);
  Spit(scaler_path_, scaler_);
  switch (c.rig) {
    case Rig::UpMissing: fs::remove(up_path_); break;
    case Rig::UpFolder:
      fs::remove(up_path_);
      fs::create_directory(up_path_);
      break;
    case Rig::ScalerDangling:
      fs::remove(scaler_path_);
      fs::create_symlink(package_ / "gone.bin", scaler_path_);
      break;
    case Rig::ScalerFifo:
      fs::remove(scaler_path_);
      ASSERT_EQ(mkfifo(scaler_path_.c_str(), 0644), 0);
      break;
    case Rig::LogFolder: fs::create_directory(program_ / "log.txt"); break;
    case Rig::HistoryFolder: fs::create_directory(program_ / "history.jsonl"); break;
    case Rig::DriverMissing: fs::remove(program_ / "VT5280_CFI_DRIVER.BIN"); break;
    case Rig::ToolNotExecutable:
      fs::permissions(program_ / "vt5280isp", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
      break;
    default: break;
  }
  WriteList(up_sum, scaler_sum);

  int holder = -1;
  if (c.rig != Rig::NoPort) {
    ASSERT_TRUE(StartProjector(c.emulator, port)) << emulator_->output();
    if (OnlyForNobody(c.rig)) {
      // The unprivileged user may use the line and read the package, but
      // not write the program folder (an installed program); the port link
      // in the program folder stands for an administrator's mapping.
      ASSERT_EQ(chmod(emulator_->slave().c_str(), c.rig == Rig::DeniedPort ? 0600 : 0666), 0);
      ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
      ASSERT_EQ(chmod(program_.c_str(), 0555), 0);
    }
    if (c.rig == Rig::HeldPort) {
      holder = open(com3.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
  }

  const fs::path out_path = root_ / "console.out";
  auto t0 = Clock::now();
  auto deadline = t0 + std::chrono::seconds(c.limit_s);
  std::vector<std::string> argv = {(program_ / "upgrader").string(), "--console", "--port", port,
                                   "--list", list_.string(), "--yes"};
  // A case that acts during the uP transfer or the burn takes its moment
  // from the run's events; what it says is looked for in their texts.
  const bool midTransfer = c.rig == Rig::HangUpMidTransfer || c.rig == Rig::UpShrinksMidTransfer ||
                           c.rig == Rig::ScalerReplacedMidTransfer;
  const bool actsMidRun = midTransfer || c.rig == Rig::HangUpMidBurn;
  if (actsMidRun) argv.push_back("--events");
  std::vector<std::string> env;
  const fs::path home = root_ / "home";
  if (OnlyForNobody(c.rig)) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to run as nobody";
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                               "--clear-groups"});
    env = {"XDG_STATE_HOME=", "HOME=/nonexistent"};
    if (c.rig == Rig::ReadOnlyFolderWithHome || c.rig == Rig::DeniedPort) {
      fs::create_directories(home);
      ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
      env = {"XDG_STATE_HOME=", "HOME=" + home.string()};
    }
  }
  // The line is modelled on the pty for these, so the transfer takes its
  // 68 s and what happens a few seconds in comes well inside it.
  if (midTransfer) env.push_back("UPGRADER_PACED_PTY=1");
  pid_t pid = Spawn(argv, program_, out_path, env);
  ASSERT_GT(pid, 0);

  bool acted = false;
  if (actsMidRun) {
    // A few seconds into the 68 s transfer, or into the paced burn.
    const char* stage = c.rig == Rig::HangUpMidBurn ? "burning" : "up-transfer";
    while (Clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0 &&
           !EnteredStage(Slurp(out_path), stage))
      usleep(50'000);
    usleep(5'000'000);
    if (c.rig == Rig::HangUpMidTransfer || c.rig == Rig::HangUpMidBurn) {
      emulator_->Kill();
    } else if (c.rig == Rig::UpShrinksMidTransfer) {
      ASSERT_EQ(truncate(up_path_.c_str(), 100'000), 0);
    } else {
      Spit(scaler_path_, RandomBytes(kScalerSize, 99));
    }
    acted = true;
  }
  int status = WaitUntil(pid, deadline);
  if (holder >= 0) close(holder);
  if (OnlyForNobody(c.rig))
    chmod(program_.c_str(), 0755);
  if (c.rig == Rig::ReadOnlyFolderWithHome) {
    // The user's own folder holds this run's log and settings.
    const fs::path mine = home / ".local/state/projector-upgrade";
    EXPECT_TRUE(EndsWith(Slurp(mine / "log.txt"), kMark)) << "no log of a good run in " << mine;
    EXPECT_NE(Slurp(mine / "settings.ini").find("COM=3"), std::string::npos);
    EXPECT_FALSE(fs::exists(program_ / "settings.ini"));
  }
  std::string out = Slurp(out_path);
  ASSERT_NE(status, kKilled) << "no end within " << c.limit_s << " s\n" << out;
  if (acted) {
    EXPECT_TRUE(EnteredStage(out, "up-transfer")) << out;
  }

  EXPECT_NE(std::find(c.status.begin(), c.status.end(), status), c.status.end())
      << "status " << status << "\n" << out;
  for (const auto& s : c.says) {
    EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
  }
  for (const auto& s : c.never) {
    EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
  }
  for (const auto& s : c.once) {
    EXPECT_EQ(Occurrences(actsMidRun ? MessageLines(out) : out, s), 1u) << s << "\n" << out;
  }
  EXPECT_EQ(out.find(kQuestion) != std::string::npos, c.asks) << out;

  // Success is claimed only for what happened.
  const bool claimed = out.find(kComplete) != std::string::npos;
  if (status == 0) {
    EXPECT_TRUE(claimed) << out;
  }
  EXPECT_EQ(claimed, c.scaler_burned) << out;
  if (emulator_) {
    emulator_->Stop();
    std::string flash = Slurp(dump_ / "flash7.bin");
    std::string up_dump = Slurp(dump_ / "up.bin");
    if (c.scaler_burned || c.burned_unconfirmed) {
      EXPECT_TRUE(flash == scaler_) << "flash device 7 differs";
    }
    if (c.refused_before_sending) {
      const std::string heard = Slurp(dump_ / "text.txt");
      EXPECT_NE(heard.find("op model.name ?"), std::string::npos) << "the emulator's text was not kept";
      EXPECT_EQ(heard.find("op dlmy"), std::string::npos) << heard;
      EXPECT_EQ(heard.find("op dlgf"), std::string::npos) << heard;
    }
    if (status == 0) {
      EXPECT_TRUE(up_dump == up_) << "uP image differs";
    }
    // What reached the projector is the image or a part of its beginning,
    // never bytes the image does not hold. A transfer cut short is
    // followed by the CR LF of the clean-up path, which the projector
    // still counts as image bytes.
    std::string sent = up_dump;
    if (sent.size() < up_.size() + 2 && EndsWith(sent, "\r\n") &&
        sent != up_.substr(0, sent.size()))
      sent.resize(sent.size() - 2);
    EXPECT_LE(sent.size(), up_.size());
    EXPECT_TRUE(sent == up_.substr(0, sent.size())) << "uP bytes differ";
    if (!c.asks || c.nothing_sent) {
      EXPECT_EQ(up_dump, "");
    }
  }
  if (fs::is_regular_file(program_ / "log.txt")) {
    std::string log = Slurp(program_ / "log.txt");
    EXPECT_EQ(EndsWith(log, kMark), claimed || c.burned_unconfirmed) << log.size();
  }
  if (c.rig == Rig::LogFolder) {
    EXPECT_TRUE(fs::is_directory(program_ / "log.txt"));
  }

  // Nothing on disk is damaged.
  EXPECT_EQ(Slurp(list_), list_text_);
  if (c.rig != Rig::UpMissing && c.rig != Rig::UpFolder && c.rig != Rig::UpShrinksMidTransfer) {
    EXPECT_TRUE(Slurp(up_path_) == up_) << "uP image changed";
  }
  // The copy that the tool burned is not left behind, nor its run folder.
  EXPECT_FALSE(fs::exists(program_ / "scaler_image.bin"));
  for (const auto& e : fs::directory_iterator(program_))
    EXPECT_NE(e.path().filename().string().rfind("upgrader-run-", 0), 0u) << e.path();
  if (c.rig != Rig::ScalerDangling && c.rig != Rig::ScalerFifo &&
      c.rig != Rig::ScalerReplacedMidTransfer) {
    EXPECT_TRUE(Slurp(scaler_path_) == scaler_) << "scaler image changed";
  }
}

// The cases that wait for a prompt that never comes are the slow ones, and
// those mid-transfer (the line modelled, about 68 s); ctest -j runs them
// side by side.
INSTANTIATE_TEST_SUITE_P(
    Matrix, UpgradeFault,
    ::testing::Values(
        // Before the upgrade question: the list, its images and the port.
        UpgradeCase{.name = "PortHeldByAnotherProgram",
                    .emulator = {},
                    .rig = Rig::HeldPort,
                    .status = {3},
                    .says = {"COM3 is currently being used by another program.  Please close "
                             "that program and try again."}},
        UpgradeCase{.name = "PortMissing",
                    .emulator = {},
                    .rig = Rig::NoPort,
                    .status = {3},
                    .says = {upg::PortInvalidMessage("3")}},
        UpgradeCase{.name = "UpImageMissing",
                    .emulator = {},
                    .rig = Rig::UpMissing,
                    .status = {3},
                    .says = {kNotFound}},
        UpgradeCase{.name = "UpImageIsAFolder",
                    .emulator = {},
                    .rig = Rig::UpFolder,
                    .status = {3}},
        UpgradeCase{.name = "UpImageOneByteShort",
                    .emulator = {},
                    .rig = Rig::UpShort,
                    .status = {3},
                    .says = {upg::kUpSizeIncorrect}},
        UpgradeCase{.name = "ScalerImageDanglingLink",
                    .emulator = {},
                    .rig = Rig::ScalerDangling,
                    .status = {3},
                    .says = {kNotFound, "\n  Looked for \"scaler.bin\" in "}},
        UpgradeCase{.name = "ScalerImageIsAFifo",
                    .emulator = {},
                    .rig = Rig::ScalerFifo,
                    .status = {3},
                    .limit_s = 60},
        UpgradeCase{.name = "ScalerImageOneByteShort",
                    .emulator = {},
                    .rig = Rig::ScalerShort,
                    .status = {3},
                    .says = {upg::kScalerSizeIncorrect}},
        UpgradeCase{.name = "UpChecksumWrong",
                    .emulator = {},
                    .rig = Rig::BadChecksum,
                    .status = {3},
                    .says = {kNotValid + "\n  ", "; the list's [CHECKSUM1] says \""}},
        // A two-digit COM number, as USB adapters often get, reaches the
        // tool as it is: the whole upgrade goes through, not just its uP half.
        UpgradeCase{.name = "TwoDigitComPort",
                    .emulator = {},
                    .status = {0},
                    .says = {kComplete},
                    .asks = true,
                    .scaler_burned = true,
                    .port = 12},
        // The uP dialogue: each prompt the projector never gives ends it
        // on the clean-up path.
        UpgradeCase{.name = "NeverSaysY",
                    .emulator = {"--yes-prompt", "missing"},
                    .status = {5},
                    .says = {kNoDownloadPrompt},
                    .never = {kComplete},
                    .asks = true,
                    .nothing_sent = true},
        UpgradeCase{.name = "NeverSays40000H",
                    .emulator = {"--size-prompt-lower"},
                    .status = {5},
                    .says = {kNoSizePrompt},
                    .never = {kComplete},
                    .asks = true,
                    .nothing_sent = true},
        UpgradeCase{.name = "NeverSaysFile",
                    .emulator = {"--file-prompt-upper"},
                    .status = {5},
                    .says = {kNoFilePrompt},
                    .never = {kComplete},
                    .asks = true},
        UpgradeCase{.name = "HangsUpMidTransfer",
                    .emulator = {},
                    .rig = Rig::HangUpMidTransfer,
                    .status = {5},
                    .says = {"COM3 ("},
                    .never = {kComplete},
                    .once = {") was pulled out or lost power during the upgrade. The upgrade is not "
                             "complete."},
                    .asks = true},
        // The tool's own hang-up is the same pulled adapter, said the same.
        UpgradeCase{.name = "HangsUpMidBurn",
                    .emulator = {"--pace-isp"},
                    .rig = Rig::HangUpMidBurn,
                    .status = {5},
                    .says = {"Serial port closed by the device!", "COM3 ("},
                    .never = {kComplete, "\"text\":\"" + kCommFailed},
                    .once = {") was pulled out or lost power during the upgrade. The upgrade is not "
                             "complete."},
                    .asks = true},
        // Both images are read before anything is sent and sent from that
        // reading: a file changed afterwards cannot reach the projector.
        UpgradeCase{.name = "UpImageShrinksMidTransferIsSentAsValidated",
                    .emulator = {},
                    .rig = Rig::UpShrinksMidTransfer,
                    .status = {0},
                    .says = {kComplete},
                    .asks = true,
                    .scaler_burned = true},
        UpgradeCase{.name = "ScalerImageReplacedMidTransferIsBurnedAsValidated",
                    .emulator = {},
                    .rig = Rig::ScalerReplacedMidTransfer,
                    .status = {0},
                    .says = {kComplete},
                    .asks = true,
                    .scaler_burned = true},
        // An installed program: the program folder is read-only to the user.
        UpgradeCase{.name = "ProgramFolderNotWritableAndNoHome",
                    .emulator = {},
                    .rig = Rig::ReadOnlyFolder,
                    .status = {3},
                    .says = {kNoFolderInUse},
                    .never = {kComplete},
                    .nothing_sent = true},
        // A line the user may not open is said once: the port's message,
        // and below it the device tried and how to be given it.
        UpgradeCase{.name = "PortDeniedIsSaidOnce",
                    .emulator = {},
                    .rig = Rig::DeniedPort,
                    .status = {3},
                    .says = {"\"Upgrade SW\" is not available (the port COM3 did not open): "
                             "nothing was upgraded."},
                    .once = {"COM3 is invalid. Please select an available RS232 port.\n  COM3 is ",
                             ": access was denied (serial devices belong to the 'dialout' group",
                             "denied", "usermod"},
                    .nothing_sent = true},
        UpgradeCase{.name = "ProgramFolderNotWritableUsesTheUsersFolder",
                    .emulator = {},
                    .rig = Rig::ReadOnlyFolderWithHome,
                    .status = {0},
                    .says = {kKeptInHome, kComplete},
                    .asks = true,
                    .scaler_burned = true},
        // Before the first byte: what the scaler half needs is checked too.
        UpgradeCase{.name = "DriverMissingRefusedBeforeSending",
                    .emulator = {},
                    .rig = Rig::DriverMissing,
                    .status = {3},
                    .says = {"/VT5280_CFI_DRIVER.BIN cannot be read (No such file or directory). "
                             "Nothing was sent to the projector."},
                    .never = {kComplete},
                    .asks = true,
                    .nothing_sent = true,
                    .refused_before_sending = true,
                    .limit_s = 60},
        UpgradeCase{.name = "ToolNotExecutableRefusedBeforeSending",
                    .emulator = {},
                    .rig = Rig::ToolNotExecutable,
                    .status = {3},
                    .says = {"/vt5280isp cannot be run (Permission denied). Nothing was sent to "
                             "the projector."},
                    .never = {kComplete},
                    .asks = true,
                    .nothing_sent = true,
                    .refused_before_sending = true,
                    .limit_s = 60},
        // After the transfer. A projector that did not confirm the uP image
        // still gets its scaler burned, and the run says it is not complete.
        UpgradeCase{.name = "NeverSaysRight",
                    .emulator = {"--no-right"},
                    .status = {5},
                    .says = {kUpFailed, kScalerButNoUp},
                    .never = {kComplete},
                    .asks = true,
                    .burned_unconfirmed = true},
        UpgradeCase{.name = "NeverSaysBoot",
                    .emulator = {"--no-boot"},
                    .status = {5},
                    .says = {kNoBoot},
                    .never = {kComplete},
                    .asks = true},
        UpgradeCase{.name = "NeverSaysTavron",
                    .emulator = {"--no-isp"},
                    .status = {5},
                    .says = {kCommFailed},
                    .asks = true},
        // The upgrade goes through; that its history line could not be
        // kept is said once, after the result.
        UpgradeCase{.name = "HistoryThatCannotBeWrittenIsSaid",
                    .emulator = {},
                    .rig = Rig::HistoryFolder,
                    .status = {0},
                    .says = {kComplete},
                    .once = {"The history of this upgrade could not be kept in "},
                    .asks = true,
                    .scaler_burned = true},
        UpgradeCase{.name = "OldLogCannotBeRemoved",
                    .emulator = {},
                    .rig = Rig::LogFolder,
                    .status = {5},
                    .says = {kOldLogStays},
                    .never = {kComplete},
                    .asks = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// settings.ini as other editors leave it: a UTF-8 byte-order mark, LF line
// ends, blanks around '='. The remembered port and list must still be
// found at start-up: the list is validated, the projector checked, and the
// upgrade question is reached (and declined, as stdin is empty), with
// nothing on disk changed but settings.ini itself.
class SettingsFromOtherEditors : public UpgradeFault {};

TEST_F(SettingsFromOtherEditors, RemembersPortAndListAtStartUp) {
  WritePackage();
  struct Variant {
    const char* name;
    std::string ini;
  } variants[] = {
      {"byte-order mark", "\xEF\xBB\xBF[RS232Set]\r\nCOM=3\r\n[PATH]\r\nFILE=" + list_.string() +
                              "\r\n"},
      {"LF line ends", "[RS232Set]\nCOM=3\n[PATH]\nFILE=" + list_.string() + "\n"},
      {"blanks around =", "[RS232Set]\r\nCOM = 3\r\n[PATH]\r\nFILE = " + list_.string() + "\r\n"},
      {"all three", "\xEF\xBB\xBF[RS232Set]\nCOM = 3\n[PATH]\nFILE = " + list_.string() + "\n"},
  };
  ASSERT_TRUE(StartProjector()) << emulator_->output();
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Spit(program_ / "settings.ini", v.ini);
    const auto [status, out] = RunUpgrader({"--console"}, std::chrono::seconds(60));
    ASSERT_NE(status, kKilled) << out;
    EXPECT_EQ(status, 4) << out;  // the question came, and stdin said no
    EXPECT_NE(out.find(kQuestion), std::string::npos) << out;
    EXPECT_EQ(Slurp(list_), list_text_);
    EXPECT_TRUE(Slurp(up_path_) == up_);
    EXPECT_TRUE(Slurp(scaler_path_) == scaler_);
  }
  emulator_->Stop();
  EXPECT_EQ(DumpOf("up.bin"), "");
}

}  // namespace
}  // namespace faults
