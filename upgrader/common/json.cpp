#include "upgrader/common/json.h"

#include <cmath>
#include <limits>

#include "upgrader/common/text.h"

namespace upg::json {
namespace {

// The value with every string and member name made valid UTF-8.
template <class Json>
Json Mapped(const Json& v) {
  if (v.is_string()) return Json(ValidUtf8(v.template get_ref<const std::string&>()));
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(Mapped(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[ValidUtf8(it.key())] = Mapped(it.value());
    return out;
  }
  return v;
}

// DEL as the escape the control characters below it get. A raw 0x7F can
// stand only inside a string: JSON's own characters are printable ASCII
// and no byte of a UTF-8 sequence of two or more bytes is below 0x80.
std::string WithDelEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\x7f')
      out += "\\u007f";
    else
      out += c;
  }
  return out;
}

template <class Json>
std::string Written(const Json& value, int indent) {
  return WithDelEscaped(Mapped(value).dump(indent, ' ', false, Json::error_handler_t::strict));
}

}  // namespace

std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t n = Utf8SequenceAt(bytes, i)) {
      out.append(bytes, i, n);
      i += n - 1;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Line(const Value& value) { return Written(value, -1); }
std::string Line(const OrderedValue& value) { return Written(value, -1); }
std::string Indented(const Value& value) { return Written(value, 4); }

std::optional<Value> Parse(const std::string& text) {
  bool tooDeep = false;
  const Value::parser_callback_t depthKept = [&tooDeep](int depth, Value::parse_event_t event, Value&) {
    const bool opens = event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start;
    if (opens && depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  Value v = Value::parse(text, depthKept, /*allow_exceptions=*/false);
  if (tooDeep || v.is_discarded()) return std::nullopt;
  return v;
}

Value TextOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

const Value& MemberOf(const Value& object, const char* key) {
  static const Value kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string TextOf(const Value& object, const char* key) {
  const Value& m = MemberOf(object, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

std::optional<int64_t> IntegerOf(const Value& object, const char* key) {
  const Value& m = MemberOf(object, key);
  if (m.is_number_unsigned()) {
    const uint64_t n = m.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (m.is_number_integer()) return m.get<int64_t>();
  if (m.is_number_float()) {
    // A whole number written with a fraction or an exponent, within the
    // range a double holds exactly.
    const double d = m.get<double>();
    if (std::floor(d) == d && std::fabs(d) <= 9.0e15) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> NumberOf(const Value& object, const char* key) {
  const Value& m = MemberOf(object, key);
  if (!m.is_number()) return std::nullopt;
  return m.get<double>();
}

}  // namespace upg::json
