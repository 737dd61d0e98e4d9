#include "upgrader/console/console_boxes.h"

#include <cctype>
#include <exception>

#include "upgrader/console/console_system.h"

namespace upg::console {

namespace {

bool IsYes(std::string answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  size_t b = 0;
  while (b < answer.size() && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  answer = answer.substr(b);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

}  // namespace

MsgResult ConsoleMessages::show(const std::string& text, const std::string&, MsgIcon,
                                MsgButtons buttons, const std::string&) {
  if (buttons == MsgButtons::Ok) return MsgResult::Ok;
  return ask(text) ? MsgResult::Yes : MsgResult::No;
}

// A question on the terminal, below its text: "[y/N] " and one line of
// the input.
bool ConsoleMessages::ask(const std::string&) {
  Terminal& term = view_->terminal();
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
std::optional<std::string> ConsoleMessages::readLine() {
  std::string line;
  for (;;) {
    if (stopping && stopping()) return std::nullopt;
    char c = 0;
    const InputChar got = ReadInputChar(inFd_, c);
    if (got == InputChar::End) return line.empty() ? std::nullopt : std::optional(line);
    if (got == InputChar::None) {
      loop_.processEvents(50);
      continue;
    }
    if (c == '\n') return line;
    if (line.size() < 256) line += c;  // an answer is a word; the rest is read and dropped
  }
}

void ConsoleShell::endProgram() {
  try {
    comm_.setPortOpen(false);
  } catch (const std::exception&) {
  }
  ended = true;
}

}  // namespace upg::console
