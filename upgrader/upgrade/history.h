// The upgrade history: one JSON line per upgrade, appended to
// history.jsonl in the folder in use when the upgrade ends (completed,
// failed, refused before anything was sent, or stopped), so that a service
// shop can tell which projector got which software when. A question
// answered No started no upgrade and leaves no line.
//
// The file is only ever appended to, one line in one write, through the
// host's safe open; nothing rewrites or shortens it. Readers take each
// line on its own and pass over one they cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "upgrader/common/outcome.h"

namespace upg {

class UpgradeSequence;

constexpr const char* kHistoryFile = "history.jsonl";
// The version of the line's fields; a reader refuses other versions.
constexpr int kHistorySchema = 1;

struct HistoryImage {
  std::string role;    // "uP" or "scaler"
  std::string name;    // as the list names it
  uint64_t size = 0;   // bytes, as validated
  std::string sha256;  // lower-case hex, as validated
};

// One upgrade. An empty text or a missing number means "not known".
struct HistoryRecord {
  int64_t startMs = 0;  // milliseconds since 1970-01-01 00:00 UTC
  int64_t endMs = 0;
  std::string frontEnd;  // "window", "console", "fleet child", "win32 window"
  int port = 0;          // the COM number; 0: none
  std::string device;    // what that number opened
  std::string model;     // the model the projector reported during the upgrade
  std::string list;      // the upgrade list file
  std::vector<HistoryImage> images;
  std::string verify;    // "none", "checksum" or "data"
  int toolAttempts = 0;  // runs of the ISP tool
  std::optional<int> framesRepeated;  // frames the tool sent again, from its logs
  UpgradeResult outcome = UpgradeResult::Failed;  // Completed, Failed, Refused or Stopped
  std::string error;     // the message that ended it
  std::string detail;    // what was shown beside that message
};

// The tool runs of one upgrade, as the scaler download saw them.
struct ToolRunCount {
  int attempts = 0;
  int framesRepeated = 0;
  bool everyLogCounted = true;  // false: a run's log could not be read
};

// The record of the upgrade that just ended on `app`, begun at `startMs`;
// nothing when no upgrade ran (the question was answered No).
std::optional<HistoryRecord> HistoryOf(UpgradeSequence& app, int64_t startMs);
// The record as one line of JSON, line end included.
std::string HistoryLine(const HistoryRecord& record);
// Appends the record of the upgrade that just ended, if any. A line that
// cannot be written stops nothing; the reason goes to the returned text.
std::string AppendHistory(UpgradeSequence& app, int64_t startMs);

// Frames the ISP tool sent again in the run that left `log`: a command line
// that repeats a frame whose earlier sending had no response line after
// it. The link start's probes are not counted (probing sends them in both
// encodings until the boot loader answers), nor the two commands that
// await no response.
int CountRepeatedFrames(const std::string& log);
// The same count over a log handed in pieces, in order.
class RepeatedFrameCount {
 public:
  void feed(std::string_view piece);
  // The count, once the last piece has been fed.
  int finish();

 private:
  void line(std::string_view line);

  std::string partial_;                 // a line not yet ended
  std::set<std::string> unanswered_;    // frames whose last sending has no response yet
  std::optional<std::string> last_;     // the latest frame sent
  int repeated_ = 0;
};
// Counts the run that just ended from log.txt in the folder in use.
void CountToolRunLog(UpgradeSequence& app);

}  // namespace upg
