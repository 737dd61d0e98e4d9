/*
 * Parses JSON text into JsonValue trees, writes them back as compact JSON, and turns ISO times
 * into milliseconds. JsonValue::Parse runs a JsonParser over the whole text; its methods share one
 * position, at_, which moves forward only, and each returns false at the first error, which ends
 * the parse. They fill the private fields of a fresh JsonValue directly, so the accessors can rely
 * on type_ agreeing with the field that was filled. ParseIsoTime works on its own, checking the
 * fixed positions of the text before it does any arithmetic.
 */
#include "upgrader/console/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "upgrader/upgrade/history.h"

namespace upg::console {

// A recursive-descent reader of RFC 8259 JSON, nested at most kMaxDepth.
class JsonParser {
 public:
  // Only a reference is kept, so the text must outlive the parser; Parse uses it within one
  // expression.
  explicit JsonParser(const std::string& s) : s_(s) {}

  bool document(JsonValue& v) {
    if (!value(v, 0)) return false;
    blanks();
    // Anything but blanks after the value, as in `{} x`, makes the whole text invalid.
    return at_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  void blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool word(const char* w) {
    const std::string k(w);
    // compare throws when at_ is past the end, so at_ must never exceed the size; at the very end
    // it just finds no match.
    if (s_.compare(at_, k.size(), k) != 0) return false;
    at_ += k.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    // The outermost value has depth 0, so a value at depth 65 is refused. The limit keeps deeply
    // nested input from using up the stack through recursion.
    if (depth > kMaxDepth) return false;
    blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.type_ = JsonValue::Type::String;
      return string(v.text_);
    }
    // A fresh JsonValue is already Null, so nothing needs setting.
    if (word("null")) return true;
    if (word("true") || word("false")) {
      v.type_ = JsonValue::Type::Bool;
      // Looks back at the word just passed: "true" ends in "ue" and "false" in "se".
      v.flag_ = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
      return true;
    }
    // What begins no other kind of value ends here, and number() refuses it when no digit follows
    // the optional minus. This is also how the trailing comma of `[1,]` fails.
    return number(v);
  }

  bool number(JsonValue& v) {
    const size_t from = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    auto digits = [this] {
      const size_t d = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > d;
    };
    if (!digits()) return false;
    // The comma operator steps over the point first; at least one digit must follow, so `1.` is
    // refused.
    if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    v.type_ = JsonValue::Type::Number;
    v.number_ = std::strtod(s_.substr(from, at_ - from).c_str(), nullptr);
    // A number too large for a double, such as 1e999, comes back from strtod as infinity and fails
    // the parse.
    return std::isfinite(v.number_);
  }

  // Appends a code point as one to four bytes: the lead byte carries the top bits and each further
  // byte six more. U+20AC takes the three-byte branch and gives E2 82 AC.
  static void Utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(uint32_t& cp) {
    // Checked once for all four digits, so the loop can index without a test of its own.
    if (at_ + 4 > s_.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[at_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (at_ >= s_.size()) return false;
    const char e = s_[at_++];
    switch (e) {
      case '"': case '\\': case '/': out += e; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp < 0xDC00) {  // a surrogate pair
      uint32_t low = 0;
      // A high half must be followed at once by an escaped low half; a half on its own has no
      // UTF-8 form.
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    Utf8(out, cp);
    return true;
  }

  // Appends to `out`, which callers pass in empty. It returns true only at the closing quote, so a
  // text that ends inside a string fails.
  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes of 0x80 and up would be negative there and be
      // taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
      } else if (!escape(out)) {
        return false;
      }
    }
    return false;
  }

