/*
 * Converts between UTF-8, the system code page and UTF-16 by calling the system twice: once to
 * measure, once to fill a string of that size. Widen does the work toward UTF-16, strict for paths
 * and lenient for shown text. FromSystemCodePage chains it with ToUtf8, using UTF-16 as the middle
 * step.
 */
#include "wintext/utf16.h"

#include <windows.h>
#include <shellapi.h>

namespace wintext {
namespace {

// `text` (in `codePage`) as UTF-16; nothing when `strict` and a byte
// sequence is invalid there.
std::optional<std::wstring> Widen(UINT codePage, std::string_view text, bool strict) {
  // The system call returns 0 for zero length as it does for an error, so empty text must leave
  // here.
  if (text.empty()) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::optional<std::wstring> ToUtf16(std::string_view utf8) { return Widen(CP_UTF8, utf8, true); }

std::wstring PathW(std::string_view utf8) {
  // NUL is valid UTF-8 and passes the strict check, but a W function would stop at it, taking
  // "a\0b" for "a".
  if (utf8.find('\0') != std::string_view::npos) return {};
  return ToUtf16(utf8).value_or(std::wstring());
}

std::wstring TextW(std::string_view utf8) {
  return Widen(CP_UTF8, utf8, false).value_or(std::wstring());
}

std::string ToUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string FromSystemCodePage(std::string_view bytes) {
  return ToUtf8(Widen(CP_ACP, bytes, false).value_or(std::wstring()));
}

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; wide && i < n; ++i) args.push_back(ToUtf8(wide[i]));
  // The array and its strings are one block, so this single call frees both, once the copies are
  // made.
  if (wide) LocalFree(wide);
  return args;
}

}  // namespace wintext
