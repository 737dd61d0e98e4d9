// The one JSON module every writer and reader goes through: any bytes in,
// valid UTF-8 without a raw control character out; strict JSON read back.
#include "upgrader/common/json.h"

#include <gtest/gtest.h>

#include <string>

#include "upgrader/common/iso_time.h"

namespace upg::json {
namespace {

TEST(Json, TextsOfAnyBytesAreWrittenAsValidUtf8WithoutControlBytes) {
  const struct {
    const char* name;
    std::string text, written;
  } cases[] = {
      {"quotes and backslashes", "a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"line ends, a tab, a control byte", "line\r\nnext\t\x01", R"("line\r\nnext\t\u0001")"},
      {"a tool line holding ESC", "\x1b[2KBurning flash..", R"("\u001b[2KBurning flash..")"},
      {"DEL", "rub\x7fout", R"("rub\u007fout")"},
      {"UTF-8 as it is", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are no UTF-8 become the Latin-1 characters they would be.
      {"a Latin-1 file name", "M\xfcller", "\"M\xc3\xbcller\""},
      {"a list path holding 0xFF", "/media/usb/\xff/upgrade.txt", "\"/media/usb/\xc3\xbf/upgrade.txt\""},
      // 0xFF (and 0xF5 to 0xFE) start no sequence, whatever follows them.
      {"0xFF before continuation bytes", "\xff\x80\x80", "\"\xc3\xbf\xc2\x80\xc2\x80\""},
      {"a cut sequence", "\xe2\x82", "\"\xc3\xa2\xc2\x82\""},
      {"an overlong form", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
      {"a surrogate", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Line(Value(c.text)), c.written);
    // Inside an array and an object, as a member's name too, and in the
    // indented form: the same text.
    EXPECT_EQ(Line(Value::array({c.text})), "[" + c.written + "]");
    EXPECT_EQ(Line(OrderedValue{{c.text, c.text}}), "{" + c.written + ":" + c.written + "}");
    EXPECT_EQ(Indented(Value{{"k", c.text}}), "{\n    \"k\": " + c.written + "\n}");
    // And it reads back as the UTF-8 it stands for.
    const std::optional<Value> back = Parse(c.written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get<std::string>(), ValidUtf8(c.text));
  }
}

TEST(Json, MembersAreWrittenSortedOrInTheOrderSet) {
  const Value sorted = {{"type", "transfer"}, {"total", 262144}, {"sent", 1024}, {"port", nullptr}};
  EXPECT_EQ(Line(sorted), R"({"port":null,"sent":1024,"total":262144,"type":"transfer"})");
  OrderedValue ordered;
  ordered["schema"] = 1;
  ordered["start"] = "x";
  ordered["port"] = NumberOrNull(std::optional<int>());
  ordered["images"] = OrderedValue::array({OrderedValue{{"role", "uP"}, {"size", uint64_t{262144}}}});
  ordered["error"] = TextOrNull("");
  ordered["detail"] = TextOrNull("d");
  EXPECT_EQ(Line(ordered),
            R"({"schema":1,"start":"x","port":null,"images":[{"role":"uP","size":262144}],"error":null,"detail":"d"})");
  const Value report = {{"list", "l"}, {"ports", Value::array({Value{{"port", 3}}})}, {"status", nullptr},
                        {"empty", Value::array()}};
  EXPECT_EQ(Indented(report), "{\n    \"empty\": [],\n    \"list\": \"l\",\n    \"ports\": [\n        {\n"
                              "            \"port\": 3\n        }\n    ],\n    \"status\": null\n}");
}

// A value read and written back (a fleet's port event with its port
// added): compact, members in the order of their names.
TEST(Json, AValueReadWritesBackAsOneSortedLine) {
  const struct {
    std::string text, written;
  } cases[] = {
      {R"({ "type" : "transfer", "sent": 1024, "total": 262144 })",
       R"({"port":"4","sent":1024,"total":262144,"type":"transfer"})"},
      {R"({"b":[true,false,null,-0.5,1000],"a":{"z":1,"y":"q\"\\\n\u00e9\u007f"}})",
       R"({"a":{"y":"q\"\\\n)" "\xc3\xa9" R"(\u007f","z":1},"b":[true,false,null,-0.5,1000],"port":"4"})"},
      {R"({"port":"9","x":0.1})", R"({"port":"4","x":0.1})"},
      {"{}", R"({"port":"4"})"},
  };
  for (const auto& c : cases) {
    std::optional<Value> read = Parse(c.text);
    ASSERT_TRUE(read && read->is_object()) << c.text;
    (*read)["port"] = "4";
    EXPECT_EQ(Line(*read), c.written) << c.text;
  }
}

TEST(Json, ReadsValidJsonAndRefusesTheRest) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"(  {"s":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}  )", true},
      {"-0.5e+3", true},
      {"[]", true},
      {nested(kMaxDepth + 1), true},  // the outermost and kMaxDepth within it
      {"", false},
      {"not json", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"(["a")", false},
      {"01x", false},
      {R"("line
break")", false},
      {R"("\ud800")", false},  // a lone surrogate
      {R"("\x41")", false},
      {"\"M\xfcller\"", false},  // no UTF-8
      {R"({"a":1} {"b":2})", false},
      {nested(kMaxDepth + 2), false},  // deeper than any text of ours
      {std::string(100000, '[') + std::string(100000, ']'), false},
      {std::string(100, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).has_value(), c.valid) << c.text.substr(0, 80);

  const Value v = *Parse(R"({"n":42,"x":2.5,"w":3.0,"big":18446744073709551615,"s":"\u00e9\ud83d\ude00","a":[1,"two"]})");
  EXPECT_EQ(IntegerOf(v, "n"), 42);
  EXPECT_EQ(IntegerOf(v, "w"), 3);
  EXPECT_FALSE(IntegerOf(v, "x"));    // not a whole number
  EXPECT_FALSE(IntegerOf(v, "big"));  // beyond what the readers hold
  EXPECT_FALSE(IntegerOf(v, "s"));
  EXPECT_EQ(NumberOf(v, "x"), 2.5);
  EXPECT_FALSE(NumberOf(v, "s"));
  EXPECT_EQ(TextOf(v, "s"), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(TextOf(v, "n"), "");
  EXPECT_EQ(TextOf(v, "missing"), "");
  EXPECT_TRUE(MemberOf(v, "missing").is_null());
  EXPECT_EQ(MemberOf(v, "a").size(), 2u);
  // What is no object has no members.
  EXPECT_EQ(TextOf(MemberOf(v, "a"), "two"), "");
  EXPECT_FALSE(IntegerOf(Value(5), "n"));
}

