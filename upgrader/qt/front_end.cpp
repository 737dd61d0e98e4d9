/*
 * Assembles the window front end: it creates the serial control, event loop, dialogs, file system
 * and process host, bundles them into one Host, builds the App on that and the Views on the App.
 * Port events, timer ticks and the handlers that Views passes on run through dispatch(), which
 * logs a handler's failure and then redraws the windows with sync(). The upgrade's own events call
 * sync() directly, so the display moves while a long handler is still running. start() is a
 * separate step after construction and runs the form's load handler.
 */
#include "upgrader/qt/front_end.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFont>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "serial/port_list.h"
#include "upgrader/common/wall_clock.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/qt/dialogs.h"
#include "upgrader/common/messages.h"
#include "upgrader/qtcore/logind_inhibitor.h"
#include "upgrader/qtcore/process_output.h"
#include "upgrader/qtcore/qt_event_loop.h"
#include "upgrader/qtcore/qt_serial_control.h"
#include "upgrader/qt/views.h"
#include "upgrader/shell/run_catching.h"

namespace upg::qt {

// Borrows the serial control by reference, so the control has to outlive this object.
class FrontEnd::Shell : public ShellHost {
 public:
  Shell(std::string folder, std::string dataFolder, SerialControl& comm,
        std::function<void()> exitProcess)
      : folder_(std::move(folder)),
        dataFolder_(std::move(dataFolder)),
        comm_(comm),
        exit_(std::move(exitProcess)) {}
  std::string programFolder() override { return folder_; }
  std::string dataFolder() override { return dataFolder_; }
  // Nothing to register: the serial-port control is built in.
  void registerComponent(const std::string&) override {}
  void beep() override { QApplication::beep(); }
  int64_t utcMilliseconds() override { return UtcMillisecondsNow(); }
  std::string frontEndName() override { return "window"; }
  // Closes the port first and swallows a failure there, so that a broken port cannot keep the
  // program from ending. With an exit hook the call returns if the hook does; without one the
  // process ends at once and no destructors run.
  void endProgram() override {
    try {
      comm_.setPortOpen(false);
    } catch (const std::exception&) {
    }
    if (exit_) {
      exit_();
      return;
    }
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(0);
  }

