#include "upgrader/upgrade/history.h"

#include <cstdio>
#include <set>
#include <string_view>

#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/text.h"
#include "upgrader/upgrade/upgrade.h"

namespace upg {

namespace {

constexpr const char* kLogFile = "log.txt";
// Room for a log beyond what a burn of the image is expected to write;
// a log larger still is not read into memory and leaves the count unknown.
constexpr uint64_t kLogSlackBytes = 16'000'000;

// The outcome a history line keeps of an upgrade's result: one still
// running when its line is written failed; nothing when none ran.
std::optional<UpgradeResult> RecordedOutcome(UpgradeResult result) {
  switch (result) {
    case UpgradeResult::Completed:
    case UpgradeResult::Refused:
    case UpgradeResult::Stopped:
    case UpgradeResult::Failed: return result;
    case UpgradeResult::Running: return UpgradeResult::Failed;
    case UpgradeResult::NotStarted:
    case UpgradeResult::Declined: break;
  }
  return std::nullopt;
}

const char* VerifyName(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Data: return "data";
    case VerifyMode::Checksum: return "checksum";
    case VerifyMode::None: break;
  }
  return "none";
}

// The image's name as the list gave it: its path without the list's folder.
std::string ListedName(const std::string& list, const std::string& path) {
  const std::string trimmed = TrimSpaces(list);
  const size_t slash = trimmed.find_last_of(kPathSeparator);
  const std::string folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
  if (!folder.empty() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  return path;
}

HistoryImage ImageOf(const char* role, const std::string& list, const ValidatedImage& image) {
  return {role, ListedName(list, image.path), image.size, Sha256Hex(image.digest)};
}

// Appends `"key":` and `value` (already JSON) to `out`, with a comma first
// unless it is the first field.
void Field(std::string& out, const char* key, const std::string& value) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
  out += value;
}

std::string TextOrNull(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

std::string ImagesJson(const std::vector<HistoryImage>& images) {
  std::string out = "[";
  for (const HistoryImage& i : images) {
    std::string o = "{";
    Field(o, "role", JsonString(i.role));
    Field(o, "name", JsonString(i.name));
    Field(o, "size", std::to_string(i.size));
    Field(o, "sha256", JsonString(i.sha256));
    if (out.size() > 1) out += ',';
    out += o + "}";
  }
  return out + "]";
}

// A log line's text after its label ("Command: ", "Response: "), or
// nothing when it is not such a line.
std::optional<std::string_view> After(std::string_view line, std::string_view label) {
  if (line.substr(0, label.size()) != label) return std::nullopt;
  return line.substr(label.size());
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::string IsoUtc(int64_t ms) {
  int64_t days = ms / 86'400'000, rest = ms % 86'400'000;
  if (rest < 0) rest += 86'400'000, --days;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3'600'000),
                static_cast<long long>(rest / 60'000 % 60), static_cast<long long>(rest / 1000 % 60),
                static_cast<long long>(rest % 1000));
  return buf;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  auto latin1 = [&out](unsigned char c) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A whole, shortest-form UTF-8 sequence passes as it is.
      const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool whole = n > 0 && i + n <= text.size();
      for (size_t k = 1; whole && k < n; ++k)
        whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (whole && n == 3) {
        const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
        whole = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
      }
      if (whole && n == 4) {
        const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
        whole = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);  // overlong, beyond U+10FFFF
      }
      if (whole) {
        out.append(text, i, n);
        i += n - 1;
      } else {
        latin1(c);
      }
    }
  }
  return out + "\"";
}

std::string HistoryLine(const HistoryRecord& r) {
  std::string o = "{";
  Field(o, "schema", std::to_string(kHistorySchema));
  Field(o, "start", JsonString(IsoUtc(r.startMs)));
  Field(o, "end", JsonString(IsoUtc(r.endMs)));
  Field(o, "front_end", JsonString(r.frontEnd));
  Field(o, "port", r.port > 0 ? std::to_string(r.port) : "null");
  Field(o, "device", TextOrNull(r.device));
  Field(o, "model", TextOrNull(r.model));
  Field(o, "list", TextOrNull(r.list));
  Field(o, "images", ImagesJson(r.images));
  Field(o, "verify", TextOrNull(r.verify));
  Field(o, "tool_attempts", std::to_string(r.toolAttempts));
  Field(o, "frames_repeated", r.framesRepeated ? std::to_string(*r.framesRepeated) : "null");
  Field(o, "outcome", JsonString(ResultName(r.outcome)));
  Field(o, "error", TextOrNull(r.error));
  Field(o, "detail", TextOrNull(r.detail));
  return o + "}\n";
}

