// The fleet's report file: replaced whole in its own folder, never written
// through what is not a regular file, and the report that a run writes at
// its start says "running" for every port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "upgrader/fleet/fleet_report.h"

namespace upg::fleet {
namespace {

namespace fs = std::filesystem;

// Reads the bytes as they stand, with no newline translation. The open follows a link, so for a
// linked report this gives the target's text; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in `folder`, to see that no temporary file is left.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they can be compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FleetReportFile, ReplacesAFileOrALinkWholeAndNeverWritesThroughAnythingElse) {
  testsupport::TempFolder dir("fleet_report");
  const fs::path target = dir / "elsewhere.json";
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // first case reads it.
  std::ofstream(target) << "the link's target";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // what stands at the report's path
    std::string problem;                        // empty: written
  } cases[] = {
      {"nothing", [](const fs::path&) {}, ""},
      {"an old report", [](const fs::path& p) { std::ofstream(p) << "{\"status\": 0, \"upgraded\"}"; }, ""},
      {"a link", [&](const fs::path& p) { fs::create_symlink(target, p); }, ""},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "it is a FIFO"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
  };
  // All cases share one folder and one report path, so each must clear what the last one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = dir / "report.json";
    // remove_all deletes a link itself and does not follow it, so elsewhere.json outlives the link
    // case.
    fs::remove_all(report);
    c.make(report);
    // The check alone and the write must give the same words for the same obstacle, with an empty
    // string meaning no problem.
    EXPECT_EQ(ReportPathProblem(report.string()), c.problem);
    EXPECT_EQ(WriteReport(report.string(), "{\"new\": 1}\n"), c.problem);
    if (c.problem.empty()) {
      // symlink_status does not follow links. Plain status would call a link to elsewhere.json a
      // regular file and hide that the link was still there.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report))) << "the link itself is replaced";
      EXPECT_EQ(Slurp(report), "{\"new\": 1}\n");
    } else {
      // After a refusal the FIFO or folder must not have been swapped for a regular file.
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(report)));
    }
    EXPECT_EQ(Slurp(target), "the link's target");
    // Exactly two names are right in both outcomes: a written report is there, and a refused FIFO
    // or folder still holds the name.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"elsewhere.json", "report.json"}))
        << "no temporary file left";
  }
  EXPECT_EQ(WriteReport("/dev/null", "{}"), "it is a device");
  // With the parent folder missing, only the presence of a problem is checked, not its wording.
  EXPECT_NE(WriteReport((dir / "missing" / "report.json").string(), "{}"), "");
}

TEST(FleetReportFile, StartReportSaysRunningForEveryPort) {
  const std::string json = RunningReportJson("/media/usb/upgrade.txt", {"3", "12"});
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
  // The key must be present and hold null: for an absent key Qt gives an undefined value, for
  // which isNull() is false.
  EXPECT_TRUE(doc["status"].isNull());
  EXPECT_EQ(doc["list"].toString().toStdString(), "/media/usb/upgrade.txt");
  const QJsonArray ports = doc["ports"].toArray();
  ASSERT_EQ(ports.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const QJsonObject p = ports[i].toObject();
    // The ports go in as strings and must come out as JSON numbers, since toInt() on a JSON string
    // gives 0.
    EXPECT_EQ(p["port"].toInt(), i == 0 ? 3 : 12);
    EXPECT_EQ(p["outcome"].toString().toStdString(), "running");
    EXPECT_TRUE(p["ended"].isNull());
    EXPECT_TRUE(p["exit_status"].isNull());
  }
}

// A port's row names its outcome as the table does and carries the detail
// the console showed beside its error.
TEST(FleetReportFile, PortRowsNameTheOutcomeAndCarryTheDetail) {
  const WallTime now = std::chrono::system_clock::now();
  // The values are given by position, so a change in the order of PortReport's fields must be
  // followed here.
  const std::vector<PortReport> rows = {
      {"3", "QM2640-B", Outcome::Upgraded, {}, {}, now, now, 1, 0, "/f/COM3"},
      {"6", "QM2660", Outcome::Failed, "Text file doesn't match the connected projector.",
       "the projector answered QM2660", now, now, std::nullopt, 3, "/f/COM6"},
      {"7", {}, Outcome::Refused, "COM7 is currently being used by another program.", {}, now, now,
       std::nullopt, 3, "/f/COM7"},
  };
  const QJsonArray ports =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReportJson("/l.txt", 5, rows)))["ports"].toArray();
  ASSERT_EQ(ports.size(), 3);
  const char* outcomes[] = {"upgraded", "failed", "refused"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ports[i].toObject()["outcome"].toString().toStdString(), outcomes[i]);
    // The refused row has no model. toString() gives an empty string for null as well as for "",
    // so either form passes.
    EXPECT_EQ(ports[i].toObject()["model"].toString().toStdString(), rows[static_cast<size_t>(i)].model);
  }
  EXPECT_EQ(ports[1].toObject()["detail"].toString().toStdString(), "the projector answered QM2660");
  // An empty detail is written as null, not as an empty string.
  EXPECT_TRUE(ports[0].toObject()["detail"].isNull());
}

}  // namespace
}  // namespace upg::fleet
