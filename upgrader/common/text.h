// Small text routines the upgrader's modules share.
#pragma once

#include <cctype>
#include <initializer_list>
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

// The reply search of the download dialogue: the first occurrence of the
// word found ignoring case must be spelled exactly as one of `spellings`.
// A wrongly spelled first occurrence is not saved by a correct later one.
inline bool HoldsExactly(const std::string& text, const std::string& word,
                         std::initializer_list<const char*> spellings) {
  size_t at = FindIgnoringCase(text, word);
  if (at == std::string::npos) return false;
  for (const char* s : spellings)
    if (text.compare(at, word.size(), s) == 0) return true;
  return false;
}

inline bool HoldsExactly(const std::string& text, const std::string& word) {
  return HoldsExactly(text, word, {word.c_str()});
}

// The length of the whole, shortest-form UTF-8 sequence at `at` (no
// surrogate, nothing beyond U+10FFFF); 0 when the byte there starts none.
inline size_t Utf8SequenceAt(const std::string& s, size_t at) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 0;
  const unsigned char c1 = static_cast<unsigned char>(s[at + 1]);
  if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;  // overlong, beyond U+10FFFF
  return n;
}

}  // namespace upg
