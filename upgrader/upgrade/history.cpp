#include "upgrader/upgrade/history.h"

#include <set>
#include <string_view>

#include "upgrader/common/iso_time.h"
#include "upgrader/common/json.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/common/text.h"
#include "upgrader/upgrade/upgrade.h"

namespace upg {

namespace {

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
  // The folder keeps its trailing separator, so a folder whose name merely begins alike does not
  // match. With '/' as separator, list "/up/v2/list.txt" gives "/up/v2/", and image
  // "/up/v2/fw/a.bin" becomes "fw/a.bin". An image elsewhere, or a list without a folder, keeps
  // the whole path.
  const std::string trimmed = TrimSpaces(list);
  const size_t slash = trimmed.find_last_of(kPathSeparator);
  const std::string folder = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
  if (!folder.empty() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  return path;
}

HistoryImage ImageOf(const char* role, const std::string& list, const ValidatedImage& image) {
  return {role, ListedName(list, image.path), image.size, Sha256Hex(image.digest)};
}

// A log line's text after its label ("Command: ", "Response: "), or
// nothing when it is not such a line.
std::optional<std::string_view> After(std::string_view line, std::string_view label) {
  if (line.substr(0, label.size()) != label) return std::nullopt;
  return line.substr(label.size());
}

}  // namespace

std::string HistoryLine(const HistoryRecord& r) {
  json::OrderedValue images = json::OrderedValue::array();
  for (const HistoryImage& i : r.images)
    images.push_back({{"role", i.role}, {"name", i.name}, {"size", i.size}, {"sha256", i.sha256}});
  json::OrderedValue o;
  o["schema"] = kHistorySchema;
  o["start"] = IsoUtc(r.startMs);
  o["end"] = IsoUtc(r.endMs);
  o["front_end"] = r.frontEnd;
  o["port"] = json::NumberOrNull(r.port > 0 ? std::optional<int>(r.port) : std::nullopt);
  o["device"] = json::TextOrNull(r.device);
  o["model"] = json::TextOrNull(r.model);
  o["list"] = json::TextOrNull(r.list);
  o["images"] = std::move(images);
  o["verify"] = json::TextOrNull(r.verify);
  o["tool_attempts"] = r.toolAttempts;
  o["frames_repeated"] = json::NumberOrNull(r.framesRepeated);
  o["outcome"] = ResultName(r.outcome);
  o["error"] = json::TextOrNull(r.error);
  o["detail"] = json::TextOrNull(r.detail);
  return json::Line(o) + "\n";
}

std::optional<HistoryRecord> HistoryOf(UpgradeSequence& app, int64_t startMs) {
  const std::optional<UpgradeResult> outcome = RecordedOutcome(app.outcome.result);
  if (!outcome) return std::nullopt;
  HistoryRecord r;
  r.startMs = startMs;
  r.endMs = app.host.shell.utcMilliseconds();
  r.frontEnd = app.host.shell.frontEndName();
  // The port as it was last opened (by the upgrade itself once it got
  // that far) and the device that opening led to.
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

void RepeatedFrameCount::feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    partial_.append(piece.substr(0, nl));
    line(partial_);
    partial_.clear();
    piece.remove_prefix(nl + 1);
  }
}

int RepeatedFrameCount::finish() {
  if (!partial_.empty()) line(partial_);
  partial_.clear();
  return repeated_;
}

void RepeatedFrameCount::line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (std::optional<std::string_view> frame = After(line, "Command: ")) {
    const std::string_view code = frame->substr(0, 4);
    last_.reset();
    // The probes, and the two commands whose response is never awaited.
    if (code == "050e" || code == "0504" || code == "0503") return;
    std::string sent(*frame);
    if (unanswered_.count(sent)) ++repeated_;
    unanswered_.insert(sent);
    last_ = std::move(sent);
  } else if (After(line, "Response: ") && last_) {
    unanswered_.erase(*last_);
    last_.reset();
  }
}

int CountRepeatedFrames(const std::string& log) {
  RepeatedFrameCount count;
  count.feed(log);
  return count.finish();
}

void CountToolRunLog(UpgradeSequence& app) {
  const uint64_t image = app.gScalerSize > 0 ? static_cast<uint64_t>(app.gScalerSize) : 0;
  const uint64_t cap = 2 * ExpectedLogBytes(image, app.verifyBurn) + kLogSlackBytes;
  // Counted as it is read: a burn's log runs to several times the image.
  RepeatedFrameCount count;
  FileRead log;
  try {
    log = app.host.fs.scanWorkingFile(app.host.shell.dataFolder(), kLogFile, cap,
                                      [&](std::string_view piece) { count.feed(piece); });
  } catch (const std::exception&) {
    log.result = FileRead::Result::Unreadable;
  }
  if (log.result == FileRead::Result::Read)
    app.toolRuns.framesRepeated += count.finish();
  else
    app.toolRuns.everyLogCounted = false;
}

std::string UpgradeSequence::LineTrouble() {
  std::optional<int> repeated;
  // Without a tool run the count stays unknown, so the note is not given a 0 that no log supports.
  if (toolRuns.attempts > 0 && toolRuns.everyLogCounted) repeated = toolRuns.framesRepeated;
  return LineTroubleNote(host.comm.lineErrors(), repeated);
}

}  // namespace upg
