// Small text routines the upgrader's modules share.
#pragma once

#include <cctype>
#include <string>

namespace upg {

// Without leading and trailing spaces (the space only; tabs and line ends stay).
inline std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

inline std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Position of the first occurrence of `word` in `text`, ignoring case.
inline size_t FindIgnoringCase(const std::string& text, const std::string& word) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  if (word.empty()) return 0;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && lower(text[i + j]) == lower(word[j])) ++j;
    if (j == word.size()) return i;
  }
  return std::string::npos;
}

inline bool ContainsIgnoringCase(const std::string& text, const std::string& word) {
  return FindIgnoringCase(text, word) != std::string::npos;
}

}  // namespace upg
