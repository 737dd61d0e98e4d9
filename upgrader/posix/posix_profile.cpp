#include "upgrader/common/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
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

// What a caller's 1024-character buffer would hold: up to the first NUL,
// at most kProfileValueMax characters.
std::string AsReturned(std::string v) {
  std::size_t nul = v.find('\0');
  if (nul != std::string::npos) v.resize(nul);
  if (v.size() > kProfileValueMax) v.resize(kProfileValueMax);
  return v;
}

// One line of the file: [begin, end) is its text, next is where the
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

// Where a section and a key stand in the file. Sections that occur more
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

// Whether `file` is a regular file (or a link to one). Anything else that
// stands at the path (a folder, a FIFO, a device, a socket) is no settings
// file: opening a FIFO waits for a writer, and opening a device can act on
// the device.
bool IsRegularFile(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at most `cap` bytes of a regular file; nullopt when there is none
// at the path or it cannot be read. The path is checked before it is
// opened, and the opened file again (without waiting, should a FIFO have
// taken its place in between). `whole` tells whether the file ended within
// the cap.
std::optional<std::string> ReadCapped(const std::string& file, std::size_t cap, bool& whole) {
  if (!IsRegularFile(file)) return std::nullopt;
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string buf(cap + 1, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  whole = got <= cap;
  buf.resize(got <= cap ? got : cap);
  return buf;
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

bool WriteAllFd(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `data` to a new file beside `file` and renames it over `file`.
bool ReplaceFile(const std::string& file, const std::string& data) {
  std::size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (folder.empty()) folder = "/";

  struct stat old {};
  bool hadOld = ::stat(file.c_str(), &old) == 0;

  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    tmp = folder + "/." + base + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = WriteAllFd(fd, data);
  if (ok && hadOld) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file) {
  bool whole = false;
  std::optional<std::string> buf = ReadCapped(file, kProfileFileMax, whole);
  if (!buf) return AsReturned(def);
  std::vector<Line> lines = SplitLines(*buf);
  Lookup at = Find(*buf, lines, TrimBlanks(section), TrimBlanks(key));
  if (!at.keyFound) return AsReturned(def);
  return AsReturned(buf->substr(at.valueBegin, at.valueEnd - at.valueBegin));
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
  std::string sec = TrimBlanks(section), k = TrimBlanks(key);
  if (sec.empty() || k.empty()) return false;
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
  if (sec.find(']') != std::string::npos || k.find('=') != std::string::npos) return false;
  // A key line that begins with '[' reads as a section header as soon as the
  // line holds a ']' (in the key or the value): the value would be lost and a
  // new section made.
  if (k[0] == '[') return false;

  std::string buf;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;  // never written through nor replaced
    bool whole = false;
    std::optional<std::string> read = ReadCapped(file, kProfileFileMax, whole);
    if (!read || !whole) return false;  // unreadable, or too large to rewrite safely
    buf = std::move(*read);
  } else if (errno != ENOENT) {
    return false;
  }

  std::vector<Line> lines = SplitLines(buf);
  Lookup at = Find(buf, lines, sec, k);
  std::string eol = LineEndOf(buf);
  std::string out;
  if (at.keyFound) {
    out = buf.substr(0, at.valueBegin) + value + buf.substr(at.valueEnd);
  } else if (at.sectionFound) {
    const Line& last = lines[at.insertAfter];
    std::string add = k + "=" + value + eol;
    if (last.next == last.end) add = eol + add;  // that line ends the file without a line end
    out = buf.substr(0, last.next) + add + buf.substr(last.next);
  } else {
    out = buf;
    std::size_t bom = BomLength(buf);
    if (out.size() > bom) {
      char lastCh = out.back();
      if (lastCh != '\n' && lastCh != '\r') out += eol;
      out += eol;  // a blank line between sections
    }
    out += "[" + sec + "]" + eol + k + "=" + value + eol;
  }
  return ReplaceFile(file, out);
}

}  // namespace upg
