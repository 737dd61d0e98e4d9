// Reading a working file in pieces: what is handed over is the whole file,
// and a file that grows past its cap while it is read is told as too large.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"
#include "upgrader/posix/safe_file.h"

namespace upg {
namespace {

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(ScanWorkingFile, AFileThatGrowsWhileItIsReadIsNeverHandedOverCutShort) {
  struct Case {
    const char* name;
    size_t growBy;  // appended after the first piece was taken
    uint64_t cap;
    bool tooLarge;
  } cases[] = {
      {"unchanged", 0, 16, false},
      {"grows within the cap", 4, 16, false},
      {"grows to the cap", 6, 16, false},
      {"grows past the cap", 7, 16, true},
      {"grows far past the cap", 64, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir t("scan");
    const std::string path = t.path() + "/log.txt";
    Append(path, "0123456789");
    std::string taken;
    bool grown = false;
    uint64_t size = 0;
    FileProblem problem;
    const bool read = ScanWorkingFile(t.path(), "log.txt", c.cap, 3, [&](std::string_view piece) {
      taken += piece;
      if (!grown) Append(path, std::string(c.growBy, 'x'));
      grown = true;
    }, size, problem);
    ASSERT_TRUE(read) << problem.text;
    const std::string whole = "0123456789" + std::string(c.growBy, 'x');
    EXPECT_EQ(size > c.cap, c.tooLarge) << size;
    if (!c.tooLarge) {
      EXPECT_EQ(taken, whole);
      EXPECT_EQ(size, whole.size());
    }
    EXPECT_LE(taken.size(), c.cap);
  }
}

}  // namespace
}  // namespace upg
