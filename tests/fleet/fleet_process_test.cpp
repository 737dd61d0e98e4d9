// A fleet run of the shipped upgrader over three emulated projectors, one
// with a boot loader that never answers: the other two are upgraded byte for
// byte, the third fails its row only, with the upgrader's message, the
// fleet's status is not 0, and the JSON report says the same.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"

namespace {

using namespace procrig;
using testsupport::ProgramFolderRig;

const std::string kCommFailed = upg::kCommFailed;
const std::string kMark = "Command: 0503 0000 fafd ";

// The fleet's history.jsonl: one JSON object a line.
std::vector<QJsonObject> HistoryLines(const fs::path& path) {
  std::vector<QJsonObject> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return lines;
}

// The events of a port's run as its console.txt keeps them (one JSON
// object a line), those of `type` only.
std::vector<QJsonObject> EventsOf(const std::string& console, const char* type) {
  std::vector<QJsonObject> events;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (o["type"] == type) events.push_back(o);
  }
  return events;
}

// The result the run recorded for its upgrade; empty when it recorded none.
std::string RecordedResult(const std::string& console) {
  const std::vector<QJsonObject> outcomes = EventsOf(console, "outcome");
  return outcomes.empty() ? std::string() : outcomes.back()["result"].toString().toStdString();
}

bool EnteredStage(const std::string& console, const char* stage) {
  for (const QJsonObject& o : EventsOf(console, "stage"))
    if (o["stage"] == stage) return true;
  return false;
}

std::string Sha256Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

class Fleet : public ::testing::Test, protected ProgramFolderRig {
 protected:
  Fleet() : ProgramFolderRig({.prefix = "fleet", .seed = 53}) {}

  // A projector emulator on ports/COM<com> of the program folder.
  std::unique_ptr<EmulatorProcess> Projector(const std::string& com, std::vector<std::string> faults) {
    std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", program_.string(), "--com", com,
                                     "--dump-dir", (root_ / ("dump" + com)).string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    return std::make_unique<EmulatorProcess>(argv, root_, root_ / ("emulator" + com + ".out"));
  }
};

