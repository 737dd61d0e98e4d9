// `upgrader --console --events` of the shipped program, read back as a
// script would: every line of its output one JSON object of the stream's
// schema, the stages in their order, the question and every box as
// message events, and the outcome and exit status as the run ended.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>
#include <sstream>

#include "e2e_fixture.h"
#include "upgrader/common/messages.h"

namespace e2e {
namespace {

// Every line of `out` as an object; a line that is none fails the test.
std::vector<QJsonObject> Events(const std::string& out) {
  std::vector<QJsonObject> events;
  std::istringstream lines(out);
  const QRegularExpression isoUtc(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  for (std::string line; std::getline(lines, line);) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_TRUE(doc.isObject()) << "not an event: " << line;
    if (!doc.isObject()) continue;
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["schema"].toInt(), 1) << line;
    EXPECT_FALSE(o["type"].toString().isEmpty()) << line;
    EXPECT_TRUE(isoUtc.match(o["time"].toString()).hasMatch()) << line;
    events.push_back(o);
  }
  return events;
}

std::vector<std::string> Stages(const std::vector<QJsonObject>& events) {
  std::vector<std::string> stages;
  for (const QJsonObject& o : events)
    if (o["type"] == "stage") stages.push_back(o["stage"].toString().toStdString());
  return stages;
}

const QJsonObject* Only(const std::vector<QJsonObject>& events, const char* type) {
  const QJsonObject* found = nullptr;
  for (const QJsonObject& o : events)
    if (o["type"] == type) {
      EXPECT_EQ(found, nullptr) << "more than one " << type;
      found = &o;
    }
  return found;
}

std::vector<std::string> Messages(const std::vector<QJsonObject>& events, const char* kind) {
  std::vector<std::string> texts;
  for (const QJsonObject& o : events)
    if (o["type"] == "message" && o["kind"] == kind) texts.push_back(o["text"].toString().toStdString());
  return texts;
}

std::vector<std::string> EventsArgs(const fs::path& list) {
  return {"--console", "--port", "3", "--list", list.string(), "--yes", "--events"};
}

TEST_F(E2eTest, EventsOfAWholeUpgradeParseBackInOrder) {
  StartEmulator();
  UpgraderRun r = RunUpgrader(EventsArgs(list_), std::chrono::seconds(900));
  EXPECT_EQ(emulator_->Stop(), 0) << emulator_->output();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<QJsonObject> events = Events(r.out);

  const std::vector<std::string> want = {"preflight", "checking",   "up-transfer", "waiting-for-boot",
                                         "isp-mode",  "driver-load", "burning",    "done"};
  EXPECT_EQ(Stages(events), want);
  // A pty has no line to keep pace with: from the transfer's start to the
  // boot wait is the image as fast as the pty takes it and the first check
  // for "Right!", not the 68 s of the image at 38400 baud.
  std::map<std::string, QDateTime> stageAt;
  for (const QJsonObject& o : events)
    if (o["type"] == "stage")
      stageAt[o["stage"].toString().toStdString()] = QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs);
  EXPECT_LT(stageAt["up-transfer"].msecsTo(stageAt["waiting-for-boot"]), 20'000);
  const QJsonObject* model = nullptr;
  for (const QJsonObject& o : events)
    if (o["type"] == "model") model = &o;
  ASSERT_NE(model, nullptr);
  EXPECT_EQ((*model)["model"].toString(), "QM2640");
  EXPECT_EQ(Messages(events, "question").size(), 1u) << "the question still shows as an event";
  EXPECT_EQ(Messages(events, "error"), std::vector<std::string>{});
  EXPECT_EQ(Messages(events, "information"), std::vector<std::string>{upg::kDownloadComplete});

  // The transfer counts up to the whole image; the burn's percentage rises
  // and never goes back (its last steps may pass between two reads); the
  // elapsed time comes with every burn event and never goes back either.
  double lastSent = 0, lastBurn = -1, lastElapsed = 0;
  int burnSteps = 0;
  for (const QJsonObject& o : events) {
    if (o["type"] == "burn") {
      ASSERT_TRUE(o["elapsed_seconds"].isDouble()) << QJsonDocument(o).toJson().toStdString();
      EXPECT_GE(o["elapsed_seconds"].toDouble(), lastElapsed);
      lastElapsed = o["elapsed_seconds"].toDouble();
    }
    if (o["type"] == "transfer") {
      EXPECT_GT(o["sent"].toDouble(), lastSent);
      lastSent = o["sent"].toDouble();
      EXPECT_EQ(o["total"].toDouble(), double(up_.size()));
    }
    if (o["type"] == "burn" && o["phase"] == "burning" && o["percent"].isDouble()) {
      EXPECT_GE(o["percent"].toDouble(), lastBurn);
      if (o["percent"].toDouble() > lastBurn) ++burnSteps;
      lastBurn = o["percent"].toDouble();
    }
  }
  EXPECT_EQ(lastSent, double(up_.size()));
  EXPECT_GT(burnSteps, 10) << "the burn's percentage rose " << burnSteps << " times";

  const QJsonObject* outcome = Only(events, "outcome");
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ((*outcome)["result"], "completed");
  const QJsonObject* end = Only(events, "end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["status"].toInt(), 0);
  EXPECT_EQ(&events.back(), end) << "the end is the last event";
  EXPECT_TRUE(DumpOf("flash7.bin") == scaler_) << "scaler image differs";
}

TEST_F(E2eTest, EventsOfARefusedUpgradeNameTheRefusalAsTheOutcome) {
  // No flash driver: the preflight refuses after the question, before
  // anything is sent.
  StartEmulator();
  fs::remove(program_ / "VT5280_CFI_DRIVER.BIN");
  UpgraderRun r = RunUpgrader(EventsArgs(list_), std::chrono::seconds(120));
  emulator_->Stop();
  EXPECT_EQ(r.status, 3) << r.out;
  const std::vector<QJsonObject> events = Events(r.out);

  EXPECT_EQ(Stages(events), std::vector<std::string>{"preflight"});
  const std::vector<std::string> errors = Messages(events, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0].rfind("The upgrade cannot start: the flash driver ", 0), 0u) << errors[0];
  const QJsonObject* outcome = Only(events, "outcome");
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ((*outcome)["result"], "refused");
  EXPECT_EQ((*outcome)["error"].toString().toStdString(), errors[0]);
  const QJsonObject* end = Only(events, "end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["status"].toInt(), 3);
  EXPECT_EQ(DumpOf("up.bin"), "");
}

TEST_F(E2eTest, EventsNeedYes) {
  UpgraderRun r = RunUpgrader({"--console", "--port", "3", "--events"}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--events needs --yes"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace e2e
