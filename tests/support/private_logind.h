// A private D-Bus bus of the test's own (dbus-daemon on a socket in a
// folder of the test) with the fake logind of upgrader/qtcore/tests on it:
// what a program sees as its system bus when DBUS_SYSTEM_BUS_ADDRESS names
// address(). Both processes are ended when it goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process_rig.h"

namespace testsupport {

class PrivateLogind {
 public:
  // `fakeLogind`: the stand-in's program (empty: a bus without logind);
  // `refuse`: it denies every request.
  PrivateLogind(const std::filesystem::path& folder, const std::string& fakeLogind,
                bool refuse = false)
      : address_("unix:path=" + (folder / "bus").string()), record_(folder / "logind.txt") {
    bus_ = procrig::Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=" + address_},
                          folder, folder / "dbus-daemon.out");
    if (!WaitFor([&] { return std::filesystem::exists(folder / "bus"); })) return;
    if (fakeLogind.empty()) return;
    std::vector<std::string> argv = {fakeLogind, address_, record_.string()};
    if (refuse) argv.push_back("--refuse");
    logind_ = procrig::Spawn(argv, folder, folder / "fake_logind.out");
    ready_ = WaitFor([&] { return !Record().empty() && Record().front() == "ready"; });
  }
  ~PrivateLogind() {
    for (pid_t pid : {logind_, bus_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      procrig::WaitUntil(pid, procrig::Clock::now() + std::chrono::seconds(5));
    }
  }
  PrivateLogind(const PrivateLogind&) = delete;
  PrivateLogind& operator=(const PrivateLogind&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // The stand-in's lines after "ready": "Inhibit what|who|why|mode" and
  // "released", in order.
  std::vector<std::string> Record() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> lines = Record();
    if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
    return lines;
  }

  // Waits up to five seconds for `done`.
  template <typename F>
  static bool WaitFor(F done) {
    const auto deadline = procrig::Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (procrig::Clock::now() > deadline) return false;
      ::usleep(10'000);
    }
    return true;
  }

 private:
  std::string address_;
  std::filesystem::path record_;
  pid_t bus_ = -1, logind_ = -1;
  bool ready_ = false;
};

}  // namespace testsupport
