/*
 * Asks logind over D-Bus to keep the PC from sleeping or going idle, and holds the answer as a
 * file descriptor. The block lasts as long as a copy of that descriptor is open, so letGo() ends
 * it by closing ours, and the destructor does so if it is still held. acquire() returns an empty
 * string on success, else a reason in words.
 */
#include "upgrader/qtcore/logind_inhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

#include "upgrader/common/messages.h"

namespace upg::qt {
namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
// How long logind may take to answer: an absent or stuck one must not hold
// up the upgrade, which goes on without the inhibitor.
constexpr int kInhibitReplyMs = 5000;

std::string Text(const QString& s) { return s.toStdString(); }

}  // namespace

LogindInhibitor::LogindInhibitor() : bus_(QDBusConnection::systemBus()) {}

LogindInhibitor::LogindInhibitor(const QDBusConnection& bus) : bus_(bus) {}

LogindInhibitor::~LogindInhibitor() {
  if (held()) letGo();
}

std::string LogindInhibitor::acquire(const std::string& why) {
  if (!bus_.isConnected())
    return "no system bus to reach logind: " + Text(bus_.lastError().message());
  // The inhibitor arrives as a file descriptor, so a connection that cannot carry one is turned
  // down before the call.
  if (!(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
    return "the system bus cannot pass logind's inhibitor";

  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                     QStringLiteral("Inhibit"));
  // Inhibit takes what, who, why and mode; "block" holds sleep off until release, where "delay"
  // would only postpone it briefly.
  call << QStringLiteral("sleep:idle") << QString::fromUtf8(kStayAwakeWho)
       << QString::fromStdString(why) << QStringLiteral("block");
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kInhibitReplyMs);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
      return "no logind on the system bus";
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
      return "logind did not answer";
    // Falls back to the error's name when it carries no message.
    return "logind refused: " + Text(reply.errorMessage().isEmpty() ? name : reply.errorMessage());
  }
  const QList<QVariant> args = reply.arguments();
  if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 1 ||
      !args.front().canConvert<QDBusUnixFileDescriptor>())
    return "logind gave no inhibitor";
  // Qt closes this descriptor when its last holder goes, at the end of this function, so its
  // number alone cannot be kept.
  const QDBusUnixFileDescriptor handed = qvariant_cast<QDBusUnixFileDescriptor>(args.front());
  // Our own copy, never inherited: a child that kept it (a fleet's port,
  // the ISP tool) would keep the PC awake after the upgrade.
  const int fd = handed.isValid() ? ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) return "logind gave no inhibitor";
  fd_ = fd;
  return {};
}

void LogindInhibitor::letGo() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call do nothing, rather than close a number that may since belong to another
  // file.
  fd_ = -1;
}

}  // namespace upg::qt
