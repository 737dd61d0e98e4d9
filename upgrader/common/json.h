// Every JSON text the upgrader writes or reads: the lines of history.jsonl,
// the events of --events (and of a fleet's ports, passed on with their
// port), the fleet's report. The values are those of Debian's header-only
// nlohmann-json; this module adds the one way each text is written and the
// one way each is read, so every writer and reader keeps the same rules:
// - any bytes may go in: a string that is no UTF-8 (a list path of a
//   Latin-1 file system, a cut tool line) has each byte that does not start
//   a whole, shortest-form sequence taken as the Latin-1 character of that
//   value, so the text stays valid JSON and says what was there;
// - what comes out carries no raw control character: those below 0x20 and
//   DEL (0x7F) are escaped, so a line shown on a terminal cannot move its
//   cursor or change its colours;
// - a text read is one JSON value with only blanks around it, nested no
//   deeper than any text of ours (kMaxDepth); anything else is no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace upg::json {

// An object whose members are written in the order of their names.
using Value = nlohmann::json;
// An object whose members are written in the order they were set.
using OrderedValue = nlohmann::ordered_json;

// The deepest nesting a text read may have: arrays and objects within
// arrays and objects.
inline constexpr int kMaxDepth = 64;

// `bytes` as UTF-8: whole, shortest-form sequences as they are, every
// other byte the Latin-1 character of its value.
std::string ValidUtf8(const std::string& bytes);

// The value as compact JSON on one line, without a line end.
std::string Line(const Value& value);
std::string Line(const OrderedValue& value);
// The value with each member and element on its own line, four blanks
// deeper than its container, without a line end.
std::string Indented(const Value& value);

// `text` as one JSON value; nothing when it is not valid JSON or nests
// deeper than kMaxDepth.
std::optional<Value> Parse(const std::string& text);

// A string, or null for an empty text ("not known").
Value TextOrNull(const std::string& text);
// A number, or null for nothing.
template <class Number>
Value NumberOrNull(const std::optional<Number>& n) {
  return n ? Value(*n) : Value();
}

// The member `key` of an object: a string's text; empty when `object` is
// no object or the member is absent or no string.
std::string TextOf(const Value& object, const char* key);
// The member `key` of an object: a whole number that fits; nothing for
// anything else.
std::optional<int64_t> IntegerOf(const Value& object, const char* key);
// The member `key` of an object: any number; nothing for anything else.
std::optional<double> NumberOf(const Value& object, const char* key);
// The member `key` of an object; a null value when absent.
const Value& MemberOf(const Value& object, const char* key);

}  // namespace upg::json
