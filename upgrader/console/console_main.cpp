#include "upgrader/console/console_main.h"

#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/com_resolver.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_view.h"
#include "upgrader/console/stop_signals.h"
#include "upgrader/posix/folder_lock.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/qt/process_output.h"
#include "upgrader/qt/qt_event_loop.h"
#include "upgrader/qt/qt_serial_control.h"
#include "upgrader/shell/app.h"
#include "upgrader/shell/app.h"

namespace upg {
namespace console {
namespace {

enum class Phase { StartUp, Upgrade };

bool IsYes(std::string answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  size_t b = 0;
  while (b < answer.size() && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  answer = answer.substr(b);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// Message boxes as lines, questions on the terminal.
class ConsoleMessages : public MessageBoxHost {
 public:
  ConsoleMessages(EventLoop& loop, int inFd, bool yes, bool echoed)
      : loop_(loop), inFd_(inFd), yes_(yes), echoed_(echoed) {}

  void attach(ConsoleView* view) { view_ = view; }
  // True once the run is to stop: a question waiting for its answer then
  // takes No at once.
  std::function<bool()> stopping;
  void setPhase(Phase p) { phase_ = p; }

  MsgResult show(const std::string& text, const std::string&, MsgIcon icon,
                 MsgButtons buttons) override {
    if (buttons == MsgButtons::Ok) {
      if (view_) view_->message(text);
      if (phase_ == Phase::Upgrade && icon == MsgIcon::Error) upgradeErrors_++;
      return MsgResult::Ok;
    }
    return ask(text) ? MsgResult::Yes : MsgResult::No;
  }

  // Error boxes shown while the upgrade ran.
  int upgradeErrors() const { return upgradeErrors_; }

 private:
  bool ask(const std::string& question) {
    Terminal& term = view_->terminal();
    view_->note(question);
    term.prompt("[y/N] ");
    if (yes_) {
      term.endPrompt("y");
      return true;
    }
    // The box is modal but events go on: the view holds still meanwhile so
    // nothing is printed into the prompt's line.
    view_->setHeld(true);
    std::optional<std::string> answer = readLine();
    view_->setHeld(false);
    if (!answer)
      term.endPrompt("");  // end of input: No
    else if (echoed_)
      term.endPrompt(std::string(), /*alreadyEnded=*/true);
    else
      term.endPrompt(*answer);
    return answer && IsYes(*answer);
  }

  // One line from the input, processing events while none has come;
  // nothing at the end of input before any character, or when the run is
  // to stop.
  std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
      if (stopping && stopping()) return std::nullopt;
      pollfd p{inFd_, POLLIN, 0};
      const int k = ::poll(&p, 1, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 || (p.revents & POLLNVAL)) return line.empty() ? std::nullopt : std::optional(line);
      if (k == 0) {
        loop_.processEvents(50);
        continue;
      }
      char c = 0;
      const ssize_t n = ::read(inFd_, &c, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      if (line.size() < 256) line += c;  // an answer is a word; the rest is read and dropped
    }
  }

  EventLoop& loop_;
  int inFd_;
  bool yes_;
  bool echoed_;  // the terminal shows what the user types, Enter included
  ConsoleView* view_ = nullptr;
  Phase phase_ = Phase::StartUp;
  int upgradeErrors_ = 0;
};

// "Open File" with the list of --list chosen in it, once; after that the
// dialog is cancelled.
class ConsoleFileDialog : public FileDialogHost {
 public:
  std::optional<std::string> next;
  std::optional<std::string> showOpen(const FileDialogRequest&) override {
    std::optional<std::string> r = std::move(next);
    next.reset();
    return r;
  }
};

class ConsoleShell : public ShellHost {
 public:
  ConsoleShell(std::string folder, SerialControl& comm, Terminal& term, bool bell)
      : folder_(std::move(folder)), comm_(comm), term_(term), bell_(bell) {}
  std::string programFolder() override { return folder_; }
  void registerComponent(const std::string&) override {}
  void beep() override {
    if (bell_) term_.bell();
  }
  // The console run ends by itself after the upgrade; asked to end early,
  // it lets the port go and finishes the current step.
  void endProgram() override {
    try {
      comm_.setPortOpen(false);
    } catch (const std::exception&) {
    }
    ended = true;
  }
  bool ended = false;

 private:
  std::string folder_;
  SerialControl& comm_;
  Terminal& term_;
  bool bell_;
};

// Everything one console run needs, built in dependency order.
struct Session {
  Session(const std::string& folder, const ConsoleIo& io, const ConsoleArgs& args)
      : term(io.out),
        comm([folder] { return folder; }),
        messages(loop, io.inFd, args.yes, ::isatty(io.inFd) && ::isatty(::fileno(io.out))),
        process(posixProcess, qt::OutputPipe{[this] { return posixProcess.outputFd(); },
                                             [this] { return posixProcess.drainOutput(); }}),
        shell(folder, comm, term, ::isatty(::fileno(io.out))),
        host{comm, loop, messages, dialog, fs, process, shell},
        app(host),
        view(term, app.form2, [this]() -> const Form3* { return app.form3.get(); }) {
    messages.attach(&view);
  }

  Terminal term;
  qt::QtSerialControl comm;
  qt::QtEventLoop loop;
  ConsoleMessages messages;
  ConsoleFileDialog dialog;
  PosixFileSystem fs;
  PosixProcessHost posixProcess;
  qt::FeedingProcessHost process;
  ConsoleShell shell;
  Host host;
  App app;
  ConsoleView view;
};

// The exit status of an upgrade that "Upgrade SW" started, from the record
// the upgrade left. A completion that showed an error box on the way (the
// uP half failed, the scaler half went through) is no complete upgrade.
int UpgradeStatus(const UpgradeOutcome& outcome, int errorBoxes) {
  switch (outcome.result) {
    case UpgradeResult::Completed: return errorBoxes == 0 ? kExitComplete : kExitFailed;
    case UpgradeResult::Declined: return kExitDeclined;
    case UpgradeResult::Stopped: return kExitStopped;
    default: return kExitFailed;  // failed, or it ended without a result
  }
}

// The console's own last word on an upgrade that did not complete.
std::string UpgradeNote(int status, const UpgradeOutcome& outcome, int errorBoxes) {
  if (status == kExitStopped) return "The upgrade was stopped and is not complete.";
  if (status != kExitFailed) return {};
  return errorBoxes > 0 || !outcome.error.empty()
             ? "The upgrade reported an error and is not complete."
             : "The upgrade did not complete.";
}

}  // namespace

int RunConsole(const std::vector<std::string>& argList, const ConsoleIo& io) {
  const ParsedArgs parsed = ParseConsoleArgs(argList);
  if (!parsed.error.empty()) {
    std::fprintf(io.err, "upgrader: %s\n\n%s", parsed.error.c_str(), ConsoleUsage().c_str());
    return kExitUsage;
  }
  const ConsoleArgs& args = parsed.args;
  if (args.help) {
    std::fputs(ConsoleUsage().c_str(), io.out);
    return kExitComplete;
  }
  if (args.version) {
    std::fprintf(io.out, "upgrader %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionRevision);
    return kExitComplete;
  }

  // QtCore only: no display, no platform plugin.
  std::unique_ptr<QCoreApplication> ownQt;
  if (!QCoreApplication::instance()) {
    static int qtArgc = 1;
    static char qtName[] = "upgrader";
    static char* qtArgv[] = {qtName, nullptr};
    ownQt = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  }

  std::string folder = io.programFolder.empty() ? serial::ProgramFolder() : io.programFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  // One upgrader per program folder (settings.ini, log.txt), taken before
  // the port or any file of the folder is touched, held to the end.
  FolderLock lock;
  if (lock.take(folder) != FolderLock::Result::Locked) {
    std::fprintf(io.out, "%s\n", lock.message(folder).c_str());
    std::fflush(io.out);
    return kExitNotReady;
  }

  Session s(folder, io, args);
  // Declared after the session, so the handlers go before what they reach.
  StopSignals stopSignals;
  bool internalError = false;
  auto dispatch = [&](const char* what, const std::function<void()>& handler) {
    try {
      handler();
    } catch (const TrapError& e) {
      internalError = true;
      std::fprintf(io.err, "upgrader: %s: error %d %s\n", what, e.number, e.what());
    } catch (const std::exception& e) {
      internalError = true;
      std::fprintf(io.err, "upgrader: %s: %s\n", what, e.what());
    } catch (...) {
      internalError = true;
      std::fprintf(io.err, "upgrader: %s: unknown error\n", what);
    }
    s.view.sync();
  };
  // SIGINT or SIGTERM: the running step ends at its next wait, the ISP tool
  // is stopped, and nothing further is started. A second signal asks again
  // (the tool is gone by then, or its stop is still being waited for).
  auto stopping = [&] { return stopSignals.received() != 0; };
  stopSignals.onStop = [&](int) { dispatch("RequestStop", [&] { s.app.RequestStop(); }); };
  s.messages.stopping = stopping;

  s.comm.onComm = [&] { dispatch("MSComm1_OnComm", [&] { s.app.MSComm1_OnComm(); }); };
  s.comm.onNotice = [&](const std::string& text) { s.view.message(text); };
  s.loop.onPass = [&] { s.view.sync(); };
  s.loop.dispatch = [&](const std::function<void()>& tick) { dispatch("Timer1_Timer", tick); };
  s.process.onStarted = [&] { s.view.toolStarted(); };
  s.process.onOutput = [&](const std::string& text) { s.view.toolOutput(text); };
  s.process.onEnded = [&] { s.view.toolEnded(); };

  Form2& f = s.app.form2;
  int status = kExitNotReady;
  bool upgradeStarted = false;

  // Start-up, as the window program does it.
  dispatch("Form1_Load", [&] { s.app.Form1_Load(); });

  // --verify / --no-verify: this run's choice, remembered for the next.
  if (args.verify && !s.shell.ended && !stopping())
    dispatch("SetVerifyBurn", [&] { SetVerifyBurn(s.app, *args.verify); });

  // --port: OK in the port dialog, reached through the "&RS232" menu.
  if (args.port && !s.shell.ended && !stopping()) {
    if (!f.RS_232.enabled) {
      s.view.note("The port cannot be changed now; --port " + *args.port + " was not applied.");
    } else {
      dispatch("RS232_Click", [&] {
        s.app.COM_Set_().Combo_Com.text = *args.port;
        s.app.RS232_Click();
      });
    }
  }

  // --list: the file chosen in "Open File".
  if (args.list && !s.shell.ended && !stopping()) {
    if (!f.cmdOpenFile1.enabled) {
      s.view.note("\"Open File\" is not available; " + *args.list + " was not opened.");
    } else {
      s.dialog.next = *args.list;
      dispatch("cmdOpenFile1_Click", [&] { s.app.cmdOpenFile1_Click(); });
    }
  }

  if (s.shell.ended || stopping()) {
    status = kExitNotReady;
  } else if (!f.cmdUpgradeSW.enabled) {
    s.view.note("\"Upgrade SW\" is not available: nothing was upgraded.");
    status = kExitNotReady;
  } else {
    upgradeStarted = true;
    s.messages.setPhase(Phase::Upgrade);
    s.view.setShowTransfer(true);
    dispatch("cmdUpgradeSW_Click", [&] { s.app.cmdUpgradeSW_Click(); });
    s.view.setShowTransfer(false);
    s.messages.setPhase(Phase::StartUp);
    status = UpgradeStatus(s.app.outcome, s.messages.upgradeErrors());
  }
  // A stop asked for by a signal ends every run that did not complete with
  // its own status, whatever the step it cut short made of it.
  if (stopping() && status != kExitComplete) status = kExitStopped;
  // However the upgrade ended, no ISP tool outlives the console: left
  // behind it would burn on unreported, holding the port.
  s.process.stop();

  s.view.finish();
  if (upgradeStarted) {
    const std::string note = UpgradeNote(status, s.app.outcome, s.messages.upgradeErrors());
    if (!note.empty()) s.view.note(note);
  } else if (status == kExitStopped) {
    s.view.note("Stopped before the upgrade began: nothing was upgraded.");
  }
  if (internalError) status = kExitInternal;

  s.view.finish();
  s.comm.onComm = nullptr;
  try {
    s.comm.setPortOpen(false);
  } catch (const std::exception&) {
  }
  std::fflush(io.out);
  return status;
}

}  // namespace console

int RunConsole(int argc, char** argv) {
  // A reader of our output that goes away (a closed pipe) must not end the
  // program in the middle of an upgrade; the write just fails.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return console::RunConsole(args, console::ConsoleIo{});
}

}  // namespace upg
