// How a front end runs one of the App's handlers: nothing that escapes a
// handler may reach the window system or end the program, so it is caught
// here and handed back as text for the front end to report.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace upg {

// Runs `handler`. Nothing when it returned; otherwise what escaped it:
// "error <number> <detail>" for a trapped control error, the message of any
// other exception, "unknown error" for anything else.
std::optional<std::string> RunCatching(const std::function<void()>& handler);

}  // namespace upg
