// JSON read back: a line of history.jsonl, an event of a fleet's port.
// Parsed into plain values, with the accessors the readers need; what is
// not of the type asked for reads as the default given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace upg::console {

class JsonValue {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Type type() const { return type_; }
  bool isString() const { return type_ == Type::String; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isObject() const { return type_ == Type::Object; }

  // The string; empty for any other type.
  const std::string& toString() const { return text_; }
  // A whole number that fits; `def` for anything else.
  int64_t toInteger(int64_t def = 0) const;
  double toDouble(double def = 0) const { return isNumber() ? number_ : def; }
  bool toBool(bool def = false) const { return type_ == Type::Bool ? flag_ : def; }
  // The member `key` of an object; a null value when absent.
  const JsonValue& operator[](const std::string& key) const;
  bool has(const std::string& key) const { return members_.count(key) != 0; }
  // The elements of an array; none for any other type.
  const std::vector<JsonValue>& elements() const { return elements_; }

  // `text` as one JSON value with nothing but blanks around it; nothing
  // when it is not valid JSON.
  static std::optional<JsonValue> Parse(const std::string& text);

  // Sets the member `key` of an object to the string `text`.
  void setText(const std::string& key, const std::string& text);
  // The value as compact JSON on one line, an object's members in the
  // order of their names; a whole number without a fraction.
  std::string toJson() const;

 private:
  friend class JsonParser;
  Type type_ = Type::Null;
  bool flag_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> elements_;
  std::map<std::string, JsonValue> members_;
};

// "2026-12-21T12:14:01.123Z" (or with an offset such as "+01:00", and with
// or without the milliseconds) as milliseconds since 1970-01-01 00:00 UTC.
std::optional<int64_t> ParseIsoTime(const std::string& text);

}  // namespace upg::console
