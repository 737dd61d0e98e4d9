// The upgrade history: one line per upgrade appended to history.jsonl in
// the folder in use, what the line holds, and the repeated frames counted
// from the tool's logs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "upgrader/common/json.h"
#include "upgrader/common/messages.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/upgrade/history.h"

namespace upg::testing_support {
namespace {

namespace fs = std::filesystem;

// Log lines as the tool writes them: "\r\n" before each entry.
std::string Cmd(const std::string& words) { return "\r\nCommand: " + words + " "; }
std::string Msg(const std::string& line) { return "\r\nMessage: " + line + "\r"; }
std::string Resp(const std::string& words) { return "\r\nResponse: " + words + " \r\n\r\n"; }

const std::string kSetup = "5502 0100 0007 0000 0000 1000 0000 43f6";
const std::string kSetupAt32 = "5502 0100 0007 0020 0000 1000 0000 43d6";
const std::string kData = "f501 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 0000";
const std::string kOk = "0501 0000 faff";

TEST(HistoryFrames, RepeatsAreFramesSentAgainAfterNoResponse) {
  // A yEnc link start: three RAW probes, the yEnc probe, the switch.
  const std::string start = Cmd("050e 0000 faf2") + Cmd("050e 0000 faf2") + Cmd("050e 0000 faf2") +
                            Cmd("050e 0000 faf2") + Msg("=G8/**\x1c$") + Resp("050e 050e f5e4") +
                            Cmd("0504 0000 fafc");
  struct Case {
    const char* name;
    std::string log;
    int repeated;
  };
  const std::vector<Case> cases = {
      {"a clean burn of two equal data frames", start + Cmd(kSetup) + Resp(kOk) + Cmd(kData) +
                                                    Resp(kOk) + Cmd(kData) + Resp(kOk) +
                                                    Cmd("0503 0000 fafd"),
       0},
      {"a data frame without response, sent again after a set-up",
       start + Cmd(kSetup) + Resp(kOk) + Cmd(kData) + Resp(kOk) + Cmd(kData) + Cmd(kSetupAt32) +
           Resp(kOk) + Cmd(kData) + Resp(kOk),
       1},
      {"a set-up tried three times", start + Cmd(kSetup) + Cmd(kSetup) + Cmd(kSetup) + Resp(kOk), 2},
      {"a response line with a bad checksum (message, no response)",
       start + Cmd(kSetup) + Msg("=Gjunk") + Cmd(kSetup) + Msg("=Gok") + Resp(kOk), 1},
      {"the last frame of a failed run, never sent again", start + Cmd(kSetup) + Resp(kOk) + Cmd(kData), 0},
      {"a silent boot loader: probes only", Cmd("050e 0000 faf2") + Cmd("050e 0000 faf2"), 0},
      {"an empty log", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountRepeatedFrames(c.log), c.repeated);
    // Handed in pieces, lines cut anywhere (between CR and LF too).
    for (size_t piece : {1, 2, 7, 64}) {
      RepeatedFrameCount count;
      for (size_t at = 0; at < c.log.size(); at += piece) count.feed(std::string_view(c.log).substr(at, piece));
      EXPECT_EQ(count.finish(), c.repeated) << "pieces of " << piece;
    }
  }
}

// A log of several MB on disk, counted through the system's file system in
// pieces as the upgrade counts it: the count of the whole. A log over the
// limit, a missing one and a link at its name are not read.
TEST(HistoryFrames, ALongLogIsCountedInPiecesFromTheDisk) {
  std::string one = Cmd(kSetup) + Resp(kOk) + Cmd(kData) + Cmd(kSetupAt32) + Resp(kOk) + Cmd(kData) + Resp(kOk);
  std::string log;
  while (log.size() < 3'000'000) log += one;
  DownloadFixture t;
  WriteFile(t.folder + "/log.txt", log);
  fs::create_symlink(t.folder + "/log.txt", t.folder + "/link.txt");
  PosixFileSystem posix;
  struct Case {
    const char* name;
    const char* file;
    uint64_t cap;
    FileRead::Result result;
  } cases[] = {{"the log", "log.txt", log.size(), FileRead::Result::Read},
               {"over the limit", "log.txt", log.size() - 1, FileRead::Result::TooLarge},
               {"missing", "none.txt", log.size(), FileRead::Result::Missing},
               {"a link", "link.txt", log.size(), FileRead::Result::Unreadable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatedFrameCount count;
    size_t pieces = 0, largest = 0;
    const FileRead r = posix.scanWorkingFile(t.folder, c.file, c.cap, [&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      count.feed(piece);
    });
    EXPECT_EQ(r.result, c.result);
    EXPECT_TRUE(r.bytes.empty());
    if (c.result == FileRead::Result::Read) {
      EXPECT_EQ(r.size, log.size());
      EXPECT_EQ(count.finish(), CountRepeatedFrames(log));
      EXPECT_GT(pieces, 1u);
      EXPECT_LE(largest, 1u << 20);
    } else {
      EXPECT_EQ(pieces, 0u);
    }
  }
}

// The history file's lines.
std::vector<std::string> HistoryLines(const std::string& folder) {
  const std::string text = ReadFile(folder + "/history.jsonl");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// A tool run that leaves `log` (none: no log at all) after `ms`.
SimToolRun Burn(std::optional<std::string> log, uint32_t ms = 1000) {
  SimToolRun run;
  run.durationMs = ms;
  run.log = std::move(log);
  return run;
}

// `text` as the line writes a string.
std::string Quoted(const std::string& text) { return json::Line(json::Value(text)); }

bool Has(const std::string& line, const std::string& field) {
  return line.find(field) != std::string::npos;
}

// The same run's log as a log.txt with `repeats` frames sent again and,
// when `closed`, the closing command at its end.
std::string BurnLog(int repeats, bool closed) {
  std::string log = "\r\nCommand: " + kSetup + " \r\nResponse: " + kOk + " \r\n\r\n";
  for (int i = 0; i < repeats; ++i) log += "\r\nCommand: " + kData + " ";
  log += "\r\nCommand: " + kData + " \r\nResponse: " + kOk + " \r\n\r\n";
  return closed ? log + SimToolRun::SuccessLog() : log;
}

TEST(History, AnUpgradeAppendsOneLineWithWhatItDidToWhichProjector) {
  DownloadFixture t;
  // The list is the one that passed its validation, whatever the text box
  // says by now.
  t.app.form2.txtTxtSourceFilePath.text = t.folder + "/typed over.txt";
  t.app.verifyBurn = VerifyMode::Checksum;
  t.sim.messages.answers = {MsgResult::Yes};
  // The first burn fails after one repeat, the second goes through after two.
  t.tool.script({Burn(BurnLog(1, false)), Burn(BurnLog(2, true))});
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed) << t.app.outcome.error;

  const std::vector<std::string> lines = HistoryLines(t.folder);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  const ValidatedImage& up = t.app.validatedUp;
  for (const std::string& field : {
           std::string("{\"schema\":1,\"start\":\"2026-12-21T12:00:00."),
           std::string("\"front_end\":\"simulation\""),
           std::string("\"port\":3,\"device\":\"sim:COM3\",\"model\":\"QM2640\""),
           "\"list\":" + Quoted(t.folder + "/upgrade.txt"),
           "{\"role\":\"uP\",\"name\":\"QM2640 main.bin\",\"size\":262144,\"sha256\":\"" +
               Sha256Hex(up.digest) + "\"}",
           "{\"role\":\"scaler\",\"name\":\"scaler image.bin\",\"size\":4096,\"sha256\":\"" +
               Sha256Hex(t.app.validatedScaler.digest) + "\"}",
           std::string("\"verify\":\"checksum\",\"tool_attempts\":2,\"frames_repeated\":3"),
           std::string("\"outcome\":\"completed\",\"error\":null,\"detail\":null}"),
       })
    EXPECT_TRUE(Has(line, field)) << field << "\nnot in\n" << line;
  // The whole dialogue takes over a minute of virtual time: start and end
  // are that far apart.
  EXPECT_FALSE(Has(line, "\"end\":\"2026-12-21T12:00:"));
  EXPECT_EQ(ReadFile(t.logPath()), BurnLog(2, true));  // log.txt as the tool left it

  // The next upgrade, refused before anything is sent, is a line of its own;
  // the first stays byte for byte.
  const std::string first = ReadFile(t.folder + "/history.jsonl");
  fs::remove(t.folder + "/vt5280isp");
  t.sim.serial.setPortOpen(true);  // the burn left it closed
  t.sim.messages.answers = {MsgResult::Yes};
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Refused);
  const std::vector<std::string> after = HistoryLines(t.folder);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(ReadFile(t.folder + "/history.jsonl").substr(0, first.size()), first);
  EXPECT_TRUE(Has(after[1], "\"tool_attempts\":0,\"frames_repeated\":0,\"outcome\":\"refused\",\"error\":" +
                                Quoted(t.app.outcome.error)))
      << after[1];
  // The model check runs after the ping: a refusal before it reports none.
  EXPECT_TRUE(Has(after[1], "\"model\":null")) << after[1];
}

// The facts of the line are those recorded as they happened: the model
// token as the projector answered it (the same one the model event gave),
// and the device the port led to when the upgrade opened it, even when the
// port leads elsewhere by the end.
TEST(History, TheLineHoldsTheModelAndTheDeviceAsTheyWereRecorded) {
  sim::ProjectorOptions options;
  options.model = "2640-B";
  DownloadFixture t(options);
  const simhost::SimEvents& events = t.sim.events;
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({Burn(SimToolRun::SuccessLog())});
  t.sim.messages.whileOpen = [&t](const simhost::ShownBox& box) {
    if (box.text.rfind(kDownloadComplete, 0) == 0) t.sim.serial.device = "/dev/ttyS2";
  };
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed) << t.app.outcome.error;

