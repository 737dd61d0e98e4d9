/*
 * Turns an upgrade's events, and the console's own notes, port entries and closing status, into a
 * stream of JSON objects, one to a line. Each method follows the same path: Event() builds an
 * object with the schema, type and time, the method adds its own fields, and Write() sends it to
 * out_. Nothing is kept between calls, so the lines come out in the order of the calls.
 */
#include "upgrader/console/event_stream.h"

#include <cmath>

#include "upgrader/common/iso_time.h"
#include "upgrader/common/json.h"

namespace upg::console {
namespace {

// An event with the fields every event has; its fields are written in the
// order of their names.
json::Value Event(const char* type) {
  return {{"schema", kEventSchema}, {"type", type}, {"time", IsoTime(std::chrono::system_clock::now())}};
}

// One object, one line: nothing inside it breaks the line.
void Write(std::FILE* out, const json::Value& event) {
  const std::string line = json::Line(event) + "\n";
  // Flushed at each event, since stdio would otherwise hold lines back in its buffer when the
  // output is a pipe or a file.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void EventStream::stageEntered(UpgradeStage stage, const std::string& text) {
  json::Value o = Event("stage");
  o["stage"] = StageName(stage);
  o["text"] = text;
  Write(out_, o);
}

void EventStream::transferProgress(uint64_t sentBytes, uint64_t totalBytes) {
  json::Value o = Event("transfer");
  // The counts go out as signed 64-bit numbers, so they must stay below 2^63. A total of 0 is
  // written too, where ConsoleView drops it.
  o["sent"] = static_cast<int64_t>(sentBytes);
  o["total"] = static_cast<int64_t>(totalBytes);
  Write(out_, o);
}

void EventStream::burnProgress(const BurnReport& report) {
  json::Value o = Event("burn");
  o["running"] = report.running;
  o["attempt"] = report.attempt;
  o["phase"] = BurnPhaseName(report.phase);
  // Rounded down as in ProgressBarText, so 43.9 is sent as 43; without a percentage the key is
  // still there, holding an empty Value.
  o["percent"] = report.percent ? json::Value(static_cast<int64_t>(std::floor(*report.percent))) : json::Value();
  o["seconds_left"] = json::NumberOrNull(report.secondsLeft);
  o["elapsed_seconds"] = json::NumberOrNull(report.elapsedSeconds);
  o["tool_lines"] = report.toolLines;
  Write(out_, o);
}

void EventStream::messageShown(MessageKind kind, const std::string& text, const std::string& detail) {
  json::Value o = Event("message");
  o["kind"] = MessageKindName(kind);
  o["text"] = text;
  o["detail"] = detail;
  Write(out_, o);
}

void EventStream::modelReported(const std::string& model) {
  json::Value o = Event("model");
  o["model"] = model;
  Write(out_, o);
}

void EventStream::historyNotKept(const std::string& message) {
  json::Value o = Event("history");
  o["problem"] = message;
  Write(out_, o);
}

void EventStream::outcomeRecorded(const UpgradeOutcome& outcome) {
  json::Value o = Event("outcome");
  o["result"] = ResultName(outcome.result);
  o["error"] = outcome.error;
  o["detail"] = outcome.detail;
  Write(out_, o);
}

void EventStream::note(const std::string& text) {
  json::Value o = Event("note");
  o["text"] = text;
  Write(out_, o);
}

void EventStream::end(int status, const std::string& note) {
  json::Value o = Event("end");
  o["status"] = status;
  o["note"] = note;
  Write(out_, o);
}

void EventStream::listedPort(const serial::ListedPort& port) {
  json::Value o = Event("port");
  // Only a number above 0 counts as a COM number: 3 is sent as 3, while 0 or less gives an empty
  // Value.
  o["com"] = port.com > 0 ? json::Value(port.com) : json::Value();
  o["device"] = json::TextOrNull(port.device);
  o["description"] = port.description;
  o["link_command"] = json::TextOrNull(port.linkCommand);
  o["open_problem"] = json::TextOrNull(port.openProblem);
  Write(out_, o);
}

}  // namespace upg::console
