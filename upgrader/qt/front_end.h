// The Qt front end: one App over Qt hosts, its windows, and the forwarding
// of every click, menu, close request, timer tick and serial event to the
// App's handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "upgrader/shell/app.h"
#include "upgrader/common/host.h"
#include "upgrader/common/sleep_inhibitor.h"

namespace upg {
class PosixProcessHost;
class PosixFileSystem;
}  // namespace upg

namespace upg::qt {

class QtEventLoop;
class QtSerialControl;
class QtMessageBoxHost;
class QtFileDialogHost;
class FeedingProcessHost;
class Views;

struct FrontEndOptions {
  // Where the ISP tool and its driver ship (and ports/COM<n> an
  // administrator mapped). Empty: the folder of the running program.
  std::string programFolder;
  // Where settings.ini, log.txt and the user's ports/COM<n> are kept.
  // Empty: the program folder.
  std::string dataFolder;
  // The device folder behind the port dialog's tooltips. Empty: /dev.
  std::string devFolder;
  // Replacements for tests; null means the real one.
  MessageBoxHost* messages = nullptr;
  FileDialogHost* fileDialog = nullptr;
  ProcessHost* process = nullptr;
  SleepInhibitor* awake = nullptr;  // keeps the PC awake during "Upgrade SW"
  // Ends the process at once; null: _exit(0) after flushing stdio.
  std::function<void()> exitProcess;
};

class FrontEnd {
 public:
  explicit FrontEnd(FrontEndOptions options = {});
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Start-up: the hidden loader's Load, which shows the main window.
  void start();

  // Runs one App handler: exceptions that escape it are reported on stderr
  // and never reach Qt; the windows are synced afterwards.
  void dispatch(const char* what, const std::function<void()>& handler);
  void sync();

  App& app() { return *app_; }
  Views& views() { return *views_; }
  QtSerialControl& comm() { return *comm_; }
  QtEventLoop& loop() { return *loop_; }
  Host& host() { return *host_; }

 private:
  class Shell;
  SleepInhibitor* inhibitor();

  FrontEndOptions options_;
  std::string folder_;
  std::string dataFolder_;
  std::unique_ptr<QtSerialControl> comm_;
  std::unique_ptr<QtEventLoop> loop_;
  std::unique_ptr<QtMessageBoxHost> messages_;
  std::unique_ptr<QtFileDialogHost> fileDialog_;
  std::unique_ptr<PosixFileSystem> fs_;
  std::unique_ptr<PosixProcessHost> posixProcess_;
  std::unique_ptr<FeedingProcessHost> process_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Host> host_;
  EventCallbacks events_;  // what the App raises, rendered by redrawing; outlives the App
  std::unique_ptr<App> app_;
  std::unique_ptr<Views> views_;
  std::unique_ptr<SleepInhibitor> awake_;  // logind's, unless options_.awake
};

// Metric-compatible stand-ins for the Windows fonts the windows name.
void InstallFontSubstitutes();

}  // namespace upg::qt
