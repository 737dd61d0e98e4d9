// Both Windows programs keep every path and text in UTF-8 and hand it to
// the system's wide (W) functions, so a folder or file name beyond the
// system code page (Cyrillic on a Western PC) is reached as it is named.
// This is the one place that converts: at each call of a W function, and
// where a list file's text (which stays in the system code page) becomes
// a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wintext {

// The UTF-16 form of `utf8`; nothing when it is not valid UTF-8.
std::optional<std::wstring> ToUtf16(std::string_view utf8);

// A path for a W function. Text that is not valid UTF-8, or that holds a
// NUL, gives the empty name, which no file has: it is refused, never
// turned into some other name.
std::wstring PathW(std::string_view utf8);

// Text to show (captions, message boxes, text boxes): what is not valid
// UTF-8 shows as U+FFFD, the rest as it is.
std::wstring TextW(std::string_view utf8);

// The UTF-8 form of what a W function gave.
std::string ToUtf8(std::wstring_view utf16);

// Text in the system (ANSI) code page, such as a list file's line, in UTF-8.
std::string FromSystemCodePage(std::string_view bytes);

// The program's arguments after its name as the system holds them (UTF-16,
// split by CommandLineToArgvW), in UTF-8: a path with letters beyond the
// system code page arrives as it was given, where main's argv would have
// them in the code page, the others as '?'.
std::vector<std::string> CommandLineArguments();

}  // namespace wintext