std::optional<HistoryRecord> HistoryOf(UpgradeSequence& app, int64_t startMs) {
  const std::optional<UpgradeResult> outcome = RecordedOutcome(app.outcome.result);
  if (!outcome) return std::nullopt;
  HistoryRecord r;
  r.startMs = startMs;
  r.endMs = app.host.shell.utcMilliseconds();
  r.frontEnd = app.host.shell.frontEndName();
  // The port as the upgrade opened it; one refused before it opened the
  // port names the number it would have used, and no device.
  r.port = app.record.port > 0 ? app.record.port : app.host.comm.commPort();
  r.device = app.record.device;
  r.model = app.record.model;
  r.list = app.record.list;
  if (!app.validatedUp.path.empty()) r.images.push_back(ImageOf("uP", r.list, app.validatedUp));
  if (!app.validatedScaler.path.empty())
    r.images.push_back(ImageOf("scaler", r.list, app.validatedScaler));
  r.verify = VerifyName(app.verifyBurn);
  r.toolAttempts = app.toolRuns.attempts;
  if (app.toolRuns.everyLogCounted) r.framesRepeated = app.toolRuns.framesRepeated;
  r.outcome = *outcome;
  r.error = app.outcome.error;
  r.detail = app.outcome.detail;
  return r;
}

std::string AppendHistory(UpgradeSequence& app, int64_t startMs) {
  const std::optional<HistoryRecord> record = HistoryOf(app, startMs);
  if (!record) return {};
  try {
    return app.host.fs.appendWorkingFile(app.host.shell.dataFolder(), kHistoryFile,
                                         HistoryLine(*record));
  } catch (const std::exception& e) {
    return e.what();
  }
}

void UpgradeSequence::NotePortOpened() {
  record.port = host.comm.commPort();
  record.device = host.comm.devicePath();
}

void UpgradeSequence::KeepHistory() {
  record.historyProblem = AppendHistory(*this, upgradeStartMs);
  if (record.historyProblem.empty()) return;
  const std::string said = HistoryNotKeptMessage(host.shell.dataFolder() + kPathSeparator + kHistoryFile, record.historyProblem);
  // Said after the run's own result, which stays its verdict: in the
  // status text, as an event, and in a box of its own (the window shows
  // no status bar; the console prints the event).
  form2.StatusBar1.simpleText = JoinStatus(form2.StatusBar1.simpleText, said);
  events().historyNotKept(said);
  host.messages.show(said, kTitle, MsgIcon::Error, MsgButtons::Ok);
}

int CountRepeatedFrames(const std::string& log) {
  // Frames whose last sending has no response yet.
  std::set<std::string_view> unanswered;
  std::optional<std::string_view> last;  // the latest frame sent
  int repeated = 0;
  std::string_view rest(log);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (std::optional<std::string_view> frame = After(line, "Command: ")) {
      const std::string_view code = frame->substr(0, 4);
      last.reset();
      // The probes, and the two commands whose response is never awaited.
      if (code == "050e" || code == "0504" || code == "0503") continue;
      if (unanswered.count(*frame)) ++repeated;
      unanswered.insert(*frame);
      last = frame;
    } else if (After(line, "Response: ") && last) {
      unanswered.erase(*last);
      last.reset();
    }
  }
  return repeated;
}

void CountToolRunLog(UpgradeSequence& app) {
  const uint64_t image = app.gScalerSize > 0 ? static_cast<uint64_t>(app.gScalerSize) : 0;
  const uint64_t cap = 2 * ExpectedLogBytes(image, app.verifyBurn == VerifyMode::Checksum,
                                            app.verifyBurn == VerifyMode::Data) +
                       kLogSlackBytes;
  FileRead log;
  try {
    log = app.host.fs.readWorkingFile(app.host.shell.dataFolder(), kLogFile, cap, false);
  } catch (const std::exception&) {
    log.result = FileRead::Result::Unreadable;
  }
  if (log.result == FileRead::Result::Read)
    app.toolRuns.framesRepeated += CountRepeatedFrames(log.bytes);
  else
    app.toolRuns.everyLogCounted = false;
}

std::string UpgradeSequence::LineTrouble() {
  std::optional<int> repeated;
  if (toolRuns.attempts > 0 && toolRuns.everyLogCounted) repeated = toolRuns.framesRepeated;
  return LineTroubleNote(host.comm.lineErrors(), repeated);
}

}  // namespace upg