TEST_F(Fleet, ThreeProjectorsOneSilentBootLoader) {
  WritePackage();
  const std::map<std::string, bool> good = {{"3", true}, {"4", false}, {"5", true}};
  std::map<std::string, std::unique_ptr<EmulatorProcess>> projectors;
  for (const auto& [com, ok] : good) {
    // COM5's projector answers its model with a suffix, which every record keeps.
    std::vector<std::string> faults;
    if (!ok) faults = {"--bl-silent"};
    if (com == "5") faults = {"--model", "2640-B"};
    projectors[com] = Projector(com, faults);
    ASSERT_TRUE(projectors[com]->ready()) << projectors[com]->output();
  }
  const fs::path report = root_ / "report.json";
  const auto [status, out] = RunUpgrader({"--console", "--list", list_.string(), "--yes", "--ports",
                                          "3,4,5", "--report", report.string()},
                                         std::chrono::seconds(360));
  ASSERT_NE(status, kKilled) << out;
  EXPECT_EQ(status, 5) << out;
  EXPECT_NE(out.find("2 of 3 projectors upgraded."), std::string::npos) << out;
  EXPECT_NE(out.find("COM4 failed: " + kCommFailed), std::string::npos) << out;
  EXPECT_EQ(out.find("COM3 failed"), std::string::npos) << out;

  for (auto& [com, emulator] : projectors) EXPECT_EQ(emulator->Stop(), 0) << com;
  for (const auto& [com, ok] : good) {
    SCOPED_TRACE("COM" + com);
    const fs::path folder = program_ / "fleet" / ("COM" + com);
    const std::string flash = Slurp(root_ / ("dump" + com) / "flash7.bin");
    EXPECT_TRUE(Slurp(root_ / ("dump" + com) / "up.bin") == up_) << "uP image differs";
    EXPECT_EQ(flash == scaler_, ok) << "flash device 7 of " << com;
    EXPECT_EQ(EndsWith(Slurp(folder / "log.txt"), kMark), ok);
    // Each run's own output is kept beside its log.
    const std::string console = Slurp(folder / "console.txt");
    EXPECT_EQ(RecordedResult(console), ok ? "completed" : "failed") << console.size();
    const std::vector<QJsonObject> models = EventsOf(console, "model");
    ASSERT_FALSE(models.empty());
    EXPECT_EQ(models.back()["model"].toString().toStdString(), com == "5" ? "QM2640-B" : "QM2640");
  }

  QFile file(QString::fromStdString(report.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  EXPECT_EQ(doc["status"].toInt(), 5);
  const QJsonArray ports = doc["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  for (const QJsonValue& v : ports) {
    const QJsonObject p = v.toObject();
    const std::string com = std::to_string(p["port"].toInt());
    SCOPED_TRACE("COM" + com);
    ASSERT_TRUE(good.count(com));
    const bool ok = good.at(com);
    EXPECT_EQ(p["outcome"].toString().toStdString(), ok ? "upgraded" : "failed");
    EXPECT_EQ(p["error"].isNull(), ok);
    if (!ok) {
      EXPECT_EQ(p["error"].toString().toStdString(), kCommFailed);
    }
    EXPECT_EQ(p["exit_status"].toInt(), ok ? 0 : 5);
    EXPECT_EQ(p["model"].toString().toStdString(), com == "5" ? "QM2640-B" : "QM2640");
    // The good ones burned at the first start; the silent one was tried again.
    EXPECT_EQ(p["tool_attempts"].toInt(), ok ? 1 : 2);
    EXPECT_LE(p["started"].toString(), p["ended"].toString());
    EXPECT_TRUE(p["started"].toString().endsWith('Z'));
  }

  // The fleet's own history: each port's line as its run recorded it, taken
  // from the run's folder once it ended, marked as a fleet child's.
  const std::vector<QJsonObject> history = HistoryLines(program_ / "history.jsonl");
  ASSERT_EQ(history.size(), 3u) << Slurp(program_ / "history.jsonl");
  std::set<std::string> recorded;
  for (const QJsonObject& h : history) {
    const std::string com = std::to_string(h["port"].toInt());
    SCOPED_TRACE("history of COM" + com);
    ASSERT_TRUE(good.count(com));
    recorded.insert(com);
    const bool ok = good.at(com);
    EXPECT_EQ(h["schema"].toInt(), 1);
    EXPECT_EQ(h["front_end"].toString().toStdString(), "fleet child");
    EXPECT_TRUE(h["device"].toString().endsWith(QString::fromStdString("/ports/COM" + com)));
    EXPECT_EQ(h["model"].toString().toStdString(), com == "5" ? "QM2640-B" : "QM2640");
    EXPECT_EQ(h["list"].toString().toStdString(), list_.string());
    const QJsonArray images = h["images"].toArray();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0]["sha256"].toString().toStdString(), Sha256Of(up_));
    EXPECT_EQ(images[1]["sha256"].toString().toStdString(), Sha256Of(scaler_));
    EXPECT_EQ(h["tool_attempts"].toInt(), ok ? 1 : 2);
    EXPECT_EQ(h["frames_repeated"].toInt(-1), 0);
    EXPECT_EQ(h["outcome"].toString().toStdString(), ok ? "completed" : "failed");
    EXPECT_EQ(h["error"].isNull(), ok);
    if (!ok) {
      EXPECT_EQ(h["error"].toString().toStdString(), kCommFailed);
    }
    EXPECT_LT(h["start"].toString(), h["end"].toString());
  }
  EXPECT_EQ(recorded.size(), 3u);
}

// The report file as JSON; a null document when it is missing or no JSON.
QJsonDocument ReadReport(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll());
}

