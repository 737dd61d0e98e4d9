// A stand-in for systemd-logind's sleep inhibitors on a private bus:
//   fake_logind ADDRESS RECORD [--refuse]
// owns org.freedesktop.login1 and answers Manager.Inhibit(what, who, why,
// mode) as logind does, with the write end of a fresh pipe, or with
// AccessDenied under --refuse. RECORD gets one line per event, flushed at
// once: "ready" when the name is owned, "Inhibit what|who|why|mode" per
// call and "released" when a handed-out end has been closed by everyone
// who held it (logind notices the end of an inhibitor the same way).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::FILE* record = nullptr;

void Record(const std::string& line) {
  std::fprintf(record, "%s\n", line.c_str());
  std::fflush(record);
}

class Manager : public QDBusVirtualObject {
 public:
  explicit Manager(bool refuse) : refuse_(refuse) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.interface() != QLatin1String("org.freedesktop.login1.Manager") ||
        message.member() != QLatin1String("Inhibit"))
      return false;
    std::string line = "Inhibit";
    const char* sep = " ";
    for (const QVariant& a : message.arguments()) {
      line += sep + a.toString().toStdString();
      sep = "|";
    }
    Record(line);
    if (refuse_) {
      bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QStringLiteral("Permission denied")));
      return true;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
    ::close(fds[1]);
    // The read end sees its end of file once every copy of the write end
    // has been closed.
    auto* watch = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, fd = fds[0]] {
      char c;
      if (::read(fd, &c, 1) > 0) return;
      Record("released");
      watch->setEnabled(false);
      ::close(fd);
      watch->deleteLater();
    });
    return true;
  }

 private:
  bool refuse_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  record = std::fopen(argv[2], "a");
  if (!record) return 2;
  const bool refuse = argc > 3 && std::string(argv[3]) == "--refuse";
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), "fake-logind");
  Manager manager(refuse);
  if (!bus.isConnected() || !bus.registerVirtualObject("/org/freedesktop/login1", &manager) ||
      !bus.registerService("org.freedesktop.login1"))
    return 1;
  Record("ready");
  return app.exec();
}
