// The PC kept awake on Linux: a "sleep:idle" inhibitor of systemd-logind,
// asked for over D-Bus. logind hands back a file descriptor; holding it
// open is the inhibitor, closing it ends it (so does the process ending,
// however it ends).
#pragma once

#include <QDBusConnection>

#include <string>

#include "upgrader/common/sleep_inhibitor.h"

namespace upg::qt {

class LogindInhibitor : public SleepInhibitor {
 public:
  // logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's
  // own socket).
  LogindInhibitor();
  // logind as the connection given serves it.
  explicit LogindInhibitor(const QDBusConnection& bus);
  ~LogindInhibitor() override;
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

 protected:
  std::string acquire(const std::string& why) override;
  void letGo() override;

 private:
  QDBusConnection bus_;
  int fd_ = -1;
};

}  // namespace upg::qt