// The outcome of every port of a report, in its order.
std::vector<std::string> Outcomes(const QJsonDocument& doc) {
  std::vector<std::string> outcomes;
  for (const QJsonValue& v : doc["ports"].toArray()) outcomes.push_back(v["outcome"].toString().toStdString());
  return outcomes;
}

// Ctrl-C (SIGINT), SIGTERM or a closed terminal (SIGHUP) while both
// projectors take their uP image (the line modelled on the ptys, so the
// transfers take their 68 s): every upgrade is stopped and waited for,
// each row says stopped, the fleet ends with 130, and no upgrader or tool
// of this folder is left running. The report of an earlier run is replaced
// at the start by one that says "running", and the final one says stopped.
TEST_F(Fleet, ASignalStopsEveryUpgradeAndLeavesNothingRunning) {
  WritePackage();
  const fs::path report = root_ / "fleet.json";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    std::ofstream(report) << R"({"status": 0, "ports": [{"port": 3, "outcome": "upgraded"}]})";
    fs::remove_all(program_ / "fleet");  // no output of the last round may count
    std::map<std::string, std::unique_ptr<EmulatorProcess>> projectors;
    for (const std::string com : {"3", "4"}) {
      projectors[com] = Projector(com, {});
      ASSERT_TRUE(projectors[com]->ready()) << projectors[com]->output();
    }
    const fs::path out = root_ / "fleet.out";
    const pid_t pid = Spawn({(program_ / "upgrader").string(), "--console", "--list", list_.string(),
                             "--yes", "--ports", "3,4", "--report", report.string()},
                            program_, out, {"UPGRADER_PACED_PTY=1"});
    ASSERT_GT(pid, 0);
    // Both children well into their uP transfer.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    auto transferring = [&] {
      for (const std::string com : {"3", "4"}) {
        const std::string console = Slurp(program_ / "fleet" / ("COM" + com) / "console.txt");
        if (!EnteredStage(console, "up-transfer")) return false;
      }
      return true;
    };
    while (Clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0 && !transferring())
      usleep(100'000);
    ASSERT_TRUE(transferring()) << Slurp(out);
    const QJsonDocument running = ReadReport(report);
    EXPECT_TRUE(running["status"].isNull()) << Slurp(report);
    EXPECT_EQ(Outcomes(running), (std::vector<std::string>{"running", "running"})) << Slurp(report);
    kill(pid, sig);
    const int status = WaitUntil(pid, Clock::now() + std::chrono::seconds(90));
    const std::string text = Slurp(out);
    ASSERT_NE(status, kKilled) << text;
    EXPECT_EQ(status, static_cast<int8_t>(130)) << text;
    EXPECT_NE(text.find("0 of 2 projectors upgraded."), std::string::npos) << text;
    EXPECT_NE(text.find("COM3 stopped"), std::string::npos) << text;
    EXPECT_NE(text.find("COM4 stopped"), std::string::npos) << text;
    EXPECT_EQ(text.find("Download complete."), std::string::npos) << text;
    EXPECT_TRUE(ProcessesOf(program_ / "upgrader").empty());
    EXPECT_TRUE(ProcessesOf(program_ / "vt5280isp").empty());
    const QJsonDocument final = ReadReport(report);
    EXPECT_EQ(final["status"].toInt(), 130) << Slurp(report);
    EXPECT_EQ(Outcomes(final), (std::vector<std::string>{"stopped", "stopped"})) << Slurp(report);
    // Each round adds one stopped line per port to the fleet's history.
    const std::vector<QJsonObject> history = HistoryLines(program_ / "history.jsonl");
    ASSERT_GE(history.size(), 2u);
    std::set<int> stoppedPorts;
    for (size_t i = history.size() - 2; i < history.size(); ++i) {
      EXPECT_EQ(history[i]["outcome"].toString().toStdString(), "stopped");
      EXPECT_EQ(history[i]["front_end"].toString().toStdString(), "fleet child");
      stoppedPorts.insert(history[i]["port"].toInt());
    }
    EXPECT_EQ(stoppedPorts, (std::set<int>{3, 4}));
    for (auto& [com, emulator] : projectors) {
      emulator->Stop();
      EXPECT_NE(Slurp(root_ / ("dump" + com) / "up.bin").size(), up_.size()) << "COM" << com;
    }
  }
}

