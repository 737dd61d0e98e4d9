#include "upgrader/fleet/fleet_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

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
  o["ended"] = p.ended ? QJsonValue(Q(IsoTime(*p.ended))) : QJsonValue();
  o["tool_attempts"] = NumberOrNull(p.toolAttempts);
  o["exit_status"] = NumberOrNull(p.exitStatus);
  o["folder"] = Q(p.folder);
  return o;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Writes all of `data` to `fd`.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder of `path` ("." for a bare name) and the name in it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ReportJson(const std::string& list, std::optional<int> status,
                       const std::vector<PortReport>& ports) {
  QJsonArray rows;
  for (const PortReport& p : ports) rows.append(PortObject(p));
  QJsonObject root;
  root["list"] = Q(list);
  root["status"] = NumberOrNull(status);
  root["ports"] = rows;
  return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

std::string RunningReportJson(const std::string& list, const std::vector<std::string>& ports) {
  std::vector<PortReport> rows;
  const WallTime now = std::chrono::system_clock::now();
  for (const std::string& n : ports)
    rows.push_back(PortReport{n, {}, "running", {}, now, std::nullopt, std::nullopt, std::nullopt, {}});
  return ReportJson(list, std::nullopt, rows);
}

std::string ReportPathProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : Errno("cannot be looked at");
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  return "it is not a regular file";
}

std::string WriteReport(const std::string& path, const std::string& json) {
  if (std::string problem = ReportPathProblem(path); !problem.empty()) return problem;
  std::string folder, name;
  SplitPath(path, folder, name);
  // mkstemp creates the file with O_EXCL: never an existing file, FIFO,
  // device or link.
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Errno("no new file can be made beside it");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // as any file the user makes, not mkstemp's 0600
  std::string problem;
  if (!WriteAll(fd, json)) problem = Errno("cannot be written");
  else if (::fsync(fd) != 0) problem = Errno("cannot be flushed to the disk");
  if (::close(fd) != 0 && problem.empty()) problem = Errno("cannot be written");
  if (problem.empty() && ::rename(temp.c_str(), path.c_str()) != 0) problem = Errno("cannot be replaced");
  if (!problem.empty()) {
    ::unlink(temp.c_str());
    return problem;
  }
  // The new name itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace upg::fleet
