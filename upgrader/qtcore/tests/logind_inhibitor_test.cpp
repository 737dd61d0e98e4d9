// logind's sleep inhibitor against a stand-in for logind on a private bus:
// the request logind sees, the inhibitor held until the last release and
// never handed on to a child, and each way the request can fail.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/private_logind.h"
#include "tests/support/temp_folder.h"
#include "upgrader/common/messages.h"
#include "upgrader/qtcore/logind_inhibitor.h"

namespace upg::qt {
namespace {

using testsupport::PrivateLogind;
using Lines = std::vector<std::string>;

bool HaveDbusDaemon() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

// A connection of the test's own to `address`, closed when it goes.
struct Bus {
  explicit Bus(const std::string& address, const char* name)
      : name_(name), bus(QDBusConnection::connectToBus(QString::fromStdString(address), name)) {}
  ~Bus() { QDBusConnection::disconnectFromBus(name_); }
  QString name_;
  QDBusConnection bus;
};

const std::string kRequest =
    std::string("Inhibit sleep:idle|upgrader|") + kStayAwakeWhy + "|block";

TEST(LogindInhibitor, HoldsTheInhibitorUntilTheLastReleaseAndHandsItToNoChild) {
  if (!HaveDbusDaemon()) GTEST_SKIP() << "dbus-daemon is needed (package dbus-daemon)";
  testsupport::TempFolder dir("logind");
  PrivateLogind logind(dir.path(), FAKE_LOGIND_PATH);
  ASSERT_TRUE(logind.ready()) << procrig::Slurp(dir / "fake_logind.out");
  Bus b(logind.address(), "inhibitor-holds");
  LogindInhibitor inhibitor(b.bus);

  ASSERT_EQ(inhibitor.take(kStayAwakeWhy), "");
  EXPECT_TRUE(inhibitor.held());
  // A nested take asks nothing more and its release lets nothing go.
  EXPECT_EQ(inhibitor.take(kStayAwakeWhy), "");
  inhibitor.release();
  // A program started while it is held (a fleet's port, the ISP tool) does
  // not keep it.
  const pid_t child = procrig::Spawn({"/bin/sleep", "30"}, dir.path(), dir / "sleep.out");
  ::usleep(100'000);
  EXPECT_EQ(logind.Events(), Lines{kRequest});
  inhibitor.release();
  EXPECT_TRUE(PrivateLogind::WaitFor([&] { return logind.Events().size() == 2; }));
  EXPECT_EQ(logind.Events(), (Lines{kRequest, "released"}));
  EXPECT_FALSE(inhibitor.held());
  ::kill(child, SIGKILL);
  procrig::WaitUntil(child, procrig::Clock::now() + std::chrono::seconds(5));

  // Taken again, and let go when the inhibitor itself goes.
  {
    LogindInhibitor again(b.bus);
    ASSERT_EQ(again.take("another reason"), "");
  }
  EXPECT_TRUE(PrivateLogind::WaitFor([&] { return logind.Events().size() == 4; }));
  EXPECT_EQ(logind.Events(), (Lines{kRequest, "released",
                                    "Inhibit sleep:idle|upgrader|another reason|block",
                                    "released"}));
}

TEST(LogindInhibitor, SaysWhyWhenThereIsNoInhibitor) {
  if (!HaveDbusDaemon()) GTEST_SKIP() << "dbus-daemon is needed (package dbus-daemon)";
  struct Case {
    const char* name;
    const char* service;  // the stand-in's program; empty: a bus without logind
    bool refuse;
    std::string problem;  // how the reason begins
  } cases[] = {
      {"refused", FAKE_LOGIND_PATH, true, "logind refused: Permission denied"},
      {"no logind", "", false, "no logind on the system bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder dir("logind");
    PrivateLogind logind(dir.path(), c.service, c.refuse);
    ASSERT_EQ(logind.ready(), c.refuse);
    Bus b(logind.address(), c.name);
    LogindInhibitor inhibitor(b.bus);
    const std::string problem = inhibitor.take(kStayAwakeWhy);
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    EXPECT_FALSE(inhibitor.held());
    inhibitor.release();  // nothing to let go
    EXPECT_EQ(logind.Events(), c.refuse ? Lines{kRequest} : Lines{});
  }

  Bus none("unix:path=/nonexistent/bus", "no-bus");
  LogindInhibitor inhibitor(none.bus);
  const std::string problem = inhibitor.take(kStayAwakeWhy);
  EXPECT_EQ(problem.rfind("no system bus to reach logind", 0), 0u) << problem;
  EXPECT_FALSE(inhibitor.held());
}

}  // namespace
}  // namespace upg::qt
