#include "upgrader/console/event_stream.h"

#include <cmath>
#include <map>

#include "upgrader/upgrade/history.h"

namespace upg::console {
namespace {

// One event object: its fields as JSON texts, written in the order of
// their names.
class Event {
 public:
  explicit Event(const char* type) {
    set("schema", kEventSchema);
    text("type", type);
    text("time", IsoTime(std::chrono::system_clock::now()));
  }

  void text(const char* key, const std::string& value) { fields_[key] = JsonString(value); }
  void set(const char* key, int64_t value) { fields_[key] = std::to_string(value); }
  void flag(const char* key, bool value) { fields_[key] = value ? "true" : "false"; }
  void null(const char* key) { fields_[key] = "null"; }
  void raw(const char* key, std::string json) { fields_[key] = std::move(json); }

  // One object, one line: nothing inside it breaks the line.
  void write(std::FILE* out) const {
    std::string line = "{";
    for (const auto& [key, value] : fields_) {
      if (line.size() > 1) line += ',';
      line += JsonString(key) + ':' + value;
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }

 private:
  std::map<std::string, std::string> fields_;
};

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
  return IsoUtc(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

void EventStream::stageEntered(UpgradeStage stage, const std::string& text) {
  Event o("stage");
  o.text("stage", StageName(stage));
  o.text("text", text);
  o.write(out_);
}

void EventStream::transferProgress(uint64_t sentBytes, uint64_t totalBytes) {
  Event o("transfer");
  o.set("sent", static_cast<int64_t>(sentBytes));
  o.set("total", static_cast<int64_t>(totalBytes));
  o.write(out_);
}

void EventStream::burnProgress(const BurnReport& report) {
  Event o("burn");
  o.flag("running", report.running);
  o.set("attempt", report.attempt);
  o.text("phase", BurnPhaseName(report.phase));
  if (report.percent)
    o.set("percent", static_cast<int64_t>(std::floor(*report.percent)));
  else
    o.null("percent");
  if (report.secondsLeft)
    o.set("seconds_left", static_cast<int64_t>(*report.secondsLeft));
  else
    o.null("seconds_left");
  if (report.elapsedSeconds)
    o.set("elapsed_seconds", static_cast<int64_t>(*report.elapsedSeconds));
  else
    o.null("elapsed_seconds");
  std::string lines = "[";
  for (const std::string& l : report.toolLines) {
    if (lines.size() > 1) lines += ',';
    lines += JsonString(l);
  }
  o.raw("tool_lines", lines + "]");
  o.write(out_);
}

void EventStream::messageShown(MessageKind kind, const std::string& text, const std::string& detail) {
  Event o("message");
  o.text("kind", MessageKindName(kind));
  o.text("text", text);
  o.text("detail", detail);
  o.write(out_);
}

void EventStream::modelReported(const std::string& model) {
  Event o("model");
  o.text("model", model);
  o.write(out_);
}

void EventStream::historyNotKept(const std::string& message) {
  Event o("history");
  o.text("problem", message);
  o.write(out_);
}

void EventStream::outcomeRecorded(const UpgradeOutcome& outcome) {
  Event o("outcome");
  o.text("result", ResultName(outcome.result));
  o.text("error", outcome.error);
  o.text("detail", outcome.detail);
  o.write(out_);
}

void EventStream::note(const std::string& text) {
  Event o("note");
  o.text("text", text);
  o.write(out_);
}

void EventStream::end(int status, const std::string& note) {
  Event o("end");
  o.set("status", status);
  o.text("note", note);
  o.write(out_);
}

void EventStream::listedPort(const serial::ListedPort& port) {
  Event o("port");
  if (port.com > 0)
    o.set("com", port.com);
  else
    o.null("com");
  if (port.device.empty())
    o.null("device");
  else
    o.text("device", port.device);
  o.text("description", port.description);
  if (port.linkCommand.empty())
    o.null("link_command");
  else
    o.text("link_command", port.linkCommand);
  o.write(out_);
}

}  // namespace upg::console
