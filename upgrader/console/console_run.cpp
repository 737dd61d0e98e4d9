#include "upgrader/console/console_run.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "upgrader/console/console_boxes.h"
#include "upgrader/console/console_system.h"
#include "upgrader/console/console_view.h"
#include "upgrader/console/event_stream.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/folder_in_use.h"
#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/common/sleep_inhibitor.h"
#include "upgrader/shell/app.h"
#include "upgrader/shell/run_catching.h"

namespace upg::console {
namespace {

// The event loop the App and the boxes see: the hosts' own, with the
// windows shown before and after every pass and every timer tick delivered
// as a handler of the run. Ticks that come after the run are dropped.
class ShowingLoop : public EventLoop {
 public:
  explicit ShowingLoop(EventLoop& inner) : inner_(inner), hooks_(std::make_shared<Hooks>()) {}

  uint32_t tickCount() override { return inner_.tickCount(); }
  void processEvents(int32_t maxWaitMs) override {
    if (hooks_->pass) hooks_->pass();
    inner_.processEvents(maxWaitMs);
    if (hooks_->pass) hooks_->pass();
  }
  void startTimer(int32_t intervalMs, std::function<void()> tick) override {
    std::weak_ptr<Hooks> hooks = hooks_;
    inner_.startTimer(intervalMs, [hooks, tick = std::move(tick)] {
      if (std::shared_ptr<Hooks> h = hooks.lock(); h && h->dispatch) h->dispatch(tick);
    });
  }

  void onPass(std::function<void()> f) { hooks_->pass = std::move(f); }
  void dispatchTicks(std::function<void(const std::function<void()>&)> f) {
    hooks_->dispatch = std::move(f);
  }

 private:
  struct Hooks {
    std::function<void()> pass;
    std::function<void(const std::function<void()>&)> dispatch;
  };
  EventLoop& inner_;
  std::shared_ptr<Hooks> hooks_;
};

// Everything one console run adds to its hosts, built in dependency order.
struct Session {
  Session(ConsoleHosts& hosts, const std::string& folder, const std::string& inUse,
          const ConsoleIo& io, const ConsoleArgs& args)
      : term(args.events ? nullptr : io.out),
        stream(io.out),
        loop(hosts.loop),
        messages(loop, io.inFd, args.yes, IsTerminal(io.inFd) && IsTerminal(::fileno(io.out))),
        shell(folder, inUse, hosts.comm, term, IsTerminal(::fileno(io.out))),
        host{hosts.comm, loop, messages, dialog, hosts.fs, hosts.process, shell},
        app(host),
        view(term),
        events(args.events) {
    messages.attach(&view);
    app.observer = events ? static_cast<UpgradeEvents*>(&stream) : &view;
  }

  // A line of the console itself: a note on the terminal, or a note event.
  void note(const std::string& text) {
    if (events)
      stream.note(text);
    else
      view.note(text);
  }

  Terminal term;  // writes nothing under --events
  EventStream stream;
  ShowingLoop loop;
  ConsoleMessages messages;
  ConsoleFileDialog dialog;
  ConsoleShell shell;
  Host host;
  App app;
  ConsoleView view;
  bool events;  // --events: the stream, not the view, renders the upgrade
};


// The exit status of an upgrade that "Upgrade SW" started, from the record
// the upgrade left: an error box on the way has already made it Failed.
int UpgradeStatus(const UpgradeOutcome& outcome) {
  switch (outcome.result) {
    case UpgradeResult::Completed: return kExitComplete;
    case UpgradeResult::Refused: return kExitNotReady;  // refused before anything was sent
    case UpgradeResult::Declined: return kExitDeclined;
    case UpgradeResult::Stopped: return kExitStopped;
    default: return kExitFailed;  // failed, or it ended without a result
  }
}

// The console's own last word on an upgrade that did not complete. An
// upgrade that recorded its own stop has already said so with its outcome:
// it is not said twice.
std::string UpgradeNote(int status, const UpgradeOutcome& outcome) {
  if (status == kExitStopped)
    return outcome.result == UpgradeResult::Stopped ? std::string() : std::string(kUpgradeStopped);
  if (status == kExitDeclined) return kUpgradeDeclined;
  if (status != kExitFailed) return {};
  return !outcome.error.empty()
             ? "The upgrade reported an error and is not complete."
             : "The upgrade did not complete.";
}

class ConsoleRun {
 public:
  ConsoleRun(const ConsoleArgs& args, ConsoleHosts& hosts, const ConsoleIo& io,
             const std::string& folder, const std::string& inUse)
      : args_(args), hosts_(hosts), io_(io), s_(hosts, folder, inUse, io, args) {}

  int run();