  const std::vector<simhost::SimEvent> models = events.of(simhost::SimEvent::Type::Model);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].text, "QM2640-B");
  const std::vector<std::string> lines = HistoryLines(t.folder);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Has(lines[0], "\"device\":\"sim:COM3\",\"model\":\"QM2640-B\"")) << lines[0];
}

// A line that cannot be written changes nothing of the verdict, but it is
// said: in the status text and as an event before the outcome.
TEST(History, ALineThatCannotBeWrittenIsSaid) {
  DownloadFixture t;
  const simhost::SimEvents& events = t.sim.events;
  fs::create_directory(t.folder + "/history.jsonl");  // no file can be appended to there
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({Burn(SimToolRun::SuccessLog())});
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed) << t.app.outcome.error;

  EXPECT_FALSE(t.app.record.historyProblem.empty());
  const std::string said = HistoryNotKeptMessage(t.folder + "/history.jsonl", t.app.record.historyProblem);
  const std::vector<simhost::SimEvent> notKept = events.of(simhost::SimEvent::Type::HistoryNotKept);
  ASSERT_EQ(notKept.size(), 1u);
  EXPECT_EQ(notKept[0].text, said);
  EXPECT_EQ(events.seen.back().type, simhost::SimEvent::Type::Outcome);
  EXPECT_EQ(t.app.form2.StatusBar1.simpleText, std::string(kDownloadComplete) + "  " + said);
  ASSERT_FALSE(t.sim.messages.shown.empty());
  EXPECT_EQ(t.sim.messages.shown.back().text, said);
  EXPECT_EQ(t.sim.messages.shown.back().icon, MsgIcon::Error);
}

