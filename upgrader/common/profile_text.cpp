#include "upgrader/common/profile_text.h"

#include <cstddef>
#include <vector>

namespace upg {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// One line of the text: [begin, end) is its text, next is where the
// following line begins (after CR LF, LF or a lone CR).
struct Line {
  std::size_t begin, end, next;
};

std::size_t BomLength(const std::string& buf) {
  return buf.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

std::vector<Line> SplitLines(const std::string& buf) {
  std::vector<Line> lines;
  std::size_t pos = BomLength(buf);
  while (pos < buf.size()) {
    std::size_t end = pos;
    while (end < buf.size() && buf[end] != '\n' && buf[end] != '\r') ++end;
    std::size_t next = end;
    if (next < buf.size()) {
      if (buf[next] == '\r' && next + 1 < buf.size() && buf[next + 1] == '\n')
        next += 2;
      else
        next += 1;
    }
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

// Where a section and a key stand in the text. Sections that occur more
// than once are read as one; a new key goes into the first of them.
struct Lookup {
  bool sectionFound = false;
  std::size_t insertAfter = 0;  // index of the first matching section's last non-blank line
  bool keyFound = false;
  std::size_t keyLine = 0;
  std::size_t valueBegin = 0;  // first character of the value (after '=' and blanks)
  std::size_t valueEnd = 0;    // end of the value (trailing blanks excluded)
};

Lookup Find(const std::string& buf, const std::vector<Line>& lines, const std::string& section,
            const std::string& key) {
  Lookup r;
  bool inSection = false;      // inside any section of that name
  bool inFirstSection = false; // inside the first one
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& ln = lines[i];
    std::size_t b = ln.begin, e = ln.end;
    while (b < e && IsBlank(buf[b])) ++b;
    while (e > b && IsBlank(buf[e - 1])) --e;
    if (b == e) continue;  // blank line
    if (buf[b] == '[') {
      std::size_t close = e;
      while (close > b + 1 && buf[close - 1] != ']') --close;
      if (close > b + 1) {
        --close;  // the last ']' of the line
        std::string name = TrimBlanks(buf.substr(b + 1, close - b - 1));
        inSection = EqualNoCase(name, section);
        inFirstSection = inSection && !r.sectionFound;
        if (inFirstSection) {
          r.sectionFound = true;
          r.insertAfter = i;
        }
        continue;
      }
    }
    if (inFirstSection) r.insertAfter = i;
    if (!inSection || r.keyFound) continue;
    std::size_t eq = b;
    while (eq < e && buf[eq] != '=') ++eq;
    if (eq == e) continue;
    if (!EqualNoCase(TrimBlanks(buf.substr(b, eq - b)), key)) continue;
    std::size_t vb = eq + 1;
    while (vb < e && IsBlank(buf[vb])) ++vb;
    r.keyFound = true;
    r.keyLine = i;
    r.valueBegin = vb;
    r.valueEnd = e;
  }
  return r;
}

bool HasLineBreakOrNul(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string LineEndOf(const std::string& buf) {
  std::size_t p = buf.find_first_of("\r\n");
  if (p == std::string::npos) return "\r\n";
  if (buf[p] == '\n') return "\n";
  return (p + 1 < buf.size() && buf[p + 1] == '\n') ? "\r\n" : "\r";
}

}  // namespace

std::string CutProfileValue(std::string value) {
  std::size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
  return value;
}

std::string ProfileValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& def) {
  std::vector<Line> lines = SplitLines(text);
  Lookup at = Find(text, lines, TrimBlanks(section), TrimBlanks(key));
  if (!at.keyFound) return CutProfileValue(def);
  return CutProfileValue(text.substr(at.valueBegin, at.valueEnd - at.valueBegin));
}

bool ProfileWriteAllowed(const std::string& section, const std::string& key,
                         const std::string& value) {
  std::string sec = TrimBlanks(section), k = TrimBlanks(key);
  if (sec.empty() || k.empty()) return false;
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
  if (sec.find(']') != std::string::npos || k.find('=') != std::string::npos) return false;
  // A key line that begins with '[' reads as a section header as soon as the
  // line holds a ']' (in the key or the value): the value would be lost and a
  // new section made.
  return k[0] != '[';
}

std::optional<std::string> ProfileTextWithValue(const std::string& text,
                                                const std::string& section,
                                                const std::string& key,
                                                const std::string& value) {
  if (!ProfileWriteAllowed(section, key, value)) return std::nullopt;
  const std::string sec = TrimBlanks(section), k = TrimBlanks(key);
  std::vector<Line> lines = SplitLines(text);
  Lookup at = Find(text, lines, sec, k);
  const std::string eol = LineEndOf(text);
  if (at.keyFound) return text.substr(0, at.valueBegin) + value + text.substr(at.valueEnd);
  if (at.sectionFound) {
    const Line& last = lines[at.insertAfter];
    std::string add = k + "=" + value + eol;
    if (last.next == last.end) add = eol + add;  // that line ends the text without a line end
    return text.substr(0, last.next) + add + text.substr(last.next);
  }
  std::string out = text;
  if (out.size() > BomLength(text)) {
    char lastCh = out.back();
    if (lastCh != '\n' && lastCh != '\r') out += eol;
    out += eol;  // a blank line between sections
  }
  return out + "[" + sec + "]" + eol + k + "=" + value + eol;
}

}  // namespace upg
