/*
 * Writes messages to stdout at once and formats strings, using the heap only when 256 bytes are
 * too few.
 */
#include "isp/console.h"

#include <cstdarg>
#include <cstdio>

namespace isp {

void StdoutConsole::Write(std::string_view text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

std::string Format(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // The extra byte takes vsnprintf's terminator and is cut off below; ap is restarted because the
  // first pass used it up.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace isp