  bool array(JsonValue& v, int depth) {
    v.type_ = JsonValue::Type::Array;
    ++at_;
    blanks();
    // The empty array is taken here because the loop expects a value first.
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      JsonValue e;
      if (!value(e, depth + 1)) return false;
      v.elements_.push_back(std::move(e));
      blanks();
      if (at_ >= s_.size()) return false;
      const char c = s_[at_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool object(JsonValue& v, int depth) {
    v.type_ = JsonValue::Type::Object;
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      blanks();
      std::string key;
      // Tested on every round, so a comma must be followed by another quoted name and `{"a":1,}`
      // fails.
      if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return false;
      blanks();
      if (at_ >= s_.size() || s_[at_++] != ':') return false;
      JsonValue m;
      if (!value(m, depth + 1)) return false;
      // When a name occurs twice, the later value replaces the earlier one.
      v.members_[key] = std::move(m);
      blanks();
      if (at_ >= s_.size()) return false;
      const char c = s_[at_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  const std::string& s_;
  size_t at_ = 0;
};

int64_t JsonValue::toInteger(int64_t def) const {
  // 9.0e15 lies just below 2^53 (9007199254740992), up to which a double holds every whole number
  // exactly. The limit also keeps the cast in range; 1.5 gives `def`.
  if (!isNumber() || std::floor(number_) != number_ || std::fabs(number_) > 9.0e15) return def;
  return static_cast<int64_t>(number_);
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // One shared null for every miss lets lookups be chained through absent members. Values other
  // than objects have no members and end here too.
  static const JsonValue kNull;
  const auto it = members_.find(key);
  return it == members_.end() ? kNull : it->second;
}

std::optional<JsonValue> JsonValue::Parse(const std::string& text) {
  JsonValue v;
  if (!JsonParser(text).document(v)) return std::nullopt;
  return v;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and
  // doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// `n` digits at `at` as a number, or -1.
int Digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> ParseIsoTime(const std::string& t) {
  const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2), h = Digits(t, 11, 2),
            mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
  // The digit tests must come before the t[...] ones: a valid second at 17 proves that the text
  // has at least 19 characters.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 59 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  size_t at = 19;
  int ms = 0;
  if (at < t.size() && t[at] == '.') {
    // Exactly three digits are taken; a fourth is then neither Z nor a sign, and the text is
    // refused.
    if ((ms = Digits(t, at + 1, 3)) < 0) return std::nullopt;
    at += 4;
  }
  int offsetMin = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const int oh = Digits(t, at + 1, 2), om = Digits(t, at + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || t[at + 3] != ':') return std::nullopt;
    offsetMin = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted to reach UTC: 13:14:01+01:00 has offsetMin 60 and gives the same time
  // as 12:14:01Z.
  return ((days * 24 + h) * 60 + mi - offsetMin) * 60'000 + static_cast<int64_t>(s) * 1000 + ms;
}

// Replaces a member of the same name. type_ is not touched, so on a value that is not an object
// toJson would not show the member.
void JsonValue::setText(const std::string& key, const std::string& text) {
  JsonValue v;
  v.type_ = Type::String;
  v.text_ = text;
  members_[key] = std::move(v);
}

std::string JsonValue::toJson() const {
  switch (type_) {
    case Type::Null: return "null";
    case Type::Bool: return flag_ ? "true" : "false";
    case Type::Number: {
      // The same limit as in toInteger, so what reads as a whole number is also written as one:
      // 3.0 becomes 3.
      if (std::floor(number_) == number_ && std::fabs(number_) <= 9.0e15)
        return std::to_string(static_cast<int64_t>(number_));
      char text[32];
      // 17 significant digits are enough for a double to read back as the same value.
      std::snprintf(text, sizeof text, "%.17g", number_);
      return text;
    }
    case Type::String: return JsonString(text_);
    case Type::Array: {
      std::string out = "[";
      // A length above 1 means that an element already follows the bracket, so a comma is due.
      for (const JsonValue& e : elements_) out += (out.size() > 1 ? "," : "") + e.toJson();
      return out + "]";
    }
    case Type::Object: {
      std::string out = "{";
      for (const auto& [key, value] : members_)
        out += (out.size() > 1 ? "," : "") + JsonString(key) + ":" + value.toJson();
      return out + "}";
    }
  }
  return "null";
}

}  // namespace upg::console
