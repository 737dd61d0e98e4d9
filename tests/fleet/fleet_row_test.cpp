// The fleet's rows as read from console output recorded from real runs
// (the uP transfer bar redrawn with CR, the tool's lines, the console's
// notes), fed whole and one byte at a time, and the outcome from the run's
// exit status alone. Also the command lines: which make a fleet run, and
// that a child's values can never be read as options.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "upgrader/console/console_args.h"
#include "upgrader/fleet/fleet_child.h"
#include "upgrader/fleet/fleet_row.h"
#include "upgrader/fleet/fleet_table.h"

namespace upg::fleet {
namespace {

const std::string kStart =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM and "
    "DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?\n[y/N] y\nDownloading, please wait ...\n"
    "Processing, please wait ...\nDownloading file 1 of 2\n"
    "\r[..................................................]   0%"
    "\r[#####################.............................]  42%";
const std::string kTransferEnd =
    "\r[##################################################] 100%\n";
const std::string kScaler =
    "uP software downloaded ok. Now starting scaler software download. Please wait ...\n"
    "Downloading file 2 of 2\n"
    "\rConnecting to the scaler  Elapsed time: 00:05\r                                  \r"
    "Serial port opened...\n"
    "Loaded Bin file: /tmp/p/VT5280_CFI_DRIVER.BIN\nSize = 0x00002000 Bytes\n";
const std::string kBurn =
    "\rBurning flash [####........]  33 %  0:20 left  Elapsed time: 00:12"
    "\rBurning flash [############] 100 %  Elapsed time: 00:19\n"
    "Connection closed.\n"
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.\n";
const std::string kSilentLoader =
    "Connection timed out!\n"
    "\rConnecting to the scaler (second attempt)  Elapsed time: 00:18\r            \r"
    "Serial port opened...\nConnection timed out!\n"
    "Communication with projector failed.\n"
    "The upgrade reported an error and is not complete.\n";

// Feeds `text` whole, or one byte at a time (lines split anywhere).
void Feed(PortRow& row, const std::string& text, bool bytewise) {
  if (!bytewise) return row.feed(text);
  for (char c : text) row.feed(std::string(1, c));
}

RunEnd Exited(int status) { return RunEnd{true, status, 0}; }

class RowFromRecording : public ::testing::TestWithParam<bool> {};

TEST_P(RowFromRecording, FollowsTheUpgradeThroughItsPhases) {
  const bool bytewise = GetParam();
  PortRow row("3");
  EXPECT_EQ(row.phaseText(), "checking");
  Feed(row, kStart, bytewise);
  EXPECT_TRUE(row.projectorChecked());
  EXPECT_EQ(row.phaseText(), "uP transfer  42%");
  Feed(row, kTransferEnd, bytewise);
  EXPECT_EQ(row.phase(), Phase::WaitingForBoot);
  EXPECT_FALSE(row.scalerStarted());
  Feed(row, kScaler, bytewise);
  EXPECT_EQ(row.phase(), Phase::Burning);
  EXPECT_EQ(row.toolStarts(), 1);
  Feed(row, kBurn, bytewise);
  EXPECT_EQ(row.outcome(), Outcome::Running);  // nothing is decided before the run ends
  row.end(Exited(0), false);
  EXPECT_EQ(row.outcome(), Outcome::Upgraded);
  EXPECT_EQ(row.phaseText(), "done");
  EXPECT_EQ(row.reason(), "");
}

TEST_P(RowFromRecording, SilentBootLoaderFailsWithTheUpgradersMessage) {
  const bool bytewise = GetParam();
  PortRow row("4");
  Feed(row, kStart + kTransferEnd + kScaler + kSilentLoader, bytewise);
  EXPECT_EQ(row.phaseText(), "burning (attempt 2)");
  row.end(Exited(5), false);
  EXPECT_EQ(row.outcome(), Outcome::Failed);
  EXPECT_EQ(row.reason(), "Communication with projector failed.");
  EXPECT_EQ(row.toolStarts(), 2);
  EXPECT_EQ(RowLine(row, 125).find("COM4      failed"), 0u) << RowLine(row, 125);
  EXPECT_NE(RowLine(row, 125).find("02:05  Communication with projector failed."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, RowFromRecording, ::testing::Bool());

// Endings: the exit status alone says upgraded; the reason is the first
// error the run printed, else the console's own last word.
struct EndCase {
  const char* name;
  std::string output;
  RunEnd how;
  bool stopAsked;
  Outcome outcome;
  std::string reason;
};

TEST(RowEnd, OutcomeFromTheExitStatusReasonFromTheOutput) {
  const std::string busy =
      "COM7 is currently being used by another program.  Please close that program and try again.";
  const std::string noProjector = "Communication with projector failed.";
  const EndCase cases[] = {
      {"busy port", busy + "\n\"Upgrade SW\" is not available (the port COM7 did not open): nothing was upgraded.\n", Exited(3),
       false, Outcome::Failed, busy},
      {"missing port",
       "COM7 is invalid. Please select an available RS232 port.\n", Exited(3), false,
       Outcome::Failed, "COM7 is invalid. Please select an available RS232 port."},
      {"no projector", noProjector + "\n", Exited(3), false, Outcome::Failed, noProjector},
      // The completion text without status 0 is no upgrade.
      {"completion text, status 5", kBurn, Exited(5), false, Outcome::Failed,
       "The upgrade ended with status 5."},
      {"killed", kStart, RunEnd{false, -1, 9}, false, Outcome::Failed,
       "The upgrade was ended by signal 9."},
      {"stopped", kStart + "\nThe upgrade was stopped and is not complete.\n", Exited(130), true,
       Outcome::Stopped, "The upgrade was stopped and is not complete."},
      // A run that completed just as the stop came is upgraded.
      {"completed under a stop", kBurn, Exited(0), true, Outcome::Upgraded, ""},
      {"last line without its end", "\r" + busy, Exited(3), false, Outcome::Failed, busy},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortRow row("7");
    row.feed(c.output);
    row.end(c.how, c.stopAsked);
    EXPECT_EQ(row.outcome(), c.outcome);
    EXPECT_EQ(row.reason(), c.reason);
  }
}

TEST(FleetCommandLine, SeveralPortsMakeAFleetOnePortStaysTheConsole) {
  struct Case {
    std::vector<std::string> args;
    bool fleet;
    std::vector<std::string> ports;
  } cases[] = {
      {{"--console", "--port", "3"}, false, {"3"}},
      {{"--console", "--port", "03"}, false, {"3"}},
      {{"--console", "--port", "3", "--port", "4", "--port", "7"}, true, {"3", "4", "7"}},
      {{"--console", "--ports", "3,4,7"}, true, {"3", "4", "7"}},
      {{"--console", "--ports=12"}, true, {"12"}},
      {{"--console", "--port", "5", "--ports", "3,07"}, true, {"5", "3", "7"}},
      // Listing the ports upgrades nothing, whatever ports are named.
      {{"--console", "--ports", "3,4", "--list-ports"}, false, {"3", "4"}},
  };
  for (const Case& c : cases) {
    const console::ParsedArgs p = console::ParseConsoleArgs(c.args);
    ASSERT_EQ(p.error, "") << c.args.back();
    EXPECT_EQ(console::IsFleetRun(p.args), c.fleet) << c.args.back();
    EXPECT_EQ(p.args.ports, c.ports);
  }
  for (const char* bad : {"3,,4", "3;4", "0", "3,99999", "", "3,256", "3,03"})
    EXPECT_NE(console::ParseConsoleArgs({"--ports", bad}).error, "") << bad;
}

TEST(FleetCommandLine, ChildValuesAreJoinedToTheirOptions) {
  const auto argv = ChildArgs("/opt/p/upgrader", "/tmp/f/fleet/COM3", "3", "--help", VerifyMode::None);
  const std::vector<std::string> want = {"/opt/p/upgrader", "--console", "--folder=/tmp/f/fleet/COM3",
                                         "--port=3",        "--list=--help", "--yes",
                                         "--no-stay-awake", "--no-verify"};
  EXPECT_EQ(argv, want);
  // Each verification the fleet was given is passed on as the option that chose it.
  const std::pair<VerifyMode, const char*> modes[] = {{VerifyMode::Data, "--verify"},
                                                      {VerifyMode::Checksum, "--verify-checksum"}};
  for (const auto& [mode, option] : modes)
    EXPECT_EQ(ChildArgs("/p/upgrader", "/f", "3", "/l", mode).back(), option);
  EXPECT_EQ(ChildArgs("/p/upgrader", "/f", "3", "/l", std::nullopt).back(), "--no-stay-awake");
}

// The fleet keeps the PC awake for all its ports: a child's command line
// tells its console run not to ask again.
TEST(FleetCommandLine, ChildrenLeaveStayingAwakeToTheFleet) {
  const std::string folder = ::testing::TempDir();
  const std::string list = folder + "/fleet_child_list.txt";
  std::ofstream(list) << "[uP]\n";
  auto argv = ChildArgs("/p/upgrader", folder, "3", list, std::nullopt);
  argv.erase(argv.begin());
  const console::ParsedArgs parsed = console::ParseConsoleArgs(argv);
  ASSERT_EQ(parsed.error, "");
  EXPECT_FALSE(parsed.args.stayAwake);
  EXPECT_TRUE(console::ParseConsoleArgs({"--console", "--port=3"}).args.stayAwake);
}

}  // namespace
}  // namespace upg::fleet
