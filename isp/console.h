// Standard output of the tool: progress and messages.
#pragma once

#include <string>
#include <string_view>

namespace isp {

class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view text) = 0;
};

// Writes to stdout and flushes, so progress dots show while a burn runs.
class StdoutConsole : public Console {
 public:
  void Write(std::string_view text) override;
};

// Collects everything written (tests).
class StringConsole : public Console {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// printf-style formatting into a string of any length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace isp
