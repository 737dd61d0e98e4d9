#include "upgrader/console/console_main.h"

#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "serial/com_resolver.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_view.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/posix/process_host.h"
#include "upgrader/qt/process_output.h"
#include "upgrader/qt/qt_event_loop.h"
#include "upgrader/qt/qt_serial_control.h"
#include "upgrader/shell/app.h"

namespace upg {
namespace console {
namespace {

constexpr const char* kDownloadComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";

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
  void setPhase(Phase p) { phase_ = p; }

  MsgResult show(const std::string& text, const std::string&, MsgIcon icon,
                 MsgButtons buttons) override {
    if (buttons == MsgButtons::Ok) {
      if (view_) view_->message(text);
      if (phase_ == Phase::Upgrade) {
        if (icon == MsgIcon::Error) upgradeErrors_++;
        lastUpgradeMessage_ = text;
        lastUpgradeIcon_ = icon;
      }
      return MsgResult::Ok;
    }
    const bool yes = ask(text);
    if (!yes && phase_ == Phase::Upgrade) declined_ = true;
    return yes ? MsgResult::Yes : MsgResult::No;
  }

  int upgradeErrors() const { return upgradeErrors_; }
  bool declined() const { return declined_; }
  bool completed() const {
    return lastUpgradeMessage_ == kDownloadComplete && lastUpgradeIcon_ == MsgIcon::Information;
  }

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
  // nothing at the end of input before any character.
  std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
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
  bool declined_ = false;
  std::string lastUpgradeMessage_;
  MsgIcon lastUpgradeIcon_ = MsgIcon::None;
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

  Session s(folder, io, args);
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

  s.comm.onComm = [&] { dispatch("MSComm1_OnComm", [&] { s.app.MSComm1_OnComm(); }); };
  s.comm.onNotice = [&](const std::string& text) { s.view.message(text); };
  s.loop.onPass = [&] { s.view.sync(); };
  s.loop.dispatch = [&](const std::function<void()>& tick) { dispatch("Timer1_Timer", tick); };
  s.process.onStarted = [&] { s.view.toolStarted(); };
  s.process.onOutput = [&](const std::string& text) { s.view.toolOutput(text); };
  s.process.onEnded = [&] { s.view.toolEnded(); };

  Form2& f = s.app.form2;
  int status = kExitNotReady;

  // Start-up, as the window program does it.
  dispatch("Form1_Load", [&] { s.app.Form1_Load(); });

  // --port: OK in the port dialog, reached through the "&RS232" menu.
  if (args.port && !s.shell.ended) {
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
  if (args.list && !s.shell.ended) {
    if (!f.cmdOpenFile1.enabled) {
      s.view.note("\"Open File\" is not available; " + *args.list + " was not opened.");
    } else {
      s.dialog.next = *args.list;
      dispatch("cmdOpenFile1_Click", [&] { s.app.cmdOpenFile1_Click(); });
    }
  }

  if (s.shell.ended) {
    status = kExitNotReady;
  } else if (!f.cmdUpgradeSW.enabled) {
    s.view.note("\"Upgrade SW\" is not available: nothing was upgraded.");
    status = kExitNotReady;
  } else {
    s.messages.setPhase(Phase::Upgrade);
    s.view.setShowTransfer(true);
    dispatch("cmdUpgradeSW_Click", [&] { s.app.cmdUpgradeSW_Click(); });
    s.view.setShowTransfer(false);
    s.messages.setPhase(Phase::StartUp);
    if (s.messages.declined())
      status = kExitDeclined;
    else if (s.messages.completed() && s.messages.upgradeErrors() == 0)
      status = kExitComplete;
    else
      status = kExitFailed;
    s.view.finish();
    if (status == kExitFailed)
      s.view.note(s.messages.upgradeErrors() > 0 ? "The upgrade reported an error and is not complete."
                                                 : "The upgrade did not complete.");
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
