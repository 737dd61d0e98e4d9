// The event stream (--events): one JSON object a line, that reads back as
// what was reported.
#include "upgrader/console/event_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upgrader/common/iso_time.h"
#include "upgrader/common/json.h"

namespace upg::console {
namespace {

TEST(EventStream, EachEventIsOneLineOfJsonThatReadsBack) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EventStream stream(f);
  const std::string text = "a \"quoted\"\nline\tand \xc3\xa9 and \x01";
  stream.note(text);
  BurnReport burn;
  burn.running = true;
  burn.attempt = 2;
  burn.percent = 41.7;
  // The tool's own lines as it printed them: a terminal's escape, a rub-out,
  // a byte of no UTF-8.
  burn.toolLines = {"Burning flash..", "x\"y", "\x1b[2K\rErasing \x7f\xff"};
  stream.burnProgress(burn);
  stream.end(130, {});
  std::rewind(f);
  std::string all;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);

  // Nothing but the line ends is a control byte.
  for (const char c : all)
    EXPECT_TRUE(c == '\n' || c < 0 || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c) << " in\n" << all;
  std::vector<json::Value> events;
  size_t at = 0;
  for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::optional<json::Value> v = json::Parse(all.substr(at, nl - at));
    ASSERT_TRUE(v && v->is_object()) << all.substr(at, nl - at);
    events.push_back(*v);
  }
  ASSERT_EQ(events.size(), 3u) << all;
  for (const json::Value& e : events) {
    EXPECT_EQ(json::IntegerOf(e, "schema"), kEventSchema);
    EXPECT_TRUE(ParseIsoTime(json::TextOf(e, "time")).has_value()) << e;
  }
  EXPECT_EQ(json::TextOf(events[0], "type"), "note");
  EXPECT_EQ(json::TextOf(events[0], "text"), text);
  EXPECT_EQ(json::IntegerOf(events[1], "percent"), 41);
  EXPECT_TRUE(json::MemberOf(events[1], "seconds_left").is_null());
  EXPECT_EQ(json::MemberOf(events[1], "running"), true);
  const json::Value& lines = json::MemberOf(events[1], "tool_lines");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "x\"y");
  EXPECT_EQ(lines[2], "\x1b[2K\rErasing \x7f\xc3\xbf");
  EXPECT_EQ(json::IntegerOf(events[2], "status"), 130);
  // The fields in the order of their names, as every event has them.
  EXPECT_EQ(all.substr(all.find('\n') + 1, 48), R"({"attempt":2,"elapsed_seconds":null,"percent":41)");
}

}  // namespace
}  // namespace upg::console
