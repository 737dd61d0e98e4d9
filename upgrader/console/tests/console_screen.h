// What a terminal shows after some console output: \r returns to the
// start of the line and later characters overwrite, \n starts a new line.
// Trailing blanks are dropped from every line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace upg::console::testing {

inline std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  size_t col = 0;
  for (char c : out) {
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\a') {
    } else {
      std::string& l = lines.back();
      if (col < l.size())
        l[col] = c;
      else
        l += c;
      ++col;
    }
  }
  for (std::string& l : lines)
    while (!l.empty() && l.back() == ' ') l.pop_back();
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Everything written to a temporary FILE* so far.
inline std::string Contents(std::FILE* f) {
  std::fflush(f);
  long end = std::ftell(f);
  std::string s(static_cast<size_t>(end), '\0');
  std::rewind(f);
  size_t n = std::fread(s.data(), 1, s.size(), f);
  s.resize(n);
  std::fseek(f, 0, SEEK_END);
  return s;
}

}  // namespace upg::console::testing
