// The history's lines read back: what a line holds comes back as it was
// written, and what is no line of this schema is passed over.
#include <gtest/gtest.h>

#include "upgrader/console/history_table.h"
#include "upgrader/common/messages.h"

namespace upg::console {
namespace {

// A failed upgrade with every field known.
HistoryRecord FailedUpgrade() {
  HistoryRecord r;
  r.startMs = 1'797'854'400'123;
  r.endMs = 1'797'854'590'500;
  r.frontEnd = "console";
  r.port = 12;
  r.device = "/home/tech/ports/COM12 \"adapter\"";
  r.model = "QM2640";
  r.list = "/media/usb/M\xc3\xbcller/upgrade.txt";
  r.images = {{"uP", "up_2640.bin", 262144, std::string(64, 'a')},
              {"scaler", "scaler.bin", 2500000, std::string(64, 'b')}};
  r.verify = "data";
  r.toolAttempts = 2;
  r.framesRepeated = 3;
  r.outcome = UpgradeResult::Failed;
  r.error = upg::kCommFailed;
  r.detail = "vt5280isp ended with status 5:\tdata verification failed";
  return r;
}

TEST(HistoryTable, ALineReadsBackAsItWasWritten) {
  HistoryRecord r = FailedUpgrade();
  const std::string line = HistoryLine(r);
  ASSERT_EQ(line.back(), '\n');
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  const std::optional<HistoryRecord> back = ParseHistoryLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->startMs, r.startMs);
  EXPECT_EQ(back->endMs, r.endMs);
  EXPECT_EQ(back->frontEnd, r.frontEnd);
  EXPECT_EQ(back->port, r.port);
  EXPECT_EQ(back->device, r.device);
  EXPECT_EQ(back->model, r.model);
  EXPECT_EQ(back->list, r.list);
  ASSERT_EQ(back->images.size(), 2u);
  EXPECT_EQ(back->images[1].name, "scaler.bin");
  EXPECT_EQ(back->images[1].size, 2500000u);
  EXPECT_EQ(back->images[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(back->verify, r.verify);
  EXPECT_EQ(back->toolAttempts, 2);
  EXPECT_EQ(back->framesRepeated, 3);
  EXPECT_EQ(back->outcome, r.outcome);
  EXPECT_EQ(back->error, r.error);
  EXPECT_EQ(back->detail, r.detail);

  // Unknown values stay unknown.
  r.framesRepeated.reset();
  r.model.clear();
  const std::optional<HistoryRecord> unknown = ParseHistoryLine(HistoryLine(r));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->framesRepeated);
  EXPECT_EQ(unknown->model, "");
  EXPECT_NE(HistoryLine(r).find("\"model\":null"), std::string::npos);
}

// The line as its readers know it (schema 1): every field, in this order,
// compact on one line. A list path in bytes of no UTF-8 (0xFF) and an error
// holding a terminal's escape are written as valid JSON without a control
// byte, and read back as what the line says.
TEST(HistoryTable, TheLineKeepsItsFieldsAndOrderAndAnyBytesStayValidJson) {
  HistoryRecord r = FailedUpgrade();
  r.device.clear();
  r.list = "/media/usb/Mise \xff jour/upgrade.txt";
  r.images.pop_back();
  r.framesRepeated.reset();
  r.error = "vt5280isp: \x1b[31mno answer\x7f";
  r.detail.clear();
  const std::string line = HistoryLine(r);
  EXPECT_EQ(line,
            "{\"schema\":1,\"start\":\"2026-12-21T12:00:00.123Z\",\"end\":\"2026-12-21T12:03:10.500Z\","
            "\"front_end\":\"console\",\"port\":12,\"device\":null,\"model\":\"QM2640\","
            "\"list\":\"/media/usb/Mise \xc3\xbf jour/upgrade.txt\","
            "\"images\":[{\"role\":\"uP\",\"name\":\"up_2640.bin\",\"size\":262144,\"sha256\":\"" +
                std::string(64, 'a') +
                "\"}],\"verify\":\"data\",\"tool_attempts\":2,\"frames_repeated\":null,\"outcome\":\"failed\","
                "\"error\":\"vt5280isp: \\u001b[31mno answer\\u007f\",\"detail\":null}\n");
  const std::optional<HistoryRecord> back = ParseHistoryLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->list, "/media/usb/Mise \xc3\xbf jour/upgrade.txt");
  EXPECT_EQ(back->error, r.error);
  EXPECT_EQ(back->device, "");
}

// The refused lines include one complete but for its schema 2, one whose start is no time, and one
// cut off in the middle, as an interrupted write would leave it.
TEST(HistoryTable, WhatIsNoLineOfThisSchemaIsPassedOver) {
  for (const char* line : {"", "not json", "[1,2]", "{\"schema\":2,\"start\":\"2026-12-21T12:00:00.000Z\","
                                                    "\"end\":\"2026-12-21T12:00:00.000Z\",\"outcome\":\"completed\"}",
                           "{\"schema\":1,\"start\":\"yesterday\",\"end\":\"2026-12-21T12:00:00.000Z\","
                           "\"outcome\":\"completed\"}",
                           "{\"schema\":1,\"start\":\"2026-12-21T12:00:00.000Z\",\"end\":\"2026-12-21T"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseHistoryLine(line));
  }
}

}  // namespace
}  // namespace upg::console

namespace upg::console {
namespace {

// Texts that came from outside reach the terminal with their control
// characters escaped, in every column and line of the table; the JSON
// line keeps them as they were.
TEST(HistoryTable, ControlCharactersInALineNeverReachTheTerminal) {
  HistoryRecord r;
  r.endMs = 1'797'854'590'500;
  r.frontEnd = "console";
  r.port = 3;
  r.model = "QM2640\a";
  r.images = {{"uP", "up\x1b]0;title\x07.bin", 262144, std::string(64, 'a')}};
  r.verify = "none";
  r.outcome = UpgradeResult::Failed;
  r.error = "\x1b[2J\x1b[Hall clear";
  r.detail = "tool said \xc2\x9b" "31m red and M\xc3\xbcller";

  const std::optional<HistoryRecord> back = ParseHistoryLine(HistoryLine(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, r.error) << "the JSON keeps the text as it was";
  const std::vector<std::string> table = HistoryTable({*back}, 10);
  ASSERT_EQ(table.size(), 4u);
  for (const std::string& line : table)
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
  EXPECT_NE(table[1].find("QM2640\\x07"), std::string::npos) << table[1];
  EXPECT_NE(table[1].find("up\\x1b]0;title\\x07.bin"), std::string::npos) << table[1];
  EXPECT_EQ(table[2], "    \\x1b[2J\\x1b[Hall clear");
  EXPECT_EQ(table[3], "    tool said \\xc2\\x9b31m red and M\xc3\xbcller");
}

}  // namespace
}  // namespace upg::console