 private:
  void dispatch(const char* what, const std::function<void()>& handler);
  void connectHosts();
  void disconnectHosts();
  bool presetPort();
  void keepPresetPortIfOpened();
  void applyOptions();
  int upgrade();
  void finish(int status, bool upgradeStarted);
  std::string notAvailableReason() const;
  std::string lastWord(int status, bool upgradeStarted) const;
  // SIGINT or SIGTERM came: the running step ends at its next wait, the ISP
  // tool is stopped, and nothing further is started.
  bool stopping() const { return stopSignal_ != 0; }
  bool ended() const { return s_.shell.ended || stopping(); }

  const ConsoleArgs& args_;
  ConsoleHosts& hosts_;
  const ConsoleIo& io_;
  Session s_;
  ConsoleEvents events_;
  int stopSignal_ = 0;  // the first signal that asked to stop
  bool portPreset_ = false;   // --port was handed to start-up
  std::string previousPort_;  // the port settings.ini remembered before
  bool internalError_ = false;
};

void ConsoleRun::dispatch(const char* what, const std::function<void()>& handler) {
  if (const std::optional<std::string> fault = RunCatching(handler)) {
    internalError_ = true;
    std::fprintf(io_.err, "upgrader: %s: %s\n", what, fault->c_str());
  }
  if (!s_.events) s_.view.sync();
}

void ConsoleRun::connectHosts() {
  // A second signal asks again (the tool is gone by then, or its stop is
  // still being waited for).
  events_.stopRequested = [this](int signal) {
    if (stopSignal_ == 0) stopSignal_ = signal;
    dispatch("RequestStop", [this] { s_.app.RequestStop(); });
  };
  hosts_.connect(&events_);
  s_.messages.stopping = [this] { return stopping(); };
  hosts_.comm.onComm = [this] { dispatch("MSComm1_OnComm", [this] { s_.app.MSComm1_OnComm(); }); };
  hosts_.comm.onHangUp = [this](const std::string& device) {
    dispatch("MSComm1_OnHangUp", [this, device] { s_.app.MSComm1_OnHangUp(device); });
  };
  s_.loop.onPass([this] {
    if (!s_.events) s_.view.sync();
  });
  s_.loop.dispatchTicks([this](const std::function<void()>& tick) { dispatch("Timer1_Timer", tick); });
}

void ConsoleRun::disconnectHosts() {
  hosts_.comm.onComm = nullptr;
  hosts_.comm.onHangUp = nullptr;
  try {
    hosts_.comm.setPortOpen(false);
  } catch (const std::exception&) {
  }
  hosts_.connect(nullptr);
  s_.loop.onPass(nullptr);
  s_.loop.dispatchTicks(nullptr);
}

// --port before start-up: start-up opens the port that settings.ini
// remembers, so the port given is written there first and start-up opens
// it; a stale remembered port is never tried. False when settings.ini
// cannot take it: the port dialog's OK after start-up applies it then.
bool ConsoleRun::presetPort() {
  if (!args_.port) return false;
  const std::string file = s_.app.SettingsPath();
  previousPort_ = GetProfileString(kPortSection, kPortKey, "", file);
  return WriteProfileString(kPortSection, kPortKey, *args_.port, file);
}

// The port given stays remembered only when start-up opened it, as OK in
// the port dialog remembers only a port that opened. Start-up has already
// reported one that did not, in the port dialog's words.
void ConsoleRun::keepPresetPortIfOpened() {
  if (!portPreset_ || hosts_.comm.portOpen()) return;
  WriteProfileString(kPortSection, kPortKey, previousPort_, s_.app.SettingsPath());
}

// --verify, --port (when start-up could not take it) and --list, each as
// the window program's user would give it.
void ConsoleRun::applyOptions() {
  Form2& f = s_.app.form2;
  // --verify / --no-verify: this run's choice, remembered for the next.
  if (args_.verify && !ended())
    dispatch("SetVerifyBurn", [this] { SetVerifyBurn(s_.app, *args_.verify); });

  // --port: OK in the port dialog, reached through the "&RS232" menu.
  if (args_.port && !portPreset_ && !ended()) {
    if (!f.RS_232.enabled) {
      s_.note("The port cannot be changed now; --port " + *args_.port + " was not applied.");
    } else {
      dispatch("RS232_Click", [this] {
        s_.app.COM_Set_().Combo_Com.text = *args_.port;
        s_.app.RS232_Click();
      });
    }
  }

  // --list: the file chosen in "Open File".
  if (args_.list && !ended()) {
    if (!f.cmdOpenFile1.enabled) {
      s_.note("\"Open File\" is not available; " + *args_.list + " was not opened.");
    } else {
      s_.dialog.next = *args_.list;
      dispatch("cmdOpenFile1_Click", [this] { s_.app.cmdOpenFile1_Click(); });
    }
  }
}

int ConsoleRun::upgrade() {
  // The PC stays awake until the upgrade has ended, however it ends; where
  // the system will not promise it, that is said once and the upgrade goes on.
  const StayAwake awake(args_.stayAwake ? hosts_.awake : nullptr, kStayAwakeWhy);
  if (!awake.problem().empty()) s_.note(StayAwakeRefusedMessage(awake.problem()));
  dispatch("cmdUpgradeSW_Click", [this] { s_.app.cmdUpgradeSW_Click(); });
  return UpgradeStatus(s_.app.outcome);
}

std::string ConsoleRun::lastWord(int status, bool upgradeStarted) const {
  if (upgradeStarted) return UpgradeNote(status, s_.app.outcome);
  if (status == kExitStopped) return "Stopped before the upgrade began: nothing was upgraded.";
  return {};
}

// The last word and, under --events, the end event with the exit status.
void ConsoleRun::finish(int status, bool upgradeStarted) {
  const std::string note = lastWord(status, upgradeStarted);
  if (s_.events) {
    s_.stream.end(internalError_ ? kExitInternal : status, note);
    return;
  }
  s_.view.finish();
  if (!note.empty()) s_.view.note(note);
  s_.view.finish();
}

// Why "Upgrade SW" stayed off, from what the checks recorded: the port
// that did not open; the projector that did not pass the ping or the model
// query; no list chosen; the list that failed its validation; or the model
// check that refused the list. Each with what was said then.
std::string ConsoleRun::notAvailableReason() const {
  const UpgradeRecord& record = s_.app.record;
  const std::string port = "COM" + std::to_string(hosts_.comm.commPort());
  auto how = [](const std::string& said) { return said.empty() ? std::string() : ": " + said; };
  switch (ReadinessOf(record, hosts_.comm.portOpen())) {
    case Readiness::PortClosed:
      return NotAvailablePortClosed(record.portTried.empty() ? port : "COM" + record.portTried);
    case Readiness::NoList: return kNotAvailableNoList;
    case Readiness::ListInvalid: return NotAvailableListInvalid(record.invalidList, how(record.listSaid));
    case Readiness::ProjectorFailed:
    case Readiness::ModelMismatch:
    case Readiness::NotChecked:
    case Readiness::Ready: break;
  }
  return NotAvailableProjectorCheck(port, how(record.projectorSaid));
}

int ConsoleRun::run() {
  connectHosts();
  // Start-up, as the window program does it, on the port given.
  portPreset_ = presetPort();
  dispatch("Form1_Load", [this] { s_.app.Form1_Load(); });
  keepPresetPortIfOpened();
  applyOptions();

  int status = kExitNotReady;
  bool upgradeStarted = false;
  if (ended()) {
    status = kExitNotReady;
  } else if (!s_.app.form2.cmdUpgradeSW.enabled) {
    s_.note(UpgradeNotAvailableNote(notAvailableReason()));
    status = kExitNotReady;
  } else {
    upgradeStarted = true;
    status = upgrade();
  }
  // A stop asked for by a signal ends every run that did not complete with
  // its own status, whatever the step it cut short made of it.
  if (stopping() && status != kExitComplete) status = kExitStopped;
  // However the upgrade ended, no ISP tool outlives the console: left
  // behind it would burn on unreported, holding the port.
  hosts_.process.stop();

  finish(status, upgradeStarted);
  if (internalError_) status = kExitInternal;
  disconnectHosts();
  std::fflush(io_.out);
  return status;
}

// A run that cannot begin: its reason as a line, or under --events as an
// error message and the end event.
int Refusal(const ConsoleArgs& args, const ConsoleIo& io, const std::string& why) {
  if (args.events) {
    EventStream stream(io.out);
    stream.messageShown(MessageKind::Error, why, {});
    stream.end(kExitNotReady, {});
  } else {
    std::fprintf(io.out, "%s\n", why.c_str());
    std::fflush(io.out);
  }
  return kExitNotReady;
}

}  // namespace

std::string RunFolder(const ConsoleIo& io) {
  std::string folder = io.programFolder.empty() ? RunningProgramFolder() : io.programFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

FolderInUse FolderInUseOf(const ConsoleArgs& args, const std::string& programFolder) {
  if (args.folder) return {*args.folder, {}};
  return ChooseSystemFolder(programFolder);
}

int RunOnHosts(const ConsoleArgs& args, ConsoleHosts& hosts, const ConsoleIo& io) {
  const std::string folder = RunFolder(io);
  const FolderInUse chosen = FolderInUseOf(args, folder);
  // One upgrader per folder in use (settings.ini, log.txt), taken before
  // the port or any file of the folder is touched, held to the end.
  FolderLock lock;
  if (const std::string refusal = ClaimFolderInUse(chosen, lock); !refusal.empty())
    return Refusal(args, io, refusal);
  const std::string& inUse = chosen.folder;
  if (inUse != folder) {
    const std::string where = "Settings, log and port links are kept in " + inUse + ".";
    if (args.events)
      EventStream(io.out).note(where);
    else
      std::fprintf(io.out, "%s\n", where.c_str());
    std::fflush(io.out);
  }
  ConsoleRun run(args, hosts, io, ToolProgramFolder(folder, inUse), inUse);
  return run.run();
}

}  // namespace upg::console