TEST(IsoTime, TimesReadBackAsWritten) {
  EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoUtc(1'797'854'400'123), "2026-12-21T12:00:00.123Z");
  EXPECT_EQ(IsoUtc(951'825'599'999), "2000-02-29T11:59:59.999Z");
  EXPECT_EQ(IsoUtc(4'107'542'400'000), "2100-03-01T00:00:00.000Z");
  for (const int64_t ms : {int64_t{0}, int64_t{951782400123}, int64_t{1798287241123}, int64_t{4102444799999}})
    EXPECT_EQ(ParseIsoTime(IsoUtc(ms)), ms) << IsoUtc(ms);
  EXPECT_EQ(ParseIsoTime("2026-12-21T13:14:01+01:00"), ParseIsoTime("2026-12-21T12:14:01.000Z"));
  EXPECT_EQ(ParseIsoTime("2026-12-21T11:44:01-00:30"), ParseIsoTime("2026-12-21T12:14:01Z"));
  for (const char* bad : {"", "yesterday", "2026-12-21", "2026-12-21T12:14:01", "2026-13-21T12:14:01Z",
                          "2026-12-21T24:00:00Z", "2026-12-21T12:14:01.12Z", "2026-12-21T12:14:01Zx"})
    EXPECT_FALSE(ParseIsoTime(bad).has_value()) << bad;
}

}  // namespace
}  // namespace upg::json
