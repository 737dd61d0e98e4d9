// The fleet's rows as read from the events a console run writes (made by
// the console's own writer), fed whole and one byte at a time, and the
// outcome from the run's exit status alone. Also the command lines: which make a fleet run, and
// that a child's values can never be read as options.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <fstream>
#include <functional>

#include <string>
#include <vector>

#include "upgrader/common/messages.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/event_stream.h"
#include "upgrader/fleet/fleet_child.h"
#include "upgrader/fleet/fleet_row.h"
#include "upgrader/fleet/fleet_table.h"

namespace upg::fleet {
namespace {

using console::EventStream;

// What was written to a temporary file, which is closed.
std::string Written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// What a console run writes under --events, made by the console's own
// writer: the fleet reads exactly what a child writes.
std::string Stream(const std::function<void(EventStream&)>& write) {
  std::FILE* f = std::tmpfile();
  EventStream events(f);
  write(events);
  return Written(f);
}

const std::string kStart = Stream([](EventStream& e) {
  e.modelReported("QM2640");
  e.messageShown(MessageKind::Question, "Do you want to continue?", "");
  e.stageEntered(UpgradeStage::Preflight, kDownloadingWait);
  e.stageEntered(UpgradeStage::Checking, "Processing, please wait ...");
  e.stageEntered(UpgradeStage::UpTransfer, "Downloading file 1 of 2");
  for (uint64_t b = 1; b <= 108; ++b) e.transferProgress(b * 1024, 262144);
});
const std::string kTransferEnd = Stream([](EventStream& e) {
  e.transferProgress(262144, 262144);
  e.stageEntered(UpgradeStage::WaitingForBoot, "uP software downloaded ok.");
});
const std::string kScaler = Stream([](EventStream& e) {
  e.stageEntered(UpgradeStage::IspMode, "Downloading file 2 of 2");
  e.burnProgress(BurnReport{true, 1, BurnPhase::Connecting, {}, {}, {"Serial port opened..."}, {}});
});
const std::string kBurn = Stream([](EventStream& e) {
  e.stageEntered(UpgradeStage::Burning, "");
  e.burnProgress(BurnReport{true, 1, BurnPhase::Burning, 33.0, 20u, {}, {}});
  e.stageEntered(UpgradeStage::Done, "");
  e.messageShown(MessageKind::Information, kDownloadComplete, "");
  e.outcomeRecorded({UpgradeResult::Completed});
  e.end(0, "");
});
const std::string kSilentLoader = Stream([](EventStream& e) {
  e.burnProgress(BurnReport{true, 2, BurnPhase::Connecting, {}, {}, {"Connection timed out!"}, {}});
  e.messageShown(MessageKind::Error, kCommFailed, "the ISP tool ended with status 1");
  e.outcomeRecorded({UpgradeResult::Failed, kCommFailed, "the ISP tool ended with status 1"});
  e.end(5, "The upgrade reported an error and is not complete.");
});

// Feeds `text` whole, or one byte at a time (lines split anywhere); the
// events the row handed back.
std::vector<std::string> Feed(PortRow& row, const std::string& text, bool bytewise) {
  if (!bytewise) return row.feed(text);
  std::vector<std::string> events;
  for (char c : text)
    for (std::string& e : row.feed(std::string(1, c))) events.push_back(std::move(e));
  return events;
}

RunEnd Exited(int status) { return RunEnd{true, status, 0}; }

class RowFromEvents : public ::testing::TestWithParam<bool> {};

TEST_P(RowFromEvents, FollowsTheUpgradeThroughItsPhases) {
  const bool bytewise = GetParam();
  PortRow row("3");
  EXPECT_EQ(row.phaseText(), "checking");
  Feed(row, kStart, bytewise);
  EXPECT_EQ(row.model(), "QM2640");
  EXPECT_EQ(row.phaseText(), "uP transfer  42%");
  Feed(row, kTransferEnd, bytewise);
  EXPECT_EQ(row.phase(), Phase::WaitingForBoot);
  EXPECT_FALSE(row.scalerStarted());
  Feed(row, kScaler, bytewise);
  EXPECT_EQ(row.phase(), Phase::Burning);
  EXPECT_TRUE(row.scalerStarted());
  EXPECT_EQ(row.toolAttempts(), 1);
  // The burn's and the verification's own percentages; the driver load's
  // is not the burn's.
  const std::pair<std::function<void(EventStream&)>, const char*> burning[] = {
      {[](EventStream& e) { e.burnProgress(BurnReport{true, 1, BurnPhase::DriverLoad, 50.0, {}, {}, {}}); },
       "burning"},
      {[](EventStream& e) {
         e.stageEntered(UpgradeStage::Burning, "");
         e.burnProgress(BurnReport{true, 1, BurnPhase::Burning, 33.7, 20u, {}, {}});
       },
       "burning  33%"},
      {[](EventStream& e) { e.stageEntered(UpgradeStage::Verifying, ""); }, "verifying"},
      {[](EventStream& e) { e.burnProgress(BurnReport{true, 1, BurnPhase::Verifying, 100.0, 0u, {}, {}}); },
       "verifying 100%"},
  };
  for (const auto& [events, text] : burning) {
    Feed(row, Stream(events), bytewise);
    EXPECT_EQ(row.phaseText(), text);
  }
  EXPECT_EQ(row.phaseText(false), "verifying");
  Feed(row, kBurn, bytewise);
  EXPECT_EQ(row.outcome(), Outcome::Running);  // nothing is decided before the run ends
  row.end(Exited(0), false);
  EXPECT_EQ(row.outcome(), Outcome::Upgraded);
  EXPECT_EQ(row.phaseText(), "done");
  EXPECT_EQ(row.reason(), "");
}

// A reason holds what the projector or the tool said: the table prints it
// with its control characters escaped.
TEST(RowLine, AReasonNeverActsOnTheTerminal) {
  PortRow row("5");
  row.feed(Stream([](EventStream& e) {
    e.outcomeRecorded({UpgradeResult::Failed, "model \x1b[2J\x1b[31mQM2640"});
    e.end(5, "");
  }));
  row.end(Exited(5), false);
  const std::string line = RowLine(row, 5);
  EXPECT_NE(line.find("model \\x1b[2J\\x1b[31mQM2640"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST_P(RowFromEvents, SilentBootLoaderFailsWithTheMessageOfTheRecordedOutcome) {
  const bool bytewise = GetParam();
  PortRow row("4");
  Feed(row, kStart + kTransferEnd + kScaler + kSilentLoader, bytewise);
  EXPECT_EQ(row.phaseText(), "burning (attempt 2)");
  row.end(Exited(5), false);
  EXPECT_EQ(row.outcome(), Outcome::Failed);
  EXPECT_EQ(row.reason(), kCommFailed);
  EXPECT_EQ(row.toolAttempts(), 2);
  EXPECT_EQ(RowLine(row, 125).find("COM4      failed"), 0u) << RowLine(row, 125);
  EXPECT_NE(RowLine(row, 125).find(std::string("02:05  ") + kCommFailed), std::string::npos);
}

TEST_P(RowFromEvents, EveryEventIsHandedBackWithItsPortAndNothingElse) {
  PortRow row("12");
  const std::string stream = "upgrader: Timer1_Timer: fault\n" + kScaler;
  const std::vector<std::string> events = Feed(row, stream, GetParam());
  ASSERT_EQ(events.size(), 2u) << "the line that is no event is not passed on";
  for (const std::string& e : events) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(e)).object();
    EXPECT_EQ(o["port"].toString(), "12") << e;
    EXPECT_EQ(o["schema"].toInt(), console::kEventSchema) << e;
    EXPECT_EQ(e.find('\n'), std::string::npos);
  }
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(events[1])).object()["type"], "burn");
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, RowFromEvents, ::testing::Bool());

// Endings: the exit status alone says upgraded, and a run that ended not
// ready (status 3) sent nothing: refused; the reason is the message of the
// recorded outcome, else the first error shown, else the console's own
// last word, else the status; the detail is what was shown beside it.
struct EndCase {
  const char* name;
  std::string output;
  RunEnd how;
  bool stopAsked;
  Outcome outcome;
  std::string reason;
  std::string detail = {};
};

TEST(RowEnd, OutcomeFromTheExitStatusReasonFromTheEvents) {
  const std::string busy =
      upg::PortInUseMessage("7");
  const std::string notAvailable = "\"Upgrade SW\" is not available: nothing was upgraded.";
  const std::string busyRun = Stream([&](EventStream& e) {
    e.messageShown(MessageKind::Error, busy, "COM7 (/dev/ttyUSB0): held by another program");
    e.note(notAvailable);
    e.end(3, "");
  });
  const std::string refused = Stream([&](EventStream& e) {
    e.messageShown(MessageKind::Error, kListNotValid, "");
    e.messageShown(MessageKind::Error, "a later box", "");
    e.outcomeRecorded({UpgradeResult::Refused, kListNotValid, "the image changed"});
    e.end(3, "");
  });
  const std::string stopped = Stream([](EventStream& e) {
    e.outcomeRecorded({UpgradeResult::Stopped, kUpgradeStopped});
    e.end(130, "");
  });
  const std::string cut = Stream([&](EventStream& e) { e.messageShown(MessageKind::Error, busy, ""); });
  const EndCase cases[] = {
      {"port busy before any upgrade", busyRun, Exited(3), false, Outcome::Refused, busy,
       "COM7 (/dev/ttyUSB0): held by another program"},
      {"refused upgrade", refused, Exited(3), false, Outcome::Refused, kListNotValid, "the image changed"},
      {"information is no error",
       Stream([](EventStream& e) { e.messageShown(MessageKind::Information, upg::kTestOk, ""); }),
       Exited(3), false, Outcome::Refused, "The upgrade ended with status 3."},
      {"last word", Stream([](EventStream& e) { e.end(4, "The upgrade question was answered No."); }),
       Exited(4), false, Outcome::Failed, "The upgrade question was answered No."},
      // A completion without status 0 is no upgrade.
      {"completion, status 5", kBurn, Exited(5), false, Outcome::Failed,
       "The upgrade ended with status 5."},
      {"killed", kStart, RunEnd{false, -1, 9}, false, Outcome::Failed,
       "The upgrade was ended by signal 9."},
      {"stopped", kStart + stopped, Exited(130), true, Outcome::Stopped, kUpgradeStopped},
      // A run that completed just as the stop came is upgraded.
      {"completed under a stop", kBurn, Exited(0), true, Outcome::Upgraded, ""},
      // An event whose line never ended is no event.
      {"last line without its end", cut.substr(0, cut.size() - 1), Exited(3), false, Outcome::Refused,
       "The upgrade ended with status 3."},
      // A failure after something was sent stays a failure, with its detail.
      {"failed burn",
       Stream([](EventStream& e) {
         e.outcomeRecorded({UpgradeResult::Failed, kCommFailed, "vt5280isp ended with status 4."});
         e.end(5, "");
       }),
       Exited(5), false, Outcome::Failed, kCommFailed, "vt5280isp ended with status 4."},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortRow row("7");
    row.feed(c.output);
    row.end(c.how, c.stopAsked);
    EXPECT_EQ(row.outcome(), c.outcome);
    EXPECT_EQ(row.reason(), c.reason);
    EXPECT_EQ(row.detail(), c.detail);
  }
}

TEST(FleetTableWidth, ALineIsCutToTheTerminalsColumnsAtACharacter) {
  const std::string line = "COM3  failed  01:10  Gr\xc3\xbc\xc3\x9f ist lang";  // 34 characters
  const struct {
    int columns;
    std::string fitted;
  } cases[] = {
      {0, line},   // no terminal width known
      {35, line},  // the last column stays free
      {34, "COM3  failed  01:10  Gr\xc3\xbc\xc3\x9f ist ..."},  // 33 characters
      {28, "COM3  failed  01:10  Gr\xc3\xbc..."},  // cut after a character of two bytes
      {26, "COM3  failed  01:10  G..."},
      {3, "CO"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitToColumns(line, c.columns), c.fitted) << c.columns;
}

// The lines of a table redrawn in place as the terminal shows them: the
// cursor moves and line clearings taken out.
std::vector<std::string> Shown(std::string text) {
  for (size_t k; (k = text.find('\033')) != std::string::npos;) text.erase(k, text.find_first_of("AK", k) - k + 1);
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line[0] == '\r') line.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

// The live table redrawn in place keeps every row on one line of the
// terminal, so the redrawing stays in step; the summary below it and the
// rows printed into a file say the reason whole. A burn shows its
// percentage, and into a file it is printed once, not at every percent.
TEST(FleetTableWidth, TheLiveTableCutsALongReasonTheSummaryKeepsItWhole) {
  const std::string reason = "The serial adapter COM4 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0) "
                             "was pulled out or lost power during the upgrade. The upgrade is not complete.";
  PortRow failed("4"), burning("5");
  failed.notStarted(reason);
  auto burnAt = [&burning](double percent) {
    burning.feed(Stream([percent](EventStream& e) {
      e.stageEntered(UpgradeStage::Burning, "");
      e.burnProgress(BurnReport{true, 1, BurnPhase::Burning, percent, {}, {}, {}});
    }));
  };
  const std::vector<TableRow> rows = {{&failed, 70}, {&burning, 80}};

  std::FILE* terminal = std::tmpfile();
  std::FILE* file = std::tmpfile();
  FleetTable live(terminal, true, [] { return 60; }), printed(file, false, [] { return 60; });
  burnAt(10);
  live.draw(rows);
  printed.draw(rows);
  burnAt(20);
  live.draw(rows);
  printed.draw(rows);
  burning.end(Exited(0), false);
  live.summary(rows);
  printed.summary(rows);

  const std::vector<std::string> shown = Shown(Written(terminal));
  ASSERT_EQ(shown.size(), 9u);
  for (size_t i = 0; i < 6; ++i) EXPECT_LE(shown[i].size(), 59u) << shown[i];  // three drawings of two rows
  EXPECT_EQ(shown[0], FitToColumns(RowLine(failed, 70), 60));
  EXPECT_EQ(shown[3], "COM5      burning  20%              01:20");
  EXPECT_EQ(shown[7], "1 of 2 projectors upgraded.");
  EXPECT_EQ(shown[8], "COM4 failed: " + reason);

  EXPECT_EQ(Written(file), RowLine(failed, 70) + "\nCOM5      burning  10%              01:20\n" +
                               "COM5      done                      01:20\n" +
                               "\n1 of 2 projectors upgraded.\nCOM4 failed: " + reason + "\n");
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
                                         "--no-stay-awake", "--events",      "--no-verify"};
  EXPECT_EQ(argv, want);
  // Each verification the fleet was given is passed on as the option that chose it.
  const std::pair<VerifyMode, const char*> modes[] = {{VerifyMode::Data, "--verify"},
                                                      {VerifyMode::Checksum, "--verify-checksum"}};
  for (const auto& [mode, option] : modes)
    EXPECT_EQ(ChildArgs("/p/upgrader", "/f", "3", "/l", mode).back(), option);
  EXPECT_EQ(ChildArgs("/p/upgrader", "/f", "3", "/l", std::nullopt).back(), "--events");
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
