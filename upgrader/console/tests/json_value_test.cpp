// JSON as the console writes it (the event stream) and reads it back (the
// history, a fleet's port events).
#include "upgrader/console/json_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upgrader/console/event_stream.h"
#include "upgrader/upgrade/history.h"

namespace upg::console {
namespace {

// A value read and written back (a fleet's port event with its port
// added): compact, members in the order of their names, whole numbers
// without a fraction, strings escaped as the event stream escapes them.
TEST(JsonValue, WritesBackWhatItRead) {
  // Each text gets port "4" before it is written back, so the object case without a port gains one
  // and the case with port "9" has it replaced, not doubled. 0.1 comes back with 17 significant
  // digits, enough to read the same double again.
  const struct {
    std::string text, written;
  } cases[] = {
      {R"({ "type" : "transfer", "sent": 1024, "total": 262144 })",
       R"({"port":"4","sent":1024,"total":262144,"type":"transfer"})"},
      {R"({"b":[true,false,null,-0.5,1e3],"a":{"z":1,"y":"q\"\\\n\u00e9"}})",
       "{\"a\":{\"y\":" + JsonString("q\"\\\n\u00e9") + R"(,"z":1},"b":[true,false,null,-0.5,1000],"port":"4"})"},
      {R"({"port":"9","x":0.1})", R"({"port":"4","x":0.10000000000000001})"},
      {"{}", R"({"port":"4"})"},
  };
  for (const auto& c : cases) {
    std::optional<JsonValue> read = JsonValue::Parse(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    // A reference, so setText changes the value held in the optional itself.
    JsonValue& v = *read;
    v.setText("port", "4");
    EXPECT_EQ(v.toJson(), c.written) << c.text;
    // What was written must itself be valid JSON, whatever the expected text says.
    EXPECT_TRUE(JsonValue::Parse(v.toJson()).has_value()) << c.text;
  }
}

TEST(JsonValue, ReadsValidJsonAndRefusesTheRest) {
  // The refused texts cover a trailing comma, a missing colon, an unclosed array, a raw line break
  // inside a string, an escape JSON does not have, and a second value after the first.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"(  {"s":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}  )", true},
      {"-0.5e+3", true},
      {"[]", true},
      {"", false},
      {"not json", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"(["a")", false},
      {"01x", false},
      {R"("line
break")", false},
      {R"("\ud800")", false},   // a lone surrogate
      {R"("\x41")", false},
      {R"({"a":1} {"b":2})", false},
      {std::string(100, '['), false},  // deeper than any line of ours
  };
  for (const auto& c : cases) EXPECT_EQ(JsonValue::Parse(c.text).has_value(), c.valid) << c.text;

  const JsonValue v = *JsonValue::Parse(R"({"n":42,"x":2.5,"s":"\u00e9\ud83d\ude00","a":[1,"two"]})");
  // The argument of toInteger is what comes back when the value is no whole number: -1 for 2.5,
  // and 7 for a string.
  EXPECT_EQ(v["n"].toInteger(-1), 42);
  EXPECT_EQ(v["x"].toInteger(-1), -1);  // not a whole number
  // The surrogate pair d83d de00 joins into the single character U+1F600, four bytes in UTF-8, not
  // two characters of three bytes.
  EXPECT_EQ(v["s"].toString(), "\xc3\xa9\xf0\x9f\x98\x80");
  ASSERT_EQ(v["a"].elements().size(), 2u);
  EXPECT_EQ(v["a"].elements()[1].toString(), "two");
  // A member that is not there reads as an empty text, so callers need no check of their own
  // before asking.
  EXPECT_TRUE(v["missing"].toString().empty());
  EXPECT_EQ(v["s"].toInteger(7), 7);
}

TEST(JsonValue, IsoTimesReadBackAsWritten) {
  // The epoch itself, a leap day (2000-02-29), an ordinary time with milliseconds, and the last
  // millisecond of 2099.
  for (const int64_t ms : {int64_t{0}, int64_t{951782400123}, int64_t{1798287241123}, int64_t{4102444799999}})
    EXPECT_EQ(ParseIsoTime(IsoUtc(ms)), ms) << IsoUtc(ms);
  // The offset is taken off the local time: 13:14:01 at +01:00 is 12:14:01 UTC, and 11:44:01 at
  // -00:30 is the same moment. The fraction may be left out.
  EXPECT_EQ(ParseIsoTime("2026-12-21T13:14:01+01:00"), ParseIsoTime("2026-12-21T12:14:01.000Z"));
  EXPECT_EQ(ParseIsoTime("2026-12-21T11:44:01-00:30"), ParseIsoTime("2026-12-21T12:14:01Z"));
  // A time without a zone is refused, and so are hour 24, a fraction of two digits and text after
  // the Z.
  for (const char* bad : {"", "yesterday", "2026-12-21", "2026-12-21T12:14:01", "2026-13-21T12:14:01Z",
                          "2026-12-21T24:00:00Z", "2026-12-21T12:14:01.12Z", "2026-12-21T12:14:01Zx"})
    EXPECT_FALSE(ParseIsoTime(bad).has_value()) << bad;
}

TEST(EventStream, EachEventIsOneLineOfJsonThatReadsBack) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EventStream stream(f);
  // The line break and the control character must leave the stream escaped; a raw line break would
  // split the note into two lines.
  const std::string text = "a \"quoted\"\nline\tand \xc3\xa9 and \x01";
  stream.note(text);
  BurnReport burn;
  burn.running = true;
  burn.attempt = 2;
  burn.percent = 41.7;
  burn.toolLines = {"Burning flash..", "x\"y"};
  stream.burnProgress(burn);
  stream.end(130, {});
  // C requires a reposition between writing and reading the same FILE*; rewind also flushes what
  // is still buffered.
  std::rewind(f);
  std::string all;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);

  std::vector<JsonValue> events;
  size_t at = 0;
  // Only text closed by a newline counts as an event, so an unterminated last line would be
  // missing from the count below.
  for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::optional<JsonValue> v = JsonValue::Parse(all.substr(at, nl - at));
    ASSERT_TRUE(v && v->isObject()) << all.substr(at, nl - at);
    events.push_back(*v);
  }
  ASSERT_EQ(events.size(), 3u) << all;
  for (const JsonValue& e : events) {
    EXPECT_EQ(e["schema"].toInteger(), kEventSchema);
    EXPECT_TRUE(ParseIsoTime(e["time"].toString()).has_value()) << e["time"].toString();
  }
  EXPECT_EQ(events[0]["type"].toString(), "note");
  EXPECT_EQ(events[0]["text"].toString(), text);
  // 41.7 is written as the whole number 41; a fraction would make toInteger return -1.
  EXPECT_EQ(events[1]["percent"].toInteger(-1), 41);
  EXPECT_EQ(events[1]["seconds_left"].type(), JsonValue::Type::Null);
  EXPECT_TRUE(events[1]["running"].toBool());
  ASSERT_EQ(events[1]["tool_lines"].elements().size(), 2u);
  EXPECT_EQ(events[1]["tool_lines"].elements()[1].toString(), "x\"y");
  EXPECT_EQ(events[2]["status"].toInteger(), 130);
}

}  // namespace
}  // namespace upg::console
