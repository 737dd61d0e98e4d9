#include "upgrader/fleet/fleet_report.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace upg::fleet {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QJsonValue TextOrNull(const std::string& s) { return s.empty() ? QJsonValue() : QJsonValue(Q(s)); }

QJsonValue NumberOrNull(const std::optional<int>& n) { return n ? QJsonValue(*n) : QJsonValue(); }

QJsonObject PortObject(const PortReport& p) {
  QJsonObject o;
  o["port"] = std::stoi(p.port);
  o["model"] = TextOrNull(p.model);
  o["outcome"] = Q(p.outcome);
  o["error"] = TextOrNull(p.error);
  o["started"] = Q(IsoTime(p.started));
  o["ended"] = Q(IsoTime(p.ended));
  o["tool_attempts"] = NumberOrNull(p.toolAttempts);
  o["exit_status"] = NumberOrNull(p.exitStatus);
  o["folder"] = Q(p.folder);
  return o;
}

}  // namespace

std::string IsoTime(WallTime t) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::string ReportJson(const std::string& list, int status, const std::vector<PortReport>& ports) {
  QJsonArray rows;
  for (const PortReport& p : ports) rows.append(PortObject(p));
  QJsonObject root;
  root["list"] = Q(list);
  root["status"] = status;
  root["ports"] = rows;
  return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

std::string WriteReport(const std::string& path, const std::string& json) {
  QSaveFile file(Q(path));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  file.write(json.data(), static_cast<qint64>(json.size()));
  if (!file.commit()) return file.errorString().toStdString();
  return {};
}

}  // namespace upg::fleet
