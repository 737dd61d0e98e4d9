#include "upgrader/console/event_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "upgrader/upgrade/history.h"

namespace upg::console {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QJsonObject Event(const char* type) {
  QJsonObject o;
  o["schema"] = kEventSchema;
  o["type"] = type;
  o["time"] = Q(IsoTime(std::chrono::system_clock::now()));
  return o;
}

// One object, one line: the compact form has no line break inside.
void Write(std::FILE* out, const QJsonObject& o) {
  const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out);
  std::fflush(out);
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
  return IsoUtc(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

void EventStream::stageEntered(UpgradeStage stage, const std::string& text) {
  QJsonObject o = Event("stage");
  o["stage"] = StageName(stage);
  o["text"] = Q(text);
  Write(out_, o);
}

void EventStream::transferProgress(uint64_t sentBytes, uint64_t totalBytes) {
  QJsonObject o = Event("transfer");
  o["sent"] = static_cast<qint64>(sentBytes);
  o["total"] = static_cast<qint64>(totalBytes);
  Write(out_, o);
}

void EventStream::burnProgress(const BurnReport& report) {
  QJsonObject o = Event("burn");
  o["running"] = report.running;
  o["attempt"] = report.attempt;
  o["phase"] = BurnPhaseName(report.phase);
  o["percent"] = report.percent ? QJsonValue(std::floor(*report.percent)) : QJsonValue();
  o["seconds_left"] = report.secondsLeft ? QJsonValue(static_cast<qint64>(*report.secondsLeft)) : QJsonValue();
  o["elapsed_seconds"] =
      report.elapsedSeconds ? QJsonValue(static_cast<qint64>(*report.elapsedSeconds)) : QJsonValue();
  QJsonArray lines;
  for (const std::string& l : report.toolLines) lines.append(Q(l));
  o["tool_lines"] = lines;
  Write(out_, o);
}

void EventStream::messageShown(MessageKind kind, const std::string& text, const std::string& detail) {
  QJsonObject o = Event("message");
  o["kind"] = MessageKindName(kind);
  o["text"] = Q(text);
  o["detail"] = Q(detail);
  Write(out_, o);
}

void EventStream::modelReported(const std::string& model) {
  QJsonObject o = Event("model");
  o["model"] = Q(model);
  Write(out_, o);
}

void EventStream::outcomeRecorded(const UpgradeOutcome& outcome) {
  QJsonObject o = Event("outcome");
  o["result"] = ResultName(outcome.result);
  o["error"] = Q(outcome.error);
  o["detail"] = Q(outcome.detail);
  Write(out_, o);
}

void EventStream::note(const std::string& text) {
  QJsonObject o = Event("note");
  o["text"] = Q(text);
  Write(out_, o);
}

void EventStream::end(int status, const std::string& note) {
  QJsonObject o = Event("end");
  o["status"] = status;
  o["note"] = Q(note);
  Write(out_, o);
}

void EventStream::listedPort(const serial::ListedPort& port) {
  QJsonObject o = Event("port");
  o["com"] = port.com > 0 ? QJsonValue(port.com) : QJsonValue();
  o["device"] = port.device.empty() ? QJsonValue() : QJsonValue(Q(port.device));
  o["description"] = Q(port.description);
  o["link_command"] = port.linkCommand.empty() ? QJsonValue() : QJsonValue(Q(port.linkCommand));
  Write(out_, o);
}

}  // namespace upg::console
