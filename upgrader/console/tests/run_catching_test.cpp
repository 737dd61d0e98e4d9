// What a front end reports of a handler that throws: one text per kind of
// exception, nothing when the handler returns.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "upgrader/common/host.h"
#include "upgrader/shell/run_catching.h"

namespace upg {
namespace {

TEST(RunCatching, DescribesWhatEscapedTheHandler) {
  struct Case {
    const char* name;
    std::function<void()> handler;
    std::optional<std::string> caught;
  } cases[] = {
      {"returns", [] {}, std::nullopt},
      {"trapped", [] { throw TrapError(kCommPortInUse, "COM3 held"); }, "error 8005 COM3 held"},
      {"exception", [] { throw std::runtime_error("disk full"); }, "disk full"},
      {"anything else", [] { throw 42; }, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCatching(c.handler), c.caught);
  }
}

}  // namespace
}  // namespace upg
