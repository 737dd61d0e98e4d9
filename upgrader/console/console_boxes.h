// What the console front end puts in place of the windows' boxes and the
// program's shell: message boxes as lines and questions on the terminal,
// the open-file dialog answered by --list, and a shell whose "end the
// program" lets the port go and lets the run finish.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "upgrader/common/host.h"
#include "upgrader/common/wall_clock.h"
#include "upgrader/console/console_view.h"

namespace upg::console {

// Message boxes as lines, questions on the terminal.
class ConsoleMessages : public MessageBoxHost {
 public:
  ConsoleMessages(EventLoop& loop, int inFd, bool yes, bool echoed)
      : loop_(loop), inFd_(inFd), yes_(yes), echoed_(echoed) {}

  void attach(ConsoleView* view) { view_ = view; }
  // True once the run is to stop: a question waiting for its answer then
  // takes No at once.
  std::function<bool()> stopping;

  // The box itself prints nothing: the upgrade's message event has shown
  // its text. A question waits for its answer on the terminal.
  MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, const std::string& detail = {}) override;

 private:
  bool ask(const std::string& question);
  std::optional<std::string> readLine();

  EventLoop& loop_;
  int inFd_;
  bool yes_;
  bool echoed_;  // the terminal shows what the user types, Enter included
  ConsoleView* view_ = nullptr;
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
  ConsoleShell(std::string folder, std::string inUse, SerialControl& comm, Terminal& term,
               bool bell)
      : folder_(std::move(folder)), inUse_(std::move(inUse)), comm_(comm), term_(term), bell_(bell) {}
  std::string programFolder() override { return folder_; }
  std::string dataFolder() override { return inUse_; }
  void registerComponent(const std::string&) override {}
  int64_t utcMilliseconds() override { return UtcMillisecondsNow(); }
  std::string frontEndName() override { return "console"; }
  void beep() override {
    if (bell_) term_.bell();
  }
  // The console run ends by itself after the upgrade; asked to end early,
  // it lets the port go and finishes the current step.
  void endProgram() override;
  bool ended = false;

 private:
  std::string folder_;
  std::string inUse_;
  SerialControl& comm_;
  Terminal& term_;
  bool bell_;
};

}  // namespace upg::console