// A --report name that cannot take a report is refused before anything
// is sent, and what stands there is left as it was.
TEST_F(Fleet, ReportAtAFifoOrFolderIsAUsageError) {
  WritePackage();
  const fs::path fifo = root_ / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path folder = root_ / "folder.json";
  fs::create_directory(folder);
  for (const fs::path& at : {fifo, folder}) {
    SCOPED_TRACE(at.filename().string());
    const auto [status, out] = RunUpgrader({"--console", "--list", list_.string(), "--yes", "--ports", "3,4",
                                            "--report", at.string()},
                                           std::chrono::seconds(20));
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(at.string()), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(program_ / "fleet")) << "a run began";
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace

namespace {

// A small file system of its own (tmpfs) under `path`, taken down again at
// the end; not made where mounting is not allowed.
class SmallFolder {
 public:
  SmallFolder(const fs::path& path, const std::string& size) : path_(path) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFolder() {
    if (mounted_) ::umount(path_.c_str());
  }
  SmallFolder(const SmallFolder&) = delete;
  SmallFolder& operator=(const SmallFolder&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// The folder in use holds room for one port's burn (the scaler copy and
// the log of 2,500,000 bytes' burn, about 19 MB), not for two: the fleet
// says so once, before any port is touched.
TEST_F(Fleet, AFolderWithRoomForOneBurnRefusesTwoPortsBeforeAnyIsTouched) {
  WritePackage();
  SmallFolder small(root_ / "small", "24m");
  if (!small.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  std::map<std::string, std::unique_ptr<EmulatorProcess>> projectors;
  for (const std::string com : {"3", "4"}) {
    projectors[com] = Projector(com, {});
    ASSERT_TRUE(projectors[com]->ready()) << projectors[com]->output();
  }
  const auto [status, out] =
      RunUpgrader({"--console", "--folder", (root_ / "small").string(), "--list", list_.string(),
                   "--yes", "--ports", "3,4"},
                  std::chrono::seconds(60));
  ASSERT_NE(status, kKilled) << out;
  EXPECT_EQ(status, 3) << out;
  EXPECT_NE(out.find("The upgrade cannot start: the folder " + (root_ / "small").string() +
                     " has 25.2 MB free, and the scaler image's copies and the tool's logs of 2 "
                     "ports need about 38.0 MB.\nNothing was sent to any projector."),
            std::string::npos)
      << out;
  for (auto& [com, emulator] : projectors) {
    EXPECT_EQ(emulator->Stop(), 0) << com;
    EXPECT_EQ(Slurp(root_ / ("dump" + com) / "text.txt"), "") << "COM" << com << " was spoken to";
  }
  EXPECT_FALSE(fs::exists(root_ / "small" / "fleet" / "COM3"));
}

// A fleet stopped with its runs (or killed) leaves each port's run folder
// with its scaler copy. The next fleet in that folder removes them, in the
// folder in use and in every port's folder, even when it starts nothing;
// only a port's folder another upgrader holds now keeps its own.
TEST_F(Fleet, TheNextFleetRemovesTheRunFoldersEarlierRunsLeftBehind) {
  WriteList("0000", "0000");  // checksums that fail: nothing is started
  const fs::path inUse = root_ / "in use";
  const std::vector<std::string> stale = {"upgrader-run-Ab12Cd", "fleet/COM4/upgrader-run-Cd34Ef",
                                          "fleet/COM5/upgrader-run-Ef56Gh"};
  for (const std::string& run : stale) {
    fs::create_directories(inUse / run);
    Spit(inUse / run / "scaler_image.bin", "old copy");
  }
  // An upgrader runs in COM5's folder now (given it as --folder).
  const int held = ::open((inUse / "fleet" / "COM5").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto [status, out] = RunUpgrader(
      {"--console", "--folder", inUse.string(), "--list", list_.string(), "--yes", "--ports", "3,6"},
      std::chrono::seconds(60));
  ::close(held);
  ASSERT_NE(status, kKilled) << out;
  EXPECT_EQ(status, 3) << out;
  EXPECT_FALSE(fs::exists(inUse / stale[0]));
  EXPECT_FALSE(fs::exists(inUse / stale[1]));
  EXPECT_TRUE(fs::exists(inUse / stale[2] / "scaler_image.bin"));
}

}  // namespace

namespace {

// A fleet with --events over a projector of another model, a port held by
// another program and a port with nothing behind it: stdout is one event
// stream and nothing else, each run's events carry its port, and the
// report's error, detail and model come from the runs' events (the model
// the projector reported, not the package's). Nothing was sent to any of
// them: each is refused, in the report and the history.
TEST_F(Fleet, EventsOfEveryPortComeAsOneStreamAndFeedTheReport) {
  WritePackage();
  std::unique_ptr<EmulatorProcess> other = Projector("3", {"--model", "5480"});
  ASSERT_TRUE(other->ready()) << other->output();
  std::unique_ptr<EmulatorProcess> held = Projector("4", {});
  ASSERT_TRUE(held->ready()) << held->output();
  const int holder = open((program_ / "ports" / "COM4").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const fs::path report = root_ / "report.json";
  const auto [status, out] = RunUpgrader({"--console", "--list", list_.string(), "--yes", "--events",
                                          "--ports", "3,4,6", "--report", report.string()},
                                         std::chrono::seconds(120));
  close(holder);
  other->Stop();
  held->Stop();
  EXPECT_EQ(status, 5) << out;

  std::map<std::string, int> ends;  // port -> its run's exit status
  std::vector<QJsonObject> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    ASSERT_TRUE(doc.isObject()) << "not an event: " << line;
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["schema"].toInt(), 1) << line;
    events.push_back(o);
    if (o["type"] == "end" && o.contains("port")) ends[o["port"].toString().toStdString()] = o["status"].toInt();
  }
  EXPECT_EQ(ends, (std::map<std::string, int>{{"3", 3}, {"4", 3}, {"6", 3}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "end");
  EXPECT_FALSE(events.back().contains("port")) << "the fleet's own end";
  EXPECT_EQ(events.back()["status"].toInt(), 5);

  const QJsonDocument doc = ReadReport(report);
  std::map<std::string, QJsonObject> byPort;
  for (const QJsonValue& v : doc["ports"].toArray()) byPort[std::to_string(v["port"].toInt())] = v.toObject();
  ASSERT_EQ(byPort.size(), 3u);
  for (const auto& [com, row] : byPort) EXPECT_EQ(row["outcome"].toString().toStdString(), "refused") << com;
  EXPECT_EQ(byPort["3"]["error"].toString().toStdString(), upg::kModelMismatch);
  // The detail the console printed below the message, not only in console.txt.
  EXPECT_TRUE(byPort["3"]["detail"].toString().contains("QM5480")) << byPort["3"]["detail"].toString().toStdString();
  EXPECT_EQ(byPort["3"]["model"].toString().toStdString(), "QM5480");
  EXPECT_EQ(byPort["4"]["error"].toString().toStdString(), upg::PortInUseMessage("4"));
  EXPECT_TRUE(byPort["6"]["model"].isNull()) << "no projector reported a model";
  EXPECT_TRUE(byPort["6"]["error"].toString().startsWith("COM6 ")) << byPort["6"]["error"].toString().toStdString();
  const std::vector<QJsonObject> history = HistoryLines(program_ / "history.jsonl");
  ASSERT_EQ(history.size(), 3u);
  for (const QJsonObject& h : history) EXPECT_EQ(h["outcome"].toString().toStdString(), "refused") << h["port"].toInt();
}

}  // namespace
