/*
 * Turns whatever a handler throws into text, testing for TrapError before its base std::exception.
 */
#include "upgrader/shell/run_catching.h"

#include <exception>

#include "upgrader/common/host.h"

namespace upg {

std::optional<std::string> RunCatching(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const TrapError& e) {
    return "error " + std::to_string(e.number) + " " + e.what();
  } catch (const std::exception& e) {
    // Copied, since what() may point into the exception, which ends here.
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
  return std::nullopt;
}

}  // namespace upg