 private:
  std::string folder_;
  std::string dataFolder_;
  SerialControl& comm_;
  std::function<void()> exit_;
};

void InstallFontSubstitutes() {
  // Only where the font itself is missing does the substitute apply.
  QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

FrontEnd::FrontEnd(FrontEndOptions options) : options_(std::move(options)) {
  InstallFontSubstitutes();
  // Without a given folder the executable's own is used. Trailing slashes are cut, so
  // "/opt/tool//" becomes "/opt/tool", while a lone "/" stays.
  folder_ = options_.programFolder;
  if (folder_.empty())
    folder_ = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  dataFolder_ = options_.dataFolder.empty() ? folder_ : options_.dataFolder;

  comm_ = std::make_unique<QtSerialControl>([this] { return dataFolder_; },
                                            [this] { return folder_; });
  loop_ = std::make_unique<QtEventLoop>();
  // Looks up views_ at the time of the call, because the dialogs are made before the Views. A
  // hidden main window gives null, so a box is not tied to a window nobody sees.
  auto parent = [this]() -> QWidget* {
    if (!views_) return nullptr;
    QWidget* w = &views_->mainWindow();
    return w->isVisible() ? w : nullptr;
  };
  auto before = [this] { sync(); };
  messages_ = std::make_unique<QtMessageBoxHost>(parent, before);
  fileDialog_ = std::make_unique<QtFileDialogHost>(parent, before);
  fs_ = std::make_unique<PosixFileSystem>();

  // A process host given in the options is used as it is, and the console callbacks below are then
  // not connected.
  ProcessHost* process = options_.process;
  if (!process) {
    posixProcess_ = std::make_unique<PosixProcessHost>();
    PosixProcessHost* p = posixProcess_.get();
    process_ = std::make_unique<FeedingProcessHost>(
        *p, OutputPipe{[p] { return p->outputFd(); }, [p] { return p->drainOutput(); }});
    // These callbacks use views_ unchecked, so they may run only between its creation further down
    // and its reset in the destructor.
    process_->onStarted = [this] {
      views_->console().begin(views_->progress());
    };
    process_->onOutput = [this](const std::string& text) {
      views_->console().append(ConsoleText(text));
    };
    process_->onEnded = [this] { views_->console().end(); };
    process = process_.get();
  }

  shell_ = std::make_unique<Shell>(folder_, dataFolder_, *comm_, options_.exitProcess);
  host_ = std::make_unique<Host>(Host{*comm_, *loop_,
                                      options_.messages ? *options_.messages : *messages_,
                                      options_.fileDialog ? *options_.fileDialog : *fileDialog_,
                                      *fs_, *process, *shell_});
  app_ = std::make_unique<App>(*host_);
  views_ = std::make_unique<Views>(*app_, [this](const char* what,
                                                 const std::function<void()>& handler) {
    dispatch(what, handler);
  });

  // Entries without a positive COM number are left out; if two share a number, the later one's
  // description wins.
  views_->describePorts([this] {
    serial::PortFolders where{dataFolder_, folder_, options_.devFolder.empty() ? "/dev" : options_.devFolder};
    std::map<int, std::string> described;
    for (const serial::ListedPort& p : serial::ListPorts(where))
      if (p.com > 0) described[p.com] = p.description;
    return described;
  });
  comm_->onComm = [this] { dispatch("MSComm1_OnComm", [this] { app_->MSComm1_OnComm(); }); };
  comm_->onHangUp = [this](const std::string& device) {
    dispatch("MSComm1_OnHangUp", [this, device] { app_->MSComm1_OnHangUp(device); });
  };
  // The windows show the upgrade's state: each of its events redraws them
  // (the burn's progress on the progress window as each report comes).
  events_.onStage = [this](UpgradeStage, const std::string&) { sync(); };
  events_.onTransfer = [this](uint64_t, uint64_t) { sync(); };
  events_.onBurn = [this](const BurnReport&) { sync(); };
  events_.onOutcome = [this](const UpgradeOutcome&) { sync(); };
  app_->observer = &events_;
  loop_->onPass = [this] { sync(); };
  loop_->dispatch = [this](const std::function<void()>& tick) { dispatch("Timer1_Timer", tick); };
  // Made only when the options bring no inhibitor, so inhibitor() has one to return either way.
  if (!options_.awake) awake_ = std::make_unique<LogindInhibitor>();
}

FrontEnd::~FrontEnd() {
  // The windows go first: their handlers reach into the App.
  views_.reset();
  // The callbacks capture this front end and reach into the App, so they are cut before the
  // members are destroyed.
  if (comm_) comm_->onComm = nullptr;
  if (comm_) comm_->onHangUp = nullptr;
}

void FrontEnd::start() {
  dispatch("Form1_Load", [this] { app_->Form1_Load(); });
}

// The handler's name doubles as a key: only the exact text "cmdUpgradeSW_Click" requests the
// inhibitor, so renaming it at the caller would silently drop the stay-awake request.
void FrontEnd::dispatch(const char* what, const std::function<void()>& handler) {
  // "Upgrade SW" runs the whole upgrade inside its handler: the PC stays
  // awake until it returns. When the system refuses, the window goes on
  // without it, and the user is told so in a box before the upgrade's
  // question, since only the user can then keep the PC from sleeping.
  const StayAwake awake(std::strcmp(what, "cmdUpgradeSW_Click") == 0 ? inhibitor() : nullptr,
                        kStayAwakeWhy);
  if (!awake.problem().empty()) {
    const std::string warning = StayAwakeRefusedMessage(awake.problem());
    std::fprintf(stderr, "upgrader: %s\n", warning.c_str());
    // Caught separately, so a failure while showing the warning does not keep the handler itself
    // from running.
    RunCatching([&] { app_->ReportError(warning, MsgIcon::Information); });
  }
  // A fault ends here as a line on stderr, and the windows are still brought up to date
  // afterwards.
  if (const std::optional<std::string> fault = RunCatching(handler))
    std::fprintf(stderr, "upgrader: %s: %s\n", what, fault->c_str());
  sync();
}

SleepInhibitor* FrontEnd::inhibitor() { return options_.awake ? options_.awake : awake_.get(); }

// Does nothing while there are no Views, which covers calls made during construction and after the
// destructor's reset.
void FrontEnd::sync() {
  if (views_) views_->sync();
}

}  // namespace upg::qt