TEST(History, EveryEndButADeclinedQuestionIsRecorded) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> arrange;
    const char* outcome;  // nullptr: no line
    const char* frames;
  };
  const std::vector<Case> cases = {
      {"declined", [](DownloadFixture& t) { t.sim.messages.answers = {MsgResult::No}; }, nullptr, ""},
      {"failed twice",
       [](DownloadFixture& t) {
         t.tool.script({Burn(SimToolRun::FailureLog()), Burn(SimToolRun::FailureLog())});
       },
       "failed", "\"tool_attempts\":2,\"frames_repeated\":0"},
      {"stopped while the tool ran",
       [](DownloadFixture& t) {
         t.tool.script({Burn(SimToolRun::SuccessLog(), 100000)});
         t.tool.onPoll = [&t](const SimToolStart& s) {
           if (s.polls == 5) t.app.RequestStop();
         };
       },
       // The stopped tool's log is read as it was left.
       "stopped", "\"tool_attempts\":1,\"frames_repeated\":0"},
      {"no log left by the tool",
       [](DownloadFixture& t) {
         t.tool.script({Burn(std::nullopt), Burn(std::nullopt)});
       },
       "failed", "\"tool_attempts\":2,\"frames_repeated\":null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t;
    t.sim.messages.answers = {MsgResult::Yes};
    c.arrange(t);
    t.app.cmdUpgradeSW_Click();
    const std::vector<std::string> lines =
        fs::exists(t.folder + "/history.jsonl") ? HistoryLines(t.folder) : std::vector<std::string>{};
    if (!c.outcome) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], std::string("\"outcome\":\"") + c.outcome + "\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], c.frames)) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"error\":" + Quoted(t.app.outcome.error))) << lines[0];
  }
}

}  // namespace
}  // namespace upg::testing_support
