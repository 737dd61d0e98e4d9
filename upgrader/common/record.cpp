/*
 * Judges how a tool run ended and whether an upgrade may start, and cleans text that came from
 * outside. Both judgements test their facts in a fixed order and the first problem found is the
 * answer, so reordering the tests changes results. The functions keep no state between calls.
 */
#include "upgrader/common/record.h"

#include <cctype>
#include <cstdio>

#include "upgrader/common/text.h"

namespace upg {

ToolVerdict JudgeToolRun(std::optional<int> status, bool logClosed, bool deviceHungUp) {
  // Tested first, so a hang-up outranks even status 0 with a closed log.
  if (deviceHungUp) return ToolVerdict::DeviceHungUp;
  if (!status) return ToolVerdict::NoStatus;
  if (*status != 0) return ToolVerdict::ToolFailed;
  return logClosed ? ToolVerdict::Burned : ToolVerdict::LogNotClosed;
}

Readiness ReadinessOf(const UpgradeRecord& record, bool portOpen) {
  if (!portOpen) return Readiness::PortClosed;
  if (record.projectorState == Readiness::ProjectorFailed) return Readiness::ProjectorFailed;
  // ModelMismatch and NotChecked show only once the list is Ready; with NoList the answer is
  // NoList.
  if (record.listState != Readiness::Ready) return record.listState;
  return record.projectorState;
}

std::string ModelToken(const std::string& answer) {
  const size_t at = answer.find("QM");
  if (at == std::string::npos) return {};
  size_t end = at;
  // The cast keeps bytes from 0x80 up from reaching isalnum as negative values, which is
  // undefined.
  while (end < answer.size() && (std::isalnum(static_cast<unsigned char>(answer[end])) ||
                                 answer[end] == '-' || answer[end] == '_' || answer[end] == '.'))
    ++end;
  return answer.substr(at, end - at);
}

namespace {

// The length of the whole, shortest-form UTF-8 character at `i` that is
// no C1 control; 0 when there is none.
size_t PrintableUtf8At(const std::string& s, size_t i) {
  const size_t n = Utf8SequenceAt(s, i);
  // Zero makes TerminalSafe escape both bytes: C2 9B comes out as \xc2\x9b.
  if (n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
    return 0;  // U+0080 to U+009F
  return n;
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t n = c >= 0x80 ? PrintableUtf8At(text, i) : 0; n > 0) {
      out.append(text, i, n);
      // The loop's own ++i steps past the last byte.
      i += n - 1;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

}  // namespace upg
